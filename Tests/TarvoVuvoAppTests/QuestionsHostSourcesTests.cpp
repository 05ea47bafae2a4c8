// The stores a question reads through the host: the hourly records and the human corrections of
// the hourly store, with no older claim memory to import from.

#include <gtest/gtest.h>

#include <string>

#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Error.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Corrections/LegacyCorrectionImporter.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionHostSources.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"
#include "VazozerCoreTests/TemporaryFolder.hpp"

using namespace TarvoVuvoApp;
using UnderstandingEngine::LocalMemoryRetrievalError;

namespace {

class QuestionsHostSourcesTest : public ::testing::Test {
protected:
    void record(int count) {
        for (int n = 0; n < count; ++n) {
            UnderstandingEngine::HourlyMemoryCitation citation;
            citation.eventID = Platform::UUID::random();
            store->recordHumanCorrection("Note " + std::to_string(n), {citation},
                                         Platform::Date::fromSecondsSince1970(1'700'000'000 + n), std::nullopt);
        }
    }
    LocalQuestionCorrections corrections() {
        return LocalQuestionCorrections(background, [this] { return store; }, nullptr);
    }

    TemporaryFolder folder;
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    Platform::InlineBackground background{queue};
    std::shared_ptr<UnderstandingEngine::HourlyMemoryStore> store = std::make_shared<UnderstandingEngine::HourlyMemoryStore>(
        folder.path() / "store.sqlite", UnderstandingEngine::HourlyMemoryLimits::maximumArchiveBytes);
};

TEST_F(QuestionsHostSourcesTest, WithoutAnOpenStoreNothingIsRead) {
    store.reset();
    auto source = corrections();
    LocalQuestionHourlyRecords hours(background, [this] { return store; });
    const auto stale = [](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const LocalMemoryRetrievalError& failure) {
            return failure.kind();
        }
    };
    try {
        Platform::runToCompletion(queue, source.importAll());
        ADD_FAILURE() << "corrections read without a store";
    } catch (...) {
        EXPECT_EQ(stale(std::current_exception()), LocalMemoryRetrievalError::Case::staleCorrection);
    }
    try {
        Platform::runToCompletion(queue, hours.hours(clock.now().addingSeconds(-3'600), clock.now(), 100, 0));
        ADD_FAILURE() << "hours read without a store";
    } catch (...) {
        EXPECT_EQ(stale(std::current_exception()), LocalMemoryRetrievalError::Case::staleHourlyRecord);
    }
}

TEST_F(QuestionsHostSourcesTest, TheStoredCorrectionsAreTakenUpToTheLimit) {
    auto source = corrections();
    EXPECT_TRUE(Platform::runToCompletion(queue, source.importAll()).empty());
    record(2);
    EXPECT_EQ(Platform::runToCompletion(queue, source.importAll()).size(), 2u);

    record(static_cast<int>(LegacyCorrectionImporter::maximumCorrections) - 1);
    try {
        Platform::runToCompletion(queue, source.importAll());
        ADD_FAILURE() << "more corrections than a question takes";
    } catch (const LegacyCorrectionImportError& error) {
        EXPECT_EQ(error.kind(), LegacyCorrectionImportError::Case::tooManyCorrections);
    }
}

TEST_F(QuestionsHostSourcesTest, AnInvalidationDropsTheReadUnderWay) {
    record(1);
    auto source = corrections();
    std::exception_ptr failure;
    auto task = Platform::spawn(queue, [&](std::stop_token) -> Platform::Task<void> {
        try {
            (void)co_await source.importAll();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Posted after the start: the read is waiting for its first answer from the store.
    queue.post([&] { source.invalidate(); });
    queue.runUntilIdle();
    ASSERT_TRUE(task.isDone());
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), Platform::CancellationError);
}

} // namespace
