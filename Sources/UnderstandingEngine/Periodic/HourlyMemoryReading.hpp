#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"
#include "UnderstandingEngine/LocalMemoryCorrection.hpp"

namespace UnderstandingEngine {

class HourlyMemoryStore;

// What memory browsing reads of the hourly store: hour pages, entity mention pages, the
// correction revision and single corrections. Operations block and may throw the store's errors;
// they are called from background work, never on the main queue. Readers are told apart by object
// identity: a different object means the store was replaced.
class HourlyMemoryReading {
public:
    virtual ~HourlyMemoryReading();

    virtual std::vector<HourlyMemoryRecord> hours(Platform::Date from, Platform::Date to, bool includeHistory,
                                                  std::int64_t limit, std::int64_t offset) = 0;
    virtual std::vector<HourlyMemoryEntityRecord> entities(const std::optional<std::string>& name,
                                                           std::optional<HourlyMemoryEntityCategory> category,
                                                           std::int64_t limit, std::int64_t offset) = 0;
    virtual HourlyMemoryCorrectionRevision humanCorrectionRevision() = 0;
    virtual std::optional<LocalMemoryCorrection> humanCorrection(const Platform::UUID& id) = 0;
};

// The hourly store itself as a reader.
class HourlyMemoryStoreReading final : public HourlyMemoryReading {
public:
    explicit HourlyMemoryStoreReading(std::shared_ptr<HourlyMemoryStore> store);
    ~HourlyMemoryStoreReading() override;

    const std::shared_ptr<HourlyMemoryStore>& store() const noexcept { return store_; }

    std::vector<HourlyMemoryRecord> hours(Platform::Date from, Platform::Date to, bool includeHistory,
                                          std::int64_t limit, std::int64_t offset) override;
    std::vector<HourlyMemoryEntityRecord> entities(const std::optional<std::string>& name,
                                                   std::optional<HourlyMemoryEntityCategory> category,
                                                   std::int64_t limit, std::int64_t offset) override;
    HourlyMemoryCorrectionRevision humanCorrectionRevision() override;
    std::optional<LocalMemoryCorrection> humanCorrection(const Platform::UUID& id) override;

private:
    std::shared_ptr<HourlyMemoryStore> store_;
};

} // namespace UnderstandingEngine
