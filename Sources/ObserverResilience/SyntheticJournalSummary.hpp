#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "VazozerCore/VazozerRecord.hpp"

namespace ObserverResilience {

// What a synthetic journal write planted, so a consumer can compare what it finds with it.
// The default value is the summary of nothing written.
struct SyntheticJournalSummary {
    std::int64_t records = 0;
    std::int64_t captured = 0;
    std::int64_t unchanged = 0;
    std::int64_t excluded = 0;
    std::int64_t unavailable = 0;
    std::int64_t error = 0;
    std::int64_t emptyEditingFields = 0; // editing blocks with empty text
    std::int64_t secretFields = 0;       // blocks whose text contains the plan's secretMarker
    std::int64_t nfdTexts = 0;           // blocks canonically equivalent to the NFD text
    std::optional<Platform::Date> firstTimestamp;
    std::optional<Platform::Date> lastTimestamp;
    std::string journalDigest;           // FileDigests::combined of the folder after the last record

    // Counts one record just written: its status, its planted blocks and its timestamp.
    void tally(const VazozerCore::VazozerRecord& record);

    bool operator==(const SyntheticJournalSummary&) const = default;
};

} // namespace ObserverResilience

template <>
struct Platform::JSON::Coding<ObserverResilience::SyntheticJournalSummary> {
    static Value encode(const ObserverResilience::SyntheticJournalSummary& value, const Encoder& encoder);
    static ObserverResilience::SyntheticJournalSummary decode(const Node& node);
};
