#include "TarvoVuvoApp/Corrections/LocalCorrectionStoring.hpp"

#include <utility>

#include "Platform/Background.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"

namespace TarvoVuvoApp {

using Citation = UnderstandingEngine::HourlyMemoryCitation;
using UnderstandingEngine::LocalMemoryCorrection;

LocalCorrectionStoring::~LocalCorrectionStoring() = default;

HourlyCorrectionStore::HourlyCorrectionStore(std::shared_ptr<UnderstandingEngine::HourlyMemoryStore> store,
                                             Platform::Background& background)
    : store_(std::move(store)), background_(background) {}

HourlyCorrectionStore::~HourlyCorrectionStore() = default;

Platform::Task<HourlyCorrectionStore::Revision> HourlyCorrectionStore::humanCorrectionRevision() {
    auto store = store_;
    auto work = [store] { return store->humanCorrectionRevision(); };
    co_return co_await background_.run(work);
}

Platform::Task<std::vector<LocalMemoryCorrection>> HourlyCorrectionStore::humanCorrections(std::int64_t limit,
                                                                                           std::int64_t offset) {
    auto store = store_;
    auto work = [store, limit, offset] { return store->humanCorrections(std::nullopt, limit, offset); };
    co_return co_await background_.run(work);
}

Platform::Task<void> HourlyCorrectionStore::recordHumanCorrection(std::string text, std::vector<Citation> targets,
                                                                  Platform::Date createdAt, Revision expected) {
    auto store = store_;
    auto work = [store, &text, &targets, createdAt, &expected] {
        store->recordHumanCorrection(text, targets, createdAt, expected);
    };
    co_await background_.run(work);
}

Platform::Task<void> HourlyCorrectionStore::replaceHumanCorrection(Platform::UUID id, std::string text,
                                                                   Platform::Date createdAt, Revision expected) {
    auto store = store_;
    auto work = [store, &id, &text, createdAt, &expected] { store->replaceHumanCorrection(id, text, createdAt, expected); };
    co_await background_.run(work);
}

Platform::Task<void> HourlyCorrectionStore::deleteHumanCorrection(Platform::UUID id, Revision expected) {
    auto store = store_;
    auto work = [store, &id, &expected] { store->deleteHumanCorrection(id, expected); };
    co_await background_.run(work);
}

} // namespace TarvoVuvoApp
