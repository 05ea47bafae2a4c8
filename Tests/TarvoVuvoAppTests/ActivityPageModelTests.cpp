// The journal page's model over the activity coordinator: the raw record shows only once asked
// for, and a new selection forgets the request.

#include <gtest/gtest.h>

#include <future>

#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/ActivityPage/LocalActivityPageModel.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"
#include "VazozerCoreTests/TemporaryFolder.hpp"

namespace {

using namespace TarvoVuvoApp;
using VazozerCore::VazozerRecord;

template <typename T>
std::future<T> ready(T value) {
    std::promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}

// An index of two observations whose raw records the journal holds.
struct TwoObservations final : LocalActivityWorking {
    std::vector<std::string> queries;

    std::future<void> setCommitObserver(CommitObserver) override { return done(); }
    std::future<void> bootstrap() override { return done(); }
    std::future<void> ingest(std::vector<VazozerRecord>) override { return done(); }
    std::future<LocalActivityOverview> overview(std::string query) override {
        queries.push_back(query);
        LocalActivityOverview made;
        made.entries = {entry(1), entry(2)};
        return ready(std::move(made));
    }
    std::future<std::optional<UnderstandingEngine::LocalVazozerDetail>> detail(Platform::UUID id) override {
        return ready(std::optional(UnderstandingEngine::LocalVazozerDetail{entry(id == entry(1).id ? 1 : 2), std::nullopt}));
    }
    std::future<VazozerRecord> source(Platform::UUID id) override {
        VazozerRecord record;
        record.id = id;
        return ready(std::move(record));
    }
    std::future<std::optional<LocalActivityIndexCommit>> latestCommit() override {
        return ready(std::optional<LocalActivityIndexCommit>{});
    }
    std::future<LocalActivityHourlyInput> hourlyInput(Platform::Date) override { return std::promise<LocalActivityHourlyInput>().get_future(); }
    std::future<UnderstandingEngine::LocalVazozerReadRevision> observationRevision(Platform::Date) override {
        return std::promise<UnderstandingEngine::LocalVazozerReadRevision>().get_future();
    }
    std::future<std::vector<Platform::Date>> hourStarts(Platform::Date, std::int64_t) override {
        return ready(std::vector<Platform::Date>{});
    }
    std::future<LocalActivityQuestionInput> questionInput(LocalActivityQuestionRequest) override {
        return std::promise<LocalActivityQuestionInput>().get_future();
    }
    std::future<void> revalidateQuestion(LocalActivityQuestionInput, std::vector<UnderstandingEngine::HourlyMemoryRecord>,
                                         std::vector<UnderstandingEngine::LocalMemoryCorrection>) override {
        return done();
    }

    static UnderstandingEngine::LocalVazozerEntry entry(int n) {
        UnderstandingEngine::LocalVazozerEntry made;
        made.id = *Platform::UUID::parse(n == 1 ? "00000000-0000-0000-0000-000000000001" : "00000000-0000-0000-0000-000000000002");
        made.timestamp = Platform::Date::fromSecondsSince1970(1000.0 - n);
        return made;
    }

private:
    static std::future<void> done() {
        std::promise<void> promise;
        promise.set_value();
        return promise.get_future();
    }
};

TEST(ActivityPageModel, TheRawRecordShowsOnlyOnceAskedForAndUntilTheSelectionChanges) {
    TemporaryFolder folder;
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    auto worker = std::make_shared<TwoObservations>();
    auto coordinator = LocalActivityCoordinator::make(queue, folder.path(), false,
                                                      [worker](const auto&, const auto&) { return worker; });
    auto model = makeLocalActivityPageModel(coordinator);
    int notified = 0;
    auto subscription = model->subscribe([&] { ++notified; });
    coordinator->activate();
    queue.advance(1);
    ASSERT_EQ(model->entries().size(), 2u);

    model->setQuery("lease");
    queue.advance(1);
    EXPECT_EQ(model->query(), "lease");
    EXPECT_EQ(worker->queries.back(), "lease");

    const auto first = TwoObservations::entry(1).id;
    model->setSelectedID(first);
    queue.advance(1);
    ASSERT_TRUE(model->selectedDetail());
    ASSERT_TRUE(coordinator->sourceRecord()) << "the coordinator reads the record with the detail";
    EXPECT_FALSE(model->sourceRecord()) << "the source sheet waits for the user's request";

    const int before = notified;
    Platform::spawn(queue, model->openSource());
    queue.advance(1);
    ASSERT_TRUE(model->sourceRecord());
    EXPECT_EQ(model->sourceRecord()->id, first);
    EXPECT_GT(notified, before);

    model->closeSource();
    EXPECT_FALSE(model->sourceRecord());
    Platform::spawn(queue, model->openSource());
    queue.advance(1);
    ASSERT_TRUE(model->sourceRecord());

    // Selected elsewhere (a question's source opened through the coordinator): the request ends.
    coordinator->setSelectedID(TwoObservations::entry(2).id);
    queue.advance(1);
    EXPECT_TRUE(coordinator->sourceRecord());
    EXPECT_FALSE(model->sourceRecord());

    model->setSelectedID(std::nullopt);
    Platform::spawn(queue, model->openSource());
    queue.advance(1);
    EXPECT_FALSE(model->sourceRecord());
}

} // namespace
