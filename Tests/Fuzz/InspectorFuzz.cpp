// What the capture inspector shows of a record read from the journal: its row, its detail page
// and the cards of its blocks.

#include "Fuzz/FuzzSupport.hpp"
#include "VazozerCore/VazozerJournal.hpp"
#include "VazozerCore/VazozerPresentation.hpp"
#include "VazozerRuntime/RecordDetailModel.hpp"
#include "VazozerRuntime/VazozerInspectorModel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace VazozerRuntime;
    const DateTextContext dates{.localeID = "en_US", .timeZoneID = "UTC"};
    Fuzz::refusing([&] {
        const auto record = VazozerCore::VazozerJournal::decode(Fuzz::bytes(data, size));
        (void)VazozerInspectorModel::recordRow(record, dates);
        for (const auto& diagnostic : record.diagnostics) (void)DiagnosticListModel::countText(diagnostic);
        const auto& snapshot = record.snapshot;
        (void)RecordDetailModel::bodyState(true, snapshot, record.status);
        (void)RecordDetailModel::title(snapshot);
        (void)RecordDetailModel::showsRecordDiagnostics(record, snapshot);
        if (!snapshot) return;

        Fuzz::check(RecordDetailModel::traversalMilliseconds(*snapshot) >= 0, "a traversal time is never negative");
        (void)RecordDetailModel::regionsSummary(*snapshot);
        const VazozerCore::VazozerPresentation presentation(*snapshot);
        (void)RecordDetailModel::sourceRows(*snapshot, &presentation, dates);
        (void)RecordDetailModel::labelsTitle(presentation);
        for (const auto& value : presentation.values) {
            (void)RecordDetailModel::segmentsNote(value);
            (void)TextBlockCardModel::structureLines(value.block, value.text);
            (void)TextBlockCardModel::kindTitle(value.block.kind);
            (void)TextBlockCardModel::visibilityText(value.block.visibility);
        }
        for (const auto& region : presentation.terminals) {
            (void)RecordDetailModel::terminalTitle(region);
            (void)RecordDetailModel::sourceRegionsTitle(region);
            (void)RecordDetailModel::supplementaryTitle(region);
        }
    });
    return 0;
}
