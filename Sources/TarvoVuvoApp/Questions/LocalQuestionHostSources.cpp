#include "TarvoVuvoApp/Questions/LocalQuestionHostSources.hpp"

#include <utility>

#include "Platform/Background.hpp"
#include "Platform/Error.hpp"
#include "TarvoVuvoApp/Corrections/LegacyCorrectionImporter.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"

namespace TarvoVuvoApp {

using UnderstandingEngine::HourlyMemoryRecord;
using UnderstandingEngine::LocalMemoryCorrection;
using UnderstandingEngine::LocalMemoryRetrievalError;

LocalQuestionHourlyRecords::LocalQuestionHourlyRecords(Platform::Background& background, LocalQuestionHourlyStoreAccess store)
    : background_(background), store_(std::move(store)) {}

Platform::Task<std::vector<HourlyMemoryRecord>> LocalQuestionHourlyRecords::hours(Platform::Date from, Platform::Date to,
                                                                                  std::int64_t limit, std::int64_t offset) {
    const auto store = store_ ? store_() : nullptr;
    if (!store) throw LocalMemoryRetrievalError(LocalMemoryRetrievalError::Case::staleHourlyRecord);
    auto read = [store, from, to, limit, offset] { return store->hours(from, to, false, limit, offset); };
    co_return co_await background_.run(read);
}

LocalQuestionCorrections::LocalQuestionCorrections(Platform::Background& background, LocalQuestionHourlyStoreAccess store,
                                                   Importer importer)
    : background_(background), store_(std::move(store)), importer_(std::move(importer)) {}

Platform::Task<std::vector<LocalMemoryCorrection>> LocalQuestionCorrections::importAll() {
    if (const auto importer = importer_ ? importer_() : nullptr) co_return co_await importer->importAll();
    co_return co_await storedCorrections();
}

void LocalQuestionCorrections::invalidate() {
    ++revision_;
    if (const auto importer = importer_ ? importer_() : nullptr) importer->invalidate();
}

void LocalQuestionCorrections::check(std::uint64_t revision) const {
    if (revision != revision_) throw Platform::CancellationError();
}

Platform::Task<std::vector<LocalMemoryCorrection>> LocalQuestionCorrections::storedCorrections() {
    using ImportCase = LegacyCorrectionImportError::Case;
    constexpr auto limit = LegacyCorrectionImporter::maximumCorrections;
    const auto revision = revision_;
    const auto store = store_ ? store_() : nullptr;
    if (!store) throw LocalMemoryRetrievalError(LocalMemoryRetrievalError::Case::staleCorrection);

    auto readRevision = [store] { return store->humanCorrectionRevision(); };
    const auto first = co_await background_.run(readRevision);
    check(revision);
    auto unrepresented = [store] { return store->hasUnrepresentedCorrections(std::nullopt); };
    if (co_await background_.run(unrepresented)) throw LegacyCorrectionImportError(ImportCase::pending);
    check(revision);
    auto page = [store] { return store->humanCorrections(std::nullopt, limit, 0); };
    auto corrections = co_await background_.run(page);
    check(revision);
    auto overflow = [store] { return store->humanCorrections(std::nullopt, 1, limit); };
    if (!(co_await background_.run(overflow)).empty()) throw LegacyCorrectionImportError(ImportCase::tooManyCorrections);
    check(revision);
    const auto second = co_await background_.run(readRevision);
    check(revision);
    if (second.storeID != first.storeID || second.epoch != first.epoch)
        throw LocalMemoryRetrievalError(LocalMemoryRetrievalError::Case::staleCorrection);
    co_return corrections;
}

} // namespace TarvoVuvoApp
