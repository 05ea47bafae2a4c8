#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/LocalMemoryCorrection.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"

namespace Platform {
class Background;
}
namespace UnderstandingEngine {
class HourlyMemoryStore;
}

namespace TarvoVuvoApp {

// What the correction coordinator asks of the hourly memory store, from the main queue. Each call
// resumes on the main queue with the store's answer or its error.
class LocalCorrectionStoring {
public:
    using Revision = UnderstandingEngine::HourlyMemoryCorrectionRevision;

    virtual ~LocalCorrectionStoring();

    virtual Platform::Task<Revision> humanCorrectionRevision() = 0;
    // Active corrections, newest first, ties by id; no source filter.
    virtual Platform::Task<std::vector<UnderstandingEngine::LocalMemoryCorrection>> humanCorrections(std::int64_t limit,
                                                                                                   std::int64_t offset) = 0;
    virtual Platform::Task<void> recordHumanCorrection(std::string text,
                                                       std::vector<UnderstandingEngine::HourlyMemoryCitation> targets,
                                                       Platform::Date createdAt, Revision expected) = 0;
    virtual Platform::Task<void> replaceHumanCorrection(Platform::UUID id, std::string text, Platform::Date createdAt,
                                                        Revision expected) = 0;
    virtual Platform::Task<void> deleteHumanCorrection(Platform::UUID id, Revision expected) = 0;
};

// The hourly memory store itself, each call run on `background`.
class HourlyCorrectionStore final : public LocalCorrectionStoring {
public:
    HourlyCorrectionStore(std::shared_ptr<UnderstandingEngine::HourlyMemoryStore> store, Platform::Background& background);
    ~HourlyCorrectionStore() override;

    Platform::Task<Revision> humanCorrectionRevision() override;
    Platform::Task<std::vector<UnderstandingEngine::LocalMemoryCorrection>> humanCorrections(std::int64_t limit,
                                                                                           std::int64_t offset) override;
    Platform::Task<void> recordHumanCorrection(std::string text, std::vector<UnderstandingEngine::HourlyMemoryCitation> targets,
                                               Platform::Date createdAt, Revision expected) override;
    Platform::Task<void> replaceHumanCorrection(Platform::UUID id, std::string text, Platform::Date createdAt,
                                                Revision expected) override;
    Platform::Task<void> deleteHumanCorrection(Platform::UUID id, Revision expected) override;

private:
    std::shared_ptr<UnderstandingEngine::HourlyMemoryStore> store_;
    Platform::Background& background_;
};

} // namespace TarvoVuvoApp
