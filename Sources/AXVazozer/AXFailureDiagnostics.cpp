#include "AXVazozer/AXFailureDiagnostics.hpp"

#include <algorithm>

namespace AXVazozer {

namespace {

bool contains(const std::vector<std::string_view>& set, std::string_view text) {
    return std::find(set.begin(), set.end(), text) != set.end();
}

} // namespace

const std::vector<std::string_view>& AXFailureDiagnostics::canonicalRoles() {
    static const std::vector<std::string_view> roles{
        "AXApplication", "AXWindow", "AXGroup", "AXTextArea", "AXTextField", "AXStaticText", "AXButton",
        "AXCheckBox", "AXRadioButton", "AXMenuButton", "AXPopUpButton", "AXComboBox", "AXColorWell",
        "AXScrollArea", "AXScrollBar", "AXRuler", "AXRulerMarker", "AXSplitGroup", "AXSplitter", "AXToolbar",
        "AXMenu", "AXMenuItem", "AXList", "AXTable", "AXOutline", "AXRow", "AXColumn", "AXCell", "AXImage",
        "AXLink", "AXWebArea", "AXUnknown",
    };
    return roles;
}

const std::vector<std::string_view>& AXFailureDiagnostics::canonicalAttributes() {
    static const std::vector<std::string_view> attributes{
        "AXFocusedUIElement", "AXRole", "AXSubrole", "AXHidden", "AXChildren", "AXVisibleChildren", "AXPosition",
        "AXSize", "AXValue", "AXTitle", "AXDescription", "AXIsEditable", "AXVisibleCharacterRange",
        "AXNumberOfCharacters", "AXStringForRange",
    };
    return attributes;
}

std::string_view AXFailureDiagnostics::toString(Phase phase) noexcept {
    return phase == Phase::metadata ? "metadata" : "text";
}

void AXFailureDiagnostics::record(const AXAttributes& attributes, Phase phase, const std::optional<std::string>& role) {
    for (const auto& failure : attributes.failureDetails())
        add(phase, role, failure.attribute, "error" + std::to_string(failure.error));
}

void AXFailureDiagnostics::recordTextRangeFailure(Platform::AX::ErrorCode error, const std::optional<std::string>& role) {
    add(Phase::text, role, std::string("AXStringForRange"),
        error == Platform::AX::success ? std::string("invalidValue") : "error" + std::to_string(error));
}

void AXFailureDiagnostics::add(Phase phase, const std::optional<std::string>& role,
                               const std::optional<std::string>& attribute, const std::string& outcome) {
    const std::string_view canonicalRole = role && contains(canonicalRoles(), *role) ? std::string_view(*role) : "unknownRole";
    const std::string_view canonicalAttribute =
        !attribute ? "batch" : contains(canonicalAttributes(), *attribute) ? std::string_view(*attribute) : "unknownAttribute";
    std::string code = "ax.attributeFailure.";
    code.append(toString(phase)).append(".").append(canonicalRole).append(".").append(canonicalAttribute);
    code.append(".").append(outcome);
    ++total_;

    const auto it = std::find_if(groups_.begin(), groups_.end(), [&](const auto& group) { return group.first == code; });
    if (it != groups_.end()) {
        ++it->second;
    } else if (groups_.size() < maxGroups) {
        groups_.emplace_back(std::move(code), 1);
    } else {
        ++omitted_;
    }
}

std::vector<VazozerCore::VazozerDiagnostic> AXFailureDiagnostics::diagnostics() const {
    auto sorted = groups_;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<VazozerCore::VazozerDiagnostic> result;
    result.reserve(sorted.size() + 1);
    for (auto& [code, count] : sorted)
        result.push_back({std::move(code),
                          "AX read failure grouped by phase, canonical role, attribute and outcome; no field content is "
                          "included.",
                          count});
    if (omitted_ > 0)
        result.push_back({"ax.attributeFailure.detailsOmitted",
                          "Additional AX failure details exceeded the per-observation group limit; the aggregate "
                          "failure count is unchanged.",
                          omitted_});
    return result;
}

} // namespace AXVazozer
