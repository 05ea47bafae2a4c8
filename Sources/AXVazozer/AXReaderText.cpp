#include "AXVazozer/AXReader.hpp"
#include "AXVazozer/AXReaderTraversal.hpp"
#include "AXVazozer/AXSupport.hpp"
#include "Platform/Text.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace AXVazozer {

namespace AX = Platform::AX;
using VazozerCore::TextKind;
using VazozerCore::TextVisibility;
using VazozerCore::VazozerDiagnostic;

namespace {

constexpr std::array<std::string_view, 5> metadataBatch{"AXRole", "AXSubrole", "AXHidden", "AXPosition", "AXSize"};
constexpr std::array<std::string_view, 6> textBatch{"AXValue",    "AXTitle", "AXDescription", "AXIsEditable",
                                                    "AXVisibleCharacterRange", "AXNumberOfCharacters"};
constexpr std::array<std::string_view, 1> exposureBatch{"AXManualAccessibility"};

// Requests and segments never exceed this many units or characters.
constexpr std::int64_t chunkLimit = 16384;

bool isTextInputRole(const std::string& role) {
    return role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox";
}

bool isReadingRole(const std::string& role) {
    return role == "AXStaticText" || role == "AXTextField" || role == "AXTextArea" || role == "AXWebArea";
}

} // namespace

std::optional<VazozerDiagnostic> AXReader::enableManualAccessibilityIfSupported(const Identity& application) {
    const auto settable = accessibility_.isAttributeSettable(application, "AXManualAccessibility");
    if (settable.error != AX::success || !settable.settable) return std::nullopt;
    const AXAttributes exposure(accessibility_, application, exposureBatch);
    if (exposure.boolean("AXManualAccessibility") == true) return std::nullopt;
    if (accessibility_.setAttributeValue(application, "AXManualAccessibility", AX::Value(true)) == AX::success)
        return VazozerDiagnostic{"ax.manualAccessibilityEnabled",
                                 "The application supports manual AX exposure; its accessibility tree was enabled. A "
                                 "subsequent poll may expose additional content.",
                                 std::nullopt};
    return VazozerDiagnostic{"ax.manualAccessibilityFailed",
                             "The application advertised manual AX exposure, but enabling its tree failed; coverage can "
                             "be limited.",
                             std::nullopt};
}

void AXReader::collectText(const Identity& element, const std::string& path, const std::optional<std::string>& parent,
                           const AXAttributes* handedMetadata, Traversal& traversal) {
    using Phase = AXFailureDiagnostics::Phase;
    if (!traversal.emitted.insert(element).second) return;
    if (uptime() >= traversal.deadline) {
        traversal.timeLimit = true;
        return;
    }
    std::optional<AXAttributes> readMetadata;
    if (handedMetadata == nullptr) {
        readMetadata.emplace(accessibility_, element, metadataBatch);
        traversal.attributeFailures.record(*readMetadata, Phase::metadata, readMetadata->string("AXRole"));
    }
    const AXAttributes& metadata = handedMetadata != nullptr ? *handedMetadata : *readMetadata;
    const auto role = metadata.string("AXRole");
    if (AXSupport::isSecure(role, metadata.string("AXSubrole")) || metadata.boolean("AXHidden") == true) return;
    if (metadata.hasFailures() || !role) {
        traversal.attributeFailures.add(Phase::metadata, role, std::string("AXRole"),
                                        metadata.hasFailures() ? "unverifiedMetadata" : "missingRole");
        return;
    }

    const AXAttributes text(accessibility_, element, textBatch);
    if (path == "focus") traversal.focusIdentity = AXFocusIdentity::make(metadata, text);
    traversal.attributeFailures.record(text, Phase::text, role);

    const bool textInput = isTextInputRole(*role);
    std::optional<AX::SettableAnswer> valueSettable;
    if (textInput) valueSettable = accessibility_.isAttributeSettable(element, "AXValue");
    bool editable = false;
    if (const auto flag = text.boolean("AXIsEditable")) {
        editable = *flag;
    } else if (textInput && valueSettable->error == AX::success) {
        editable = valueSettable->settable;
    } else {
        editable = *role == "AXTextField";
    }
    const TextKind kind = editable ? TextKind::editing : isReadingRole(*role) ? TextKind::reading : TextKind::label;

    const auto rect = metadata.rect();
    const auto& viewport = traversal.viewport;
    TextVisibility elementVisibility = TextVisibility::unknown;
    if (rect && viewport) elementVisibility = rect->intersects(*viewport) ? TextVisibility::intersectsViewport : TextVisibility::offscreen;
    const bool isFocused = traversal.focused && *traversal.focused == element;

    struct Candidate {
        std::string attribute;
        std::string text;
    };
    std::vector<Candidate> candidates;
    if (auto value = text.string("AXValue")) {
        if (!value->empty() || editable) candidates.push_back({"AXValue", std::move(*value)});
    } else if (textInput) {
        const auto length = text.integer("AXNumberOfCharacters");
        if (!length || *length < 0) {
            ++traversal.missingValues;
        } else if (*length == 0 && editable) {
            candidates.push_back({"AXValue", std::string()});
        } else if (auto ranged = readTextRanges(element, *length, role, traversal)) {
            candidates.push_back({"AXStringForRange", std::move(*ranged)});
        } else {
            ++traversal.missingValues;
        }
    }
    for (const auto* label : {"AXTitle", "AXDescription"}) {
        auto labelText = text.string(label);
        if (!labelText || labelText->empty()) continue;
        const bool repeated = std::any_of(candidates.begin(), candidates.end(),
                                          [&](const Candidate& candidate) { return candidate.text == *labelText; });
        if (!repeated) candidates.push_back({label, std::move(*labelText)});
    }

    for (const auto& candidate : candidates) {
        const bool isLabel = candidate.attribute == "AXTitle" || candidate.attribute == "AXDescription";
        const std::int64_t remaining = std::max<std::int64_t>(0, traversal.policy.maxCharacters - traversal.characters);
        std::string kept = candidate.text;
        auto keptCharacters = textMemo_.graphemeCount(kept);
        if (keptCharacters > remaining) {
            kept = Platform::Text::graphemePrefix(kept, static_cast<std::size_t>(remaining));
            keptCharacters = textMemo_.graphemeCount(kept);
            traversal.characterLimit = true;
        }
        traversal.characters += keptCharacters;

        TextVisibility visibility = isLabel ? TextVisibility::unknown : elementVisibility;
        if (*role == "AXStaticText" && candidate.attribute == "AXValue" && !kept.empty()) {
            std::optional<AX::Rect> rangeRect;
            if (elementVisibility != TextVisibility::offscreen && viewport && AXSupport::needsTextRangeBounds(rect))
                rangeRect = readStaticTextBounds(
                    element, static_cast<std::int64_t>(Platform::Text::utf16Length(kept)), traversal);
            visibility = AXSupport::staticTextVisibility(rect, rangeRect, viewport);
            if (visibility == TextVisibility::unknown) ++traversal.ambiguousTextGeometry;
        }

        std::optional<AX::Range> range;
        if (!isLabel) {
            range = text.visibleRange();
            if (*role == "AXStaticText" && !candidate.text.empty() && range && range->length == 0) {
                ++traversal.emptyStaticTextRanges;
                range.reset();
            }
        }

        if (!kept.empty() || (candidate.text.empty() && editable)) {
            for (auto& segment : textMemo_.segments(kept, range, visibility, chunkLimit)) {
                traversal.blocks.push_back(VazozerCore::TextBlock{
                    path + "/" + candidate.attribute + "/utf16:" + std::to_string(segment.offset),
                    std::move(segment.text), isLabel ? TextKind::label : kind, *role, candidate.attribute, parent,
                    segment.visibility, isFocused});
            }
        }
        if (traversal.characterLimit) break;
    }
}

std::optional<std::string> AXReader::readTextRanges(const Identity& element, std::int64_t length,
                                                    const std::optional<std::string>& role, Traversal& traversal) {
    std::u16string units;
    std::int64_t location = 0;
    const auto gathered = [&]() -> std::optional<std::string> {
        if (units.empty()) return std::nullopt;
        return Platform::Text::fromUTF16(units);
    };
    while (location < length) {
        if (uptime() >= traversal.deadline) {
            traversal.timeLimit = true;
            return gathered();
        }
        const std::int64_t room =
            traversal.policy.maxCharacters - traversal.characters - static_cast<std::int64_t>(units.size());
        if (room <= 0) {
            traversal.characterLimit = true;
            return Platform::Text::fromUTF16(units);
        }
        const std::int64_t chunk = std::min({length - location, room, chunkLimit});
        const auto answer =
            accessibility_.copyParameterizedAttributeValue(element, "AXStringForRange", AX::Range{location, chunk});
        const auto* string = answer.error == AX::success && answer.value ? std::get_if<std::string>(&*answer.value) : nullptr;
        if (string == nullptr) {
            traversal.attributeFailures.recordTextRangeFailure(answer.error, role);
            return gathered();
        }
        const auto piece = Platform::Text::toUTF16(*string);
        if (static_cast<std::int64_t>(piece.size()) != chunk) {
            if (units.empty()) return std::nullopt;
            ++traversal.missingValues;
            return Platform::Text::fromUTF16(units);
        }
        units += piece;
        location += chunk;
    }
    return Platform::Text::fromUTF16(units);
}

std::optional<AX::Rect> AXReader::readStaticTextBounds(const Identity& element, std::int64_t length,
                                                       Traversal& traversal) {
    const double start = uptime();
    if (traversal.stop.stop_requested()) {
        ++traversal.textRangeBoundsBudgetSkipped;
        return std::nullopt;
    }
    const double budget = std::min(0.1 * traversal.policy.maxDuration, 0.1) - traversal.textGeometryDuration;
    const double slack = traversal.deadline - uptime() - 0.1;
    const double timeout = std::min({0.02, budget, slack});
    if (timeout < 0.001) {
        ++traversal.textRangeBoundsBudgetSkipped;
        return std::nullopt;
    }
    const auto charge = [&] { traversal.textGeometryDuration += uptime() - start; };
    if (accessibility_.setMessagingTimeout(element, timeout) != AX::success) {
        ++traversal.textRangeBoundsUnavailable;
        charge();
        return std::nullopt;
    }
    const auto answer = accessibility_.copyParameterizedAttributeValue(element, "AXBoundsForRange", AX::Range{0, length});
    accessibility_.setMessagingTimeout(element, 0);
    const auto* rect = answer.error == AX::success && answer.value ? std::get_if<AX::Rect>(&*answer.value) : nullptr;
    if (rect != nullptr && std::isfinite(rect->x) && std::isfinite(rect->y) && std::isfinite(rect->width) &&
        std::isfinite(rect->height) && rect->width > 0 && rect->height > 0) {
        ++traversal.textRangeBoundsRead;
        charge();
        return *rect;
    }
    ++traversal.textRangeBoundsUnavailable;
    charge();
    return std::nullopt;
}

} // namespace AXVazozer
