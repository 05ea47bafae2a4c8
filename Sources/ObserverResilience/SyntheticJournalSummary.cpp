#include "ObserverResilience/SyntheticJournalSummary.hpp"

#include "ObserverResilience/SyntheticJournalFixture.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"

namespace ObserverResilience {

void SyntheticJournalSummary::tally(const VazozerCore::VazozerRecord& record) {
    using VazozerCore::VazozerStatus;
    ++records;
    switch (record.status) {
    case VazozerStatus::captured: ++captured; break;
    case VazozerStatus::unchanged: ++unchanged; break;
    case VazozerStatus::excluded: ++excluded; break;
    case VazozerStatus::unavailable: ++unavailable; break;
    case VazozerStatus::error: ++error; break;
    }
    if (record.snapshot) {
        for (const auto& block : record.snapshot->blocks) {
            if (block.kind == VazozerCore::TextKind::editing && block.text.empty()) ++emptyEditingFields;
            if (block.text.find(SyntheticJournalPlan::secretMarker) != std::string::npos) ++secretFields;
            // Canonical equivalence: a consumer that recomposes the text still finds it planted.
            if (Platform::Text::canonicallyEquivalent(block.text, SyntheticJournalFixture::nfdText)) ++nfdTexts;
        }
    }
    if (!firstTimestamp) firstTimestamp = record.timestamp;
    lastTimestamp = record.timestamp;
}

} // namespace ObserverResilience

using ObserverResilience::SyntheticJournalSummary;

namespace Platform::JSON {

Value Coding<SyntheticJournalSummary>::encode(const SyntheticJournalSummary& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("records", value.records)
        .set("captured", value.captured)
        .set("unchanged", value.unchanged)
        .set("excluded", value.excluded)
        .set("unavailable", value.unavailable)
        .set("error", value.error)
        .set("emptyEditingFields", value.emptyEditingFields)
        .set("secretFields", value.secretFields)
        .set("nfdTexts", value.nfdTexts)
        .setIfPresent("firstTimestamp", value.firstTimestamp)
        .setIfPresent("lastTimestamp", value.lastTimestamp)
        .set("journalDigest", value.journalDigest)
        .take();
}

SyntheticJournalSummary Coding<SyntheticJournalSummary>::decode(const Node& node) {
    SyntheticJournalSummary summary;
    summary.records = node.required<std::int64_t>("records");
    summary.captured = node.required<std::int64_t>("captured");
    summary.unchanged = node.required<std::int64_t>("unchanged");
    summary.excluded = node.required<std::int64_t>("excluded");
    summary.unavailable = node.required<std::int64_t>("unavailable");
    summary.error = node.required<std::int64_t>("error");
    summary.emptyEditingFields = node.required<std::int64_t>("emptyEditingFields");
    summary.secretFields = node.required<std::int64_t>("secretFields");
    summary.nfdTexts = node.required<std::int64_t>("nfdTexts");
    summary.firstTimestamp = node.optional<Date>("firstTimestamp");
    summary.lastTimestamp = node.optional<Date>("lastTimestamp");
    summary.journalDigest = node.required<std::string>("journalDigest");
    return summary;
}

} // namespace Platform::JSON
