#include "UnderstandingEngineTests/ContextFixtures.hpp"

#include "ObserverResilience/SyntheticJournalFixture.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingCore/SessionContextBuilder.hpp"
#include "UnderstandingEngine/CompactUnderstandingInput.hpp"

namespace UnderstandingEngineTests {

using Platform::JSON::Value;

UnderstandingCore::SessionContext journalContext(std::uint64_t seed, std::int64_t records) {
    const auto start = Platform::Date::fromSecondsSince1970(1738314900.0);
    const auto journal =
        ObserverResilience::SyntheticJournalFixture::records(ObserverResilience::SyntheticJournalPlan(seed, records, start));
    const auto end = journal.empty() ? start : journal.back().timestamp;
    return UnderstandingCore::SessionContextBuilder().build(journal, {start, end.addingSeconds(1)});
}

std::string preparedJSON(const UnderstandingCore::SessionContext& context) {
    Value root = Platform::JSON::parse(
        UnderstandingCore::encodeSessionContext(context, UnderstandingCore::SessionContextJSONForm::modelInput));
    for (std::size_t i = 0; i < context.observations.size(); ++i) {
        const auto& observation = context.observations[i];
        Value& object = root["observations"][i];
        object["observedAtISO8601"] = observation.timestamp.iso8601(true);
        if (observation.snapshotTimestamp) object["sourceVazozerdAtISO8601"] = observation.snapshotTimestamp->iso8601(true);
        std::int64_t nonempty = 0;
        std::int64_t emptyEditing = 0;
        for (const auto& reference : observation.evidence) {
            for (const auto& item : context.evidence) {
                if (item.id != reference.evidenceID) continue;
                if (!item.text.empty()) ++nonempty;
                if (item.text.empty() && item.kind == VazozerCore::TextKind::editing) ++emptyEditing;
            }
        }
        Value summary = Value::object();
        summary["resolvedEvidenceCount"] = static_cast<std::int64_t>(observation.evidence.size());
        summary["nonemptyTextCount"] = nonempty;
        summary["emptyEditingValueCount"] = emptyEditing;
        summary["textUnavailableDiagnosticPresent"] = false;
        object["vazozerTextSummary"] = std::move(summary);
    }
    root["intervalStartISO8601"] = context.startedAt.iso8601(true);
    root["intervalEndISO8601"] = context.endedAt.iso8601(true);
    return UnderstandingEngine::CompactUnderstandingInput::canonical(root);
}

} // namespace UnderstandingEngineTests
