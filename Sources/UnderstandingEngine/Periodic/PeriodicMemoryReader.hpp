#pragma once

#include <cstdint>
#include <stop_token>
#include <vector>

#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"
#include "UnderstandingEngine/Periodic/PeriodicMemoryCalendar.hpp"

namespace UnderstandingEngine {

class HourlyMemoryReading;

// Pages the active hour records of a period out of the hourly store, latest hour first.
namespace PeriodicMemoryReader {

inline constexpr std::int64_t defaultPageSize = 256;
inline constexpr std::int64_t defaultMaximumPages = 64;

// Every active record whose hour touches the period, latest first, each version once. Each page
// asks again from offset 0 below the oldest hour of the previous full page, so no transaction
// spans pages. Throws PeriodicMemoryError invalidPeriod (before any store call) for a non-finite
// or reversed period or a page size or page limit below 1; incompleteRead when `maximumPages` full
// pages were read and the store still holds an older record of the span; CancellationError when
// `stop` is requested before the first page or after a full page; the store's errors unchanged.
// Blocking: run it off the main queue.
std::vector<HourlyMemoryRecord> records(const PeriodicMemoryPeriod& period, HourlyMemoryReading& store,
                                        std::int64_t pageSize, std::int64_t maximumPages,
                                        const std::stop_token& stop = {});

} // namespace PeriodicMemoryReader

} // namespace UnderstandingEngine
