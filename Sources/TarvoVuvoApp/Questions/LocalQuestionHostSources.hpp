#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Task.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionContext.hpp"

namespace Platform {
class Background;
}
namespace UnderstandingEngine {
class HourlyMemoryStore;
}

namespace TarvoVuvoApp {

class LegacyCorrectionImporter;

// The hourly store a question reads, as its owner has it open at each call (null: not open).
using LocalQuestionHourlyStoreAccess = std::function<std::shared_ptr<UnderstandingEngine::HourlyMemoryStore>()>;

// The stored hours of the hourly memory owner; every read runs on `background`.
class LocalQuestionHourlyRecords final : public LocalQuestionContext::HourlyRecords {
public:
    LocalQuestionHourlyRecords(Platform::Background& background, LocalQuestionHourlyStoreAccess store);
    Platform::Task<std::vector<UnderstandingEngine::HourlyMemoryRecord>> hours(Platform::Date from, Platform::Date to,
                                                                              std::int64_t limit, std::int64_t offset) override;

private:
    Platform::Background& background_;
    LocalQuestionHourlyStoreAccess store_;
};

// The human corrections a question takes. With an importer of the older claim memory's
// corrections, its import runs first; without one there is nothing older to import and the
// hourly store's active corrections are read under the same rules: at most 128, none waiting to be
// represented, and the store unchanged while they were read.
class LocalQuestionCorrections final : public LocalQuestionContext::Corrections {
public:
    using Importer = std::function<std::shared_ptr<LegacyCorrectionImporter>()>;

    LocalQuestionCorrections(Platform::Background& background, LocalQuestionHourlyStoreAccess store, Importer importer);
    Platform::Task<std::vector<UnderstandingEngine::LocalMemoryCorrection>> importAll() override;
    // Ends the reads under way (they fail with a cancellation) and the importer's operations.
    void invalidate() override;

private:
    Platform::Task<std::vector<UnderstandingEngine::LocalMemoryCorrection>> storedCorrections();
    void check(std::uint64_t revision) const;

    Platform::Background& background_;
    LocalQuestionHourlyStoreAccess store_;
    Importer importer_;
    std::uint64_t revision_ = 0;
};

} // namespace TarvoVuvoApp
