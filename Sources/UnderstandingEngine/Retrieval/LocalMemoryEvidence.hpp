#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"
#include "UnderstandingEngine/LocalVazozerEntry.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryPassageSegment.hpp"

// The checks that packet preparation and revalidation share: whether an hourly record still
// carries a trustworthy report, whether a citation still points at exactly what the capture index
// holds, and the captured blocks behind an hourly claim.
namespace UnderstandingEngine::LocalMemoryRetrieval {

// The claim a citation belongs to, when it comes from an hourly report.
struct VerifiedHourlyClaim {
    std::int64_t schemaVersion = 0;
    HourlyMemoryClaimKind kind = HourlyMemoryClaimKind::reading;
};

// The detail of an event, or null when it cannot be had; the pointer stays valid for the call.
using DetailLookup = std::function<const LocalVazozerDetail*(const Platform::UUID&)>;

// The record's report when the record is current and consistent: schema 1 to 3, the report's hour
// and input digest those of the record, and (schema 2 or more) `reportDigest` the lower-case hex
// SHA-256 of the report's canonical bytes.
std::optional<HourlyMemoryReport> currentReport(const HourlyMemoryRecord& record);

bool matches(const HourlyMemoryCitation& citation, const LocalVazozerDetail& detail,
             const std::optional<VerifiedHourlyClaim>& hourly);

// The cited blocks as segments (a whole event gives all its blocks), at most 192 segments and
// 8,192 bytes of distinct text; absent when a cited event is gone, an index is out of range or the
// bounds are passed.
std::optional<std::vector<LocalMemoryPassageSegment>> hourlyEvidence(const std::vector<HourlyMemoryCitation>& citations,
                                                                     const DetailLookup& detail);

} // namespace UnderstandingEngine::LocalMemoryRetrieval
