#include "VazozerRuntime/RecordDetailModel.hpp"

#include <cmath>
#include <limits>

#include "Platform/Text.hpp"

namespace VazozerRuntime {

using VazozerCore::TextKind;
using VazozerCore::TextVisibility;
using VazozerCore::VazozerPresentation;
using VazozerCore::VazozerSnapshot;

namespace RecordDetailModel {

BodyState bodyState(bool didResolve, const std::optional<VazozerSnapshot>& snapshot,
                    VazozerCore::VazozerStatus status) {
    if (snapshot) return BodyState::resolved;
    if (!didResolve) return BodyState::loading;
    return status == VazozerCore::VazozerStatus::unchanged ? BodyState::sourceLost : BodyState::noSource;
}

std::string title(const std::optional<VazozerSnapshot>& snapshot) {
    return snapshot ? snapshot->source.appName : "Collection event";
}

bool showsRecordDiagnostics(const VazozerCore::VazozerRecord& record, const std::optional<VazozerSnapshot>& snapshot) {
    if (record.diagnostics.empty()) return false;
    return !snapshot || record.diagnostics != snapshot->diagnostics;
}

std::int64_t traversalMilliseconds(const VazozerSnapshot& snapshot) {
    const double seconds = snapshot.finishedAt.secondsSince1970 - snapshot.startedAt.secondsSince1970;
    if (!(seconds > 0)) return 0;
    // Dates come from journal files: a span beyond the 64-bit range shows as the largest value.
    const double milliseconds = std::trunc(seconds * 1000);
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!(milliseconds < limit)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(milliseconds);
}

std::vector<MetadataRow> sourceRows(const VazozerSnapshot& snapshot, const VazozerPresentation* presentation,
                                    const DateTextContext& dates) {
    const auto& source = snapshot.source;
    std::vector<MetadataRow> rows;
    rows.push_back({"Window", source.windowTitle.value_or("Unknown")});
    if (source.documentTitle) rows.push_back({"Document title", *source.documentTitle});
    if (presentation && presentation->focusedTerminal) {
        rows.push_back({"Focused terminal", presentation->focusedTerminal->label() + " · label provided by the application"});
    }
    rows.push_back({"URL / document", source.documentURL.value_or("Not provided by the application")});
    rows.push_back({"Application", source.bundleID.value_or("Unknown identifier")});
    rows.push_back({"Traversal", std::to_string(snapshot.nodesVisited) + " elements · " +
                                     std::to_string(traversalMilliseconds(snapshot)) + " ms"});
    rows.push_back({"Source observation", timeOfDayText(snapshot.finishedAt, dates)});
    return rows;
}

std::string regionsSummary(const VazozerSnapshot& snapshot) {
    std::size_t characters = 0;
    for (const auto& block : snapshot.blocks) characters += Platform::Text::graphemeCount(block.text);
    return std::to_string(snapshot.blocks.size()) + " regions · " + std::to_string(characters) + " characters";
}

std::optional<std::string> segmentsNote(const VazozerPresentation::Value& value) {
    if (value.sourceIndices.size() < 2) return std::nullopt;
    std::string note = std::to_string(value.sourceIndices.size()) + " contiguous segments joined; blocks ";
    for (std::size_t position = 0; position < value.sourceIndices.size(); ++position) {
        if (position > 0) note += ", ";
        note += std::to_string(value.sourceIndices[position] + 1);
    }
    return note + ".";
}

std::string terminalTitle(const VazozerPresentation::TerminalRegion& region) {
    if (region.identity) return region.identity->label() + " — captured lines";
    return "Terminal lines — identity not attached";
}

std::string sourceRegionsTitle(const VazozerPresentation::TerminalRegion& region) {
    return "Source regions of the lines (" + std::to_string(region.rows.size()) + ")";
}

std::optional<std::string> supplementaryTitle(const VazozerPresentation::TerminalRegion& region) {
    if (region.supplementary.empty()) return std::nullopt;
    return region.supplementaryRepeatsRows ? "Auxiliary representation — text identical to the lines"
                                           : "Auxiliary representation — may contain additional text";
}

std::optional<std::string> labelsTitle(const VazozerPresentation& presentation) {
    if (presentation.labels.empty()) return std::nullopt;
    return "Interface labels (" + std::to_string(presentation.labels.size()) + ")";
}

} // namespace RecordDetailModel

namespace TextBlockCardModel {

std::string_view kindTitle(TextKind kind) {
    switch (kind) {
    case TextKind::reading:
        return "Reading";
    case TextKind::editing:
        return "Editing";
    case TextKind::label:
        return "Label";
    }
    return "Reading";
}

std::string_view kindSymbol(TextKind kind) {
    switch (kind) {
    case TextKind::reading:
        return "text.alignleft";
    case TextKind::editing:
        return "pencil.line";
    case TextKind::label:
        return "tag";
    }
    return "text.alignleft";
}

std::string_view visibilityText(TextVisibility visibility) {
    switch (visibility) {
    case TextVisibility::intersectsViewport:
        return "In the window (AX geometry)";
    case TextVisibility::offscreen:
        return "Offscreen";
    case TextVisibility::unknown:
        return "Visibility unknown";
    }
    return "Visibility unknown";
}

const std::string& displayedText(const VazozerCore::TextBlock& block, const std::optional<std::string>& presentedText) {
    return presentedText ? *presentedText : block.text;
}

std::vector<std::string> structureLines(const VazozerCore::TextBlock& block,
                                        const std::optional<std::string>& presentedText) {
    std::vector<std::string> lines;
    lines.push_back("Role: " + block.role + " · Attribute: " + block.attribute);
    lines.push_back("Path: " + block.id);
    if (block.parentPath) lines.push_back("Parent: " + *block.parentPath);
    lines.push_back(std::to_string(Platform::Text::graphemeCount(displayedText(block, presentedText))) +
                    " characters presented");
    return lines;
}

} // namespace TextBlockCardModel

namespace DiagnosticListModel {

std::optional<std::string> countText(const VazozerCore::VazozerDiagnostic& diagnostic) {
    if (!diagnostic.count) return std::nullopt;
    return "Count: " + std::to_string(*diagnostic.count);
}

} // namespace DiagnosticListModel

} // namespace VazozerRuntime
