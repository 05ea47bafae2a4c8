#include "AXVazozer/AXAttributes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace AXVazozer {

namespace AX = Platform::AX;

namespace {

constexpr std::string_view focusedUIElement = "AXFocusedUIElement";

// Reads names without "AXFocusedUIElement" into a small buffer; the request keeps their order.
std::vector<std::string_view> withoutFocusedElement(std::span<const std::string_view> names) {
    std::vector<std::string_view> rest;
    rest.reserve(names.size());
    for (const auto name : names)
        if (name != focusedUIElement) rest.push_back(name);
    return rest;
}

bool asksFocusedElement(std::span<const std::string_view> names) {
    for (const auto name : names)
        if (name == focusedUIElement) return true;
    return false;
}

} // namespace

bool AXAttributes::isNoValueCode(AX::ErrorCode code) noexcept {
    return code == AX::success || code == AX::attributeUnsupported || code == AX::noValue ||
           code == AX::parameterizedAttributeUnsupported;
}

AXAttributes::AXAttributes(Platform::Accessibility& accessibility, const AX::Element& element,
                           std::span<const std::string_view> names)
    : AXAttributes(
          names, [&](std::span<const std::string_view> rest) { return accessibility.copyAttributeValues(element, rest); },
          [&] { return accessibility.copyAttributeValue(element, focusedUIElement); }) {}

AXAttributes::AXAttributes(std::span<const std::string_view> names, const Batch& batch,
                           const FocusedElementRead& focusedElement) {
    const auto rest = withoutFocusedElement(names);
    if (rest.empty()) {
        interpret(rest, AX::success, std::vector<AX::Value>{});
    } else {
        const auto answer = batch(rest);
        interpret(rest, answer.error, answer.values);
    }
    if (asksFocusedElement(names)) mergeFocusedElement(focusedElement());
}

AXAttributes::AXAttributes(std::span<const std::string_view> names, AX::ErrorCode error,
                           const std::optional<std::vector<AX::Value>>& returnedValues) {
    interpret(names, error, returnedValues);
}

void AXAttributes::interpret(std::span<const std::string_view> names, AX::ErrorCode error,
                             const std::optional<std::vector<AX::Value>>& returnedValues) {
    if (error != AX::success || !returnedValues) {
        if (!isNoValueCode(error)) failureDetails_.push_back(Failure{std::nullopt, error});
        return;
    }
    const auto count = std::min(names.size(), returnedValues->size());
    for (std::size_t index = 0; index < count; ++index) {
        const auto& value = (*returnedValues)[index];
        if (const auto* failed = std::get_if<AX::ErrorValue>(&value)) {
            if (!isNoValueCode(failed->code)) failureDetails_.push_back(Failure{std::string(names[index]), failed->code});
            continue;
        }
        if (std::holds_alternative<AX::Null>(value)) continue;
        store(names[index], value);
    }
}

void AXAttributes::mergeFocusedElement(const AX::Answer& answer) {
    if (answer.error == AX::success) {
        const auto* element = answer.value ? std::get_if<AX::Element>(&*answer.value) : nullptr;
        if (element != nullptr && !element->isNull()) {
            store(focusedUIElement, *element);
        } else {
            failureDetails_.push_back(Failure{std::string(focusedUIElement), AX::failure});
        }
        return;
    }
    if (isNoValueCode(answer.error)) return;
    failureDetails_.push_back(Failure{std::string(focusedUIElement), answer.error});
}

void AXAttributes::store(std::string_view name, AX::Value value) {
    for (auto& entry : values_) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    }
    values_.emplace_back(std::string(name), std::move(value));
}

const AX::Value* AXAttributes::value(std::string_view name) const {
    for (const auto& entry : values_)
        if (entry.first == name) return &entry.second;
    return nullptr;
}

bool AXAttributes::failureTouches(std::initializer_list<std::string_view> names) const {
    for (const auto& failure : failureDetails_) {
        if (!failure.attribute) return true;
        for (const auto name : names)
            if (*failure.attribute == name) return true;
    }
    return false;
}

std::optional<AX::Element> AXAttributes::element(std::string_view name) const {
    const auto* found = value(name);
    const auto* element = found != nullptr ? std::get_if<AX::Element>(found) : nullptr;
    if (element == nullptr || element->isNull()) return std::nullopt;
    return *element;
}

AX::ElementList AXAttributes::elements(std::string_view name) const {
    const auto* found = value(name);
    const auto* list = found != nullptr ? std::get_if<AX::ElementList>(found) : nullptr;
    if (list == nullptr) return {};
    AX::ElementList result;
    result.reserve(list->size());
    for (const auto& element : *list)
        if (!element.isNull()) result.push_back(element);
    return result;
}

std::optional<std::string> AXAttributes::string(std::string_view name) const {
    const auto* found = value(name);
    const auto* text = found != nullptr ? std::get_if<std::string>(found) : nullptr;
    if (text == nullptr) return std::nullopt;
    return *text;
}

std::optional<std::string> AXAttributes::url(std::string_view name) const {
    const auto* found = value(name);
    if (const auto* url = found != nullptr ? std::get_if<AX::URLText>(found) : nullptr) return url->absoluteString;
    return string(name);
}

std::optional<bool> AXAttributes::boolean(std::string_view name) const {
    const auto* found = value(name);
    if (found == nullptr) return std::nullopt;
    if (const auto* flag = std::get_if<bool>(found)) return *flag;
    if (const auto* number = std::get_if<std::int64_t>(found)) return *number != 0;
    if (const auto* number = std::get_if<double>(found)) return *number != 0;
    return std::nullopt;
}

std::optional<std::int64_t> AXAttributes::integer(std::string_view name) const {
    const auto* found = value(name);
    if (found == nullptr) return std::nullopt;
    if (const auto* number = std::get_if<std::int64_t>(found)) return *number;
    if (const auto* flag = std::get_if<bool>(found)) return *flag ? 1 : 0;
    if (const auto* number = std::get_if<double>(found)) {
        // Out-of-range and NaN conversions are undefined; such a number has no integer value.
        if (!std::isfinite(*number) || std::fabs(*number) >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(*number);
    }
    return std::nullopt;
}

std::optional<AX::Rect> AXAttributes::rect() const {
    const auto* position = value("AXPosition");
    const auto* size = value("AXSize");
    const auto* point = position != nullptr ? std::get_if<AX::Point>(position) : nullptr;
    const auto* extent = size != nullptr ? std::get_if<AX::Size>(size) : nullptr;
    if (point == nullptr || extent == nullptr) return std::nullopt;
    if (!(extent->width > 0 && extent->height > 0)) return std::nullopt;
    return AX::Rect{point->x, point->y, extent->width, extent->height};
}

std::optional<AX::Range> AXAttributes::visibleRange() const {
    const auto* found = value("AXVisibleCharacterRange");
    const auto* range = found != nullptr ? std::get_if<AX::Range>(found) : nullptr;
    if (range == nullptr || range->location < 0 || range->length < 0) return std::nullopt;
    return *range;
}

} // namespace AXVazozer
