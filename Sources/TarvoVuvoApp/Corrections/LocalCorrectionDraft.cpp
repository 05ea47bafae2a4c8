#include "TarvoVuvoApp/Corrections/LocalCorrectionDraft.hpp"

#include <utility>

namespace TarvoVuvoApp {

using Citation = UnderstandingEngine::HourlyMemoryCitation;
using UnderstandingEngine::LocalMemoryCorrection;

LocalCorrectionDraft LocalCorrectionDraft::editing(const LocalMemoryCorrection& correction) {
    LocalCorrectionDraft draft;
    draft.title = "Saved correction";
    draft.targets = correction.targets;
    draft.text = correction.assertion.text;
    draft.replacingID = correction.assertion.id;
    return draft;
}

LocalCorrectionDraft LocalCorrectionDraft::forClaim(std::string claimText, std::vector<Citation> citations) {
    LocalCorrectionDraft draft;
    draft.title = std::move(claimText);
    draft.targets = std::move(citations);
    return draft;
}

LocalCorrectionDraft LocalCorrectionDraft::forObservation(const UnderstandingEngine::LocalVazozerEntry& entry,
                                                         std::string_view untitled) {
    LocalCorrectionDraft draft;
    if (entry.title && !entry.title->empty()) {
        draft.title = *entry.title;
    } else if (entry.app && !entry.app->empty()) {
        draft.title = *entry.app;
    } else {
        draft.title = std::string(untitled);
    }
    draft.targets.push_back(Citation{.eventID = entry.id,
                                     .snapshotRecordID = entry.snapshotRecordID,
                                     .snapshotKey = entry.snapshotKey,
                                     .bodyVersion = entry.bodyVersion});
    return draft;
}

} // namespace TarvoVuvoApp
