#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryTypes.hpp"

namespace UnderstandingEngine {

// The time words of a question: a named day, yesterday (or the day before), today, this or last
// week, and a range of hours. No instants and no zone: each user resolves it against its own present.
struct MemoryTimeHint {
    struct Day {
        std::optional<std::int64_t> year;
        std::optional<std::int64_t> month;
        std::optional<std::int64_t> day;
        bool operator==(const Day&) const = default;
    };
    struct HourRange {
        std::int64_t lower = 0;
        std::int64_t upper = 0;
        bool operator==(const HourRange&) const = default;
    };

    std::optional<Day> day;
    std::optional<HourRange> hourRange;
    bool yesterday = false;
    bool dayBeforeYesterday = false;
    bool today = false;
    std::optional<std::int64_t> weekOffset;

    bool isEmpty() const noexcept;
    bool operator==(const MemoryTimeHint&) const = default;
};

struct MemoryRetrievalCandidate {
    MemoryClaimView view;
    double score = 0;
    std::vector<std::string> matchedTokens;

    bool operator==(const MemoryRetrievalCandidate&) const = default;
};

struct MemoryRetrievalResult {
    std::vector<MemoryRetrievalCandidate> candidates;
    std::vector<std::string> queryTokens;

    bool isWeak() const noexcept;
};

// Ranked retrieval of claims for a French or English question: BM25 (k1 1.2, b 0.75) over one
// document per claim (its text twice, its subject, uncertainty and first 24 quotes), tokens cut to
// six characters after case, accent and width folding, a bilingual stop-word list, half-weight
// synonyms, and a time factor (×2 fits the question's time words, ×0.5 does not). Pure; any thread.
namespace MemoryRetrieval {

inline constexpr std::string_view version = "memory-retrieval-bm25-v3";

// `timeZoneID` empty: the zone the computer uses at the moment of the search.
MemoryRetrievalResult search(std::string_view question, const MemorySnapshot& snapshot, std::int64_t limit,
                             bool includeHistorical, const std::unordered_map<MemoryClaimRef, std::string>& subjects,
                             const std::unordered_map<Platform::UUID, Platform::Date>& dates, Platform::Date now,
                             std::string_view timeZoneID = {});

std::vector<std::string> tokens(std::string_view text);
MemoryTimeHint timeHint(std::string_view question);
// The folded text (lower case, no accents) with each calendar date replaced by one space.
std::string removingCalendarDates(std::string_view text);

} // namespace MemoryRetrieval

} // namespace UnderstandingEngine
