#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionStoring.hpp"

namespace CorrectionsUITesting {

using Citation = UnderstandingEngine::HourlyMemoryCitation;
using UnderstandingEngine::LocalMemoryCorrection;
using TarvoVuvoApp::LocalCorrectionStoring;

// Corrections kept in memory, newest first.
class MemoryStore final : public LocalCorrectionStoring {
public:
    Platform::Task<Revision> humanCorrectionRevision() override { co_return Revision{.storeID = storeID, .epoch = epoch}; }
    Platform::Task<std::vector<LocalMemoryCorrection>> humanCorrections(std::int64_t limit, std::int64_t offset) override {
        std::vector<LocalMemoryCorrection> page;
        for (auto i = offset; i < static_cast<std::int64_t>(kept.size()) && i < offset + limit; ++i) {
            page.push_back(kept[static_cast<std::size_t>(i)]);
        }
        co_return page;
    }
    Platform::Task<void> recordHumanCorrection(std::string text, std::vector<Citation> targets, Platform::Date createdAt,
                                               Revision) override {
        add(std::move(text), std::move(targets), createdAt);
        co_return;
    }
    Platform::Task<void> replaceHumanCorrection(Platform::UUID, std::string, Platform::Date, Revision) override { co_return; }
    Platform::Task<void> deleteHumanCorrection(Platform::UUID id, Revision) override {
        std::erase_if(kept, [&](const auto& c) { return c.assertion.id == id; });
        ++epoch;
        co_return;
    }

    void add(std::string text, std::vector<Citation> targets, Platform::Date createdAt) {
        LocalMemoryCorrection correction;
        correction.assertion.id = Platform::UUID::random();
        correction.assertion.text = std::move(text);
        correction.assertion.createdAt = createdAt;
        correction.assertion.provenance.interventionID = correction.assertion.id;
        correction.targets = std::move(targets);
        kept.insert(kept.begin(), correction);
        ++epoch;
    }

    Platform::UUID storeID = Platform::UUID::random();
    std::int64_t epoch = 0;
    std::vector<LocalMemoryCorrection> kept;
};

} // namespace CorrectionsUITesting
