#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Accessibility.hpp"

namespace AXVazozer {

// One batched read of an element's attributes: the values that came back and the attributes whose
// read failed. An attribute the element does not support, or that has no value, is simply absent.
// The typed accessors never fail; they answer "absent" (or an empty list) for anything else.
class AXAttributes {
public:
    struct Failure {
        std::optional<std::string> attribute; // absent when the request failed as a whole
        Platform::AX::ErrorCode error = Platform::AX::failure;

        bool operator==(const Failure&) const = default;
    };

    using Batch = std::function<Platform::AX::BatchAnswer(std::span<const std::string_view> names)>;
    using FocusedElementRead = std::function<Platform::AX::Answer()>;

    AXAttributes() = default;
    // The form every caller uses: one batched request, plus one request of its own for
    // "AXFocusedUIElement" when that name is asked.
    AXAttributes(Platform::Accessibility& accessibility, const Platform::AX::Element& element,
                 std::span<const std::string_view> names);
    // The same reading with the two requests passed in; each is called at most once, `batch` first.
    AXAttributes(std::span<const std::string_view> names, const Batch& batch,
                 const FocusedElementRead& focusedElement);
    // Interprets one batched answer.
    AXAttributes(std::span<const std::string_view> names, Platform::AX::ErrorCode error,
                 const std::optional<std::vector<Platform::AX::Value>>& returnedValues);

    // 0, unsupported attribute, no value, unsupported parameterized attribute: "no value", never a failure.
    static bool isNoValueCode(Platform::AX::ErrorCode code) noexcept;

    const Platform::AX::Value* value(std::string_view name) const;
    const std::vector<std::pair<std::string, Platform::AX::Value>>& values() const noexcept { return values_; }
    const std::vector<Failure>& failureDetails() const noexcept { return failureDetails_; }
    bool hasFailures() const noexcept { return !failureDetails_.empty(); }
    // True when a failure names `name`, or when the request failed as a whole.
    bool failureTouches(std::initializer_list<std::string_view> names) const;

    std::optional<Platform::AX::Element> element(std::string_view name) const;
    Platform::AX::ElementList elements(std::string_view name) const;
    std::optional<std::string> string(std::string_view name) const;
    // The absolute string of a URL value, else what `string` gives.
    std::optional<std::string> url(std::string_view name) const;
    // A Boolean, or any number read as one.
    std::optional<bool> boolean(std::string_view name) const;
    std::optional<std::int64_t> integer(std::string_view name) const;
    // From "AXPosition" and "AXSize"; only with a positive width and height.
    std::optional<Platform::AX::Rect> rect() const;
    // From "AXVisibleCharacterRange"; only with a location and length of 0 or more.
    std::optional<Platform::AX::Range> visibleRange() const;

private:
    void interpret(std::span<const std::string_view> names, Platform::AX::ErrorCode error,
                   const std::optional<std::vector<Platform::AX::Value>>& returnedValues);
    void mergeFocusedElement(const Platform::AX::Answer& answer);
    void store(std::string_view name, Platform::AX::Value value);

    std::vector<std::pair<std::string, Platform::AX::Value>> values_;
    std::vector<Failure> failureDetails_;
};

} // namespace AXVazozer
