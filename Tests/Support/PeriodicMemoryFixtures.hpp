#pragma once

// Hour records, entity mentions and an in-memory hourly store for the memory browsing tests.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreError.hpp"
#include "UnderstandingEngine/Periodic/HourlyMemoryReading.hpp"

namespace PeriodicMemoryFixtures {

using namespace UnderstandingEngine;

inline Platform::Date utc(const char* iso) { return *Platform::Date::parseISO8601(iso); }

inline HourlyMemoryClaim claim(std::string id, HourlyMemoryClaimKind kind, std::string text = "A claim",
                               std::vector<HourlyMemoryCitation> citations = {},
                               std::optional<std::vector<Platform::UUID>> corrections = std::nullopt) {
    return {std::move(id), kind, std::move(text), std::move(citations), std::move(corrections)};
}

inline HourlyMemoryCitation citation(const Platform::UUID& event, std::string quote = "quote",
                                     std::optional<std::int64_t> block = 0) {
    return {event, std::nullopt, std::string("snapshot"), std::string("body-1"), block, std::move(quote)};
}

inline HourlyMemoryReport report(std::vector<HourlyMemoryClaim> chronicle = {},
                                 std::vector<HourlyMemoryEntityUpdate> entities = {}, double observed = 60,
                                 std::int64_t events = 3, std::int64_t revisits = 1) {
    HourlyMemoryReport result;
    result.coverage = HourlyMemoryCoverage(events, revisits, observed);
    result.chronicle = std::move(chronicle);
    result.entityUpdates = std::move(entities);
    return result;
}

inline HourlyMemoryRecord record(Platform::Date hourStart, std::string versionID = {},
                                 HourlyMemoryState state = HourlyMemoryState::current,
                                 std::optional<HourlyMemoryReport> hourReport = std::nullopt) {
    HourlyMemoryRecord result;
    result.versionID = versionID.empty() ? "v-" + std::to_string(static_cast<std::int64_t>(hourStart.secondsSince1970))
                                         : std::move(versionID);
    result.hourStart = hourStart;
    result.state = state;
    if (!hourReport && state == HourlyMemoryState::current) {
        hourReport = report({claim("c1", HourlyMemoryClaimKind::reading, "Read the plan")});
    }
    result.report = std::move(hourReport);
    return result;
}

inline HourlyMemoryEntityRecord mention(std::string name, HourlyMemoryEntityCategory category, Platform::Date hour,
                                        std::vector<HourlyMemoryClaim> claims = {}, std::string versionID = {}) {
    if (claims.empty()) claims.push_back(claim("e1", HourlyMemoryClaimKind::reading, "Mentioned " + name));
    return {versionID.empty() ? "v-" + std::to_string(static_cast<std::int64_t>(hour.secondsSince1970)) : versionID,
            hour, HourlyMemoryEntityUpdate{std::move(name), category, std::move(claims)}};
}

// The store's paging rules over vectors: active hours newest first, mentions in the order given
// (newest first), the store's refusal of a page outside 1 to 1000. Every call is logged; `beforeCall`
// runs first and may change the content or throw.
class MemoryReading final : public HourlyMemoryReading {
public:
    std::vector<HourlyMemoryRecord> records;
    std::vector<HourlyMemoryEntityRecord> mentions;
    std::map<Platform::UUID, LocalMemoryCorrection> corrections;
    HourlyMemoryCorrectionRevision revision{Platform::UUID::random(), 0};
    std::vector<std::string> calls;
    std::function<void(const std::string& call)> beforeCall;

    std::vector<HourlyMemoryRecord> hours(Platform::Date from, Platform::Date to, bool, std::int64_t limit,
                                          std::int64_t offset) override {
        enter("hours");
        checkPage(limit, offset);
        std::vector<HourlyMemoryRecord> found;
        for (const auto& candidate : records) {
            if (candidate.hourStart >= from && candidate.hourStart < to) found.push_back(candidate);
        }
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            if (a.hourStart != b.hourStart) return a.hourStart > b.hourStart;
            return a.versionID < b.versionID;
        });
        return page(found, limit, offset);
    }

    std::vector<HourlyMemoryEntityRecord> entities(const std::optional<std::string>& name,
                                                   std::optional<HourlyMemoryEntityCategory> category,
                                                   std::int64_t limit, std::int64_t offset) override {
        enter("entities");
        checkPage(limit, offset);
        std::vector<HourlyMemoryEntityRecord> found;
        for (const auto& candidate : mentions) {
            if (name && candidate.update.entity != *name) continue;
            if (category && candidate.update.category != *category) continue;
            found.push_back(candidate);
        }
        return page(found, limit, offset);
    }

    HourlyMemoryCorrectionRevision humanCorrectionRevision() override {
        enter("revision");
        return revision;
    }

    std::optional<LocalMemoryCorrection> humanCorrection(const Platform::UUID& id) override {
        enter("correction");
        const auto found = corrections.find(id);
        if (found == corrections.end()) return std::nullopt;
        return found->second;
    }

    std::size_t count(const std::string& call) const { return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call)); }

private:
    void enter(const std::string& call) {
        calls.push_back(call);
        if (beforeCall) beforeCall(call);
    }
    static void checkPage(std::int64_t limit, std::int64_t offset) {
        if (limit < 1 || limit > 1000 || offset < 0) throw HourlyMemoryStoreError(HourlyMemoryStoreError::Case::invalidPage);
    }
    template <typename T>
    static std::vector<T> page(const std::vector<T>& all, std::int64_t limit, std::int64_t offset) {
        std::vector<T> result;
        for (std::size_t i = static_cast<std::size_t>(offset); i < all.size() && result.size() < static_cast<std::size_t>(limit); ++i) {
            result.push_back(all[i]);
        }
        return result;
    }
};

inline LocalMemoryCorrection correction(const Platform::UUID& id, std::string text,
                                        std::vector<HourlyMemoryCitation> targets = {},
                                        Platform::Date createdAt = Platform::Date::fromSecondsSince1970(1700000000)) {
    LocalMemoryCorrection result;
    result.assertion.id = id;
    result.assertion.text = std::move(text);
    result.assertion.createdAt = createdAt;
    result.targets = std::move(targets);
    return result;
}

} // namespace PeriodicMemoryFixtures
