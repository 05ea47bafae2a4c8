#include "UnderstandingEngine/Periodic/HourlyMemoryReading.hpp"

#include "UnderstandingEngine/HourlyMemoryStore.hpp"

namespace UnderstandingEngine {

HourlyMemoryReading::~HourlyMemoryReading() = default;

HourlyMemoryStoreReading::HourlyMemoryStoreReading(std::shared_ptr<HourlyMemoryStore> store)
    : store_(std::move(store)) {}

HourlyMemoryStoreReading::~HourlyMemoryStoreReading() = default;

std::vector<HourlyMemoryRecord> HourlyMemoryStoreReading::hours(Platform::Date from, Platform::Date to,
                                                                bool includeHistory, std::int64_t limit,
                                                                std::int64_t offset) {
    return store_->hours(from, to, includeHistory, limit, offset);
}

std::vector<HourlyMemoryEntityRecord> HourlyMemoryStoreReading::entities(
    const std::optional<std::string>& name, std::optional<HourlyMemoryEntityCategory> category, std::int64_t limit,
    std::int64_t offset) {
    return store_->entities(name, category, limit, offset);
}

HourlyMemoryCorrectionRevision HourlyMemoryStoreReading::humanCorrectionRevision() {
    return store_->humanCorrectionRevision();
}

std::optional<LocalMemoryCorrection> HourlyMemoryStoreReading::humanCorrection(const Platform::UUID& id) {
    return store_->humanCorrection(id);
}

} // namespace UnderstandingEngine
