#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VazozerCore/TextBlock.hpp"
#include "VazozerCore/VazozerDiagnostic.hpp"
#include "VazozerCore/VazozerPresentation.hpp"
#include "VazozerCore/VazozerRecord.hpp"
#include "VazozerCore/VazozerSnapshot.hpp"
#include "VazozerRuntime/VazozerInspectorDates.hpp"

namespace VazozerRuntime {

// What the record detail page computes from its record and resolved snapshot, without the widgets.
// Counts of characters are grapheme clusters; numbers are written without digit grouping.
namespace RecordDetailModel {

enum class BodyState {
    loading,    // resolution has not run yet
    sourceLost, // an unchanged record whose referenced source could not be loaded
    noSource,   // any other record without a snapshot
    resolved,   // a snapshot to show
};

BodyState bodyState(bool didResolve, const std::optional<VazozerCore::VazozerSnapshot>& snapshot,
                    VazozerCore::VazozerStatus status);

// The source application, or "Collection event" while there is no snapshot.
std::string title(const std::optional<VazozerCore::VazozerSnapshot>& snapshot);

// The record's own diagnostics card, shown unless the snapshot's card already shows the same list.
bool showsRecordDiagnostics(const VazozerCore::VazozerRecord& record,
                            const std::optional<VazozerCore::VazozerSnapshot>& snapshot);

// finishedAt − startedAt in whole milliseconds, truncated, never negative.
std::int64_t traversalMilliseconds(const VazozerCore::VazozerSnapshot& snapshot);

struct MetadataRow {
    std::string label;
    std::string value;

    bool operator==(const MetadataRow&) const = default;
};

// The rows of the source card; rows without a value show their fallback text, except the optional
// document title and focused terminal.
std::vector<MetadataRow> sourceRows(const VazozerCore::VazozerSnapshot& snapshot,
                                    const VazozerCore::VazozerPresentation* presentation,
                                    const DateTextContext& dates = {});

// "3 regions · 15 characters".
std::string regionsSummary(const VazozerCore::VazozerSnapshot& snapshot);

// "3 contiguous segments joined; blocks 5, 6, 7."; none for a value of one segment.
std::optional<std::string> segmentsNote(const VazozerCore::VazozerPresentation::Value& value);

std::string terminalTitle(const VazozerCore::VazozerPresentation::TerminalRegion& region);
std::string sourceRegionsTitle(const VazozerCore::VazozerPresentation::TerminalRegion& region);
// None when the region has no supplementary values.
std::optional<std::string> supplementaryTitle(const VazozerCore::VazozerPresentation::TerminalRegion& region);
// None when there are no labels.
std::optional<std::string> labelsTitle(const VazozerCore::VazozerPresentation& presentation);

} // namespace RecordDetailModel

// The texts of one text block card.
namespace TextBlockCardModel {

std::string_view kindTitle(VazozerCore::TextKind kind);
std::string_view kindSymbol(VazozerCore::TextKind kind);
std::string_view visibilityText(VazozerCore::TextVisibility visibility);

// The presented text when there is one (even empty), else the block's text.
const std::string& displayedText(const VazozerCore::TextBlock& block, const std::optional<std::string>& presentedText);

// The lines of the "Region structure" disclosure.
std::vector<std::string> structureLines(const VazozerCore::TextBlock& block,
                                        const std::optional<std::string>& presentedText);

} // namespace TextBlockCardModel

// The second row of a diagnostic entry: its code, then "Count: n" when it has a count.
namespace DiagnosticListModel {
std::optional<std::string> countText(const VazozerCore::VazozerDiagnostic& diagnostic);
} // namespace DiagnosticListModel

} // namespace VazozerRuntime
