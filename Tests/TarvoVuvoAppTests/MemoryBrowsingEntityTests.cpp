#include <gtest/gtest.h>

#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoAppTests/MemoryBrowsingFakes.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/EntityMemoryLoader.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace UnderstandingEngine;
using namespace PeriodicMemoryFixtures;
using MemoryBrowsingFakes::FakeHourlyCoordinator;
using State = EntityMemoryPageState;
using C = HourlyMemoryEntityCategory;
using Kind = HourlyMemoryClaimKind;

class EntityMemoryLoaderTests : public ::testing::Test {
protected:
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    Platform::InlineBackground background{queue};
    std::shared_ptr<FakeHourlyCoordinator> coordinator = std::make_shared<FakeHourlyCoordinator>();
    MemoryReading& store = *coordinator->reading;

    std::shared_ptr<EntityMemoryLoader> makeLoader(std::int64_t pageSize = 100) {
        return EntityMemoryLoader::create(coordinator, pageSize, queue, background);
    }
    void run(Platform::Task<void> task) { Platform::runToCompletion(queue, std::move(task)); }
    Platform::TaskHandle start(Platform::Task<void> task) { return Platform::spawn(queue, std::move(task)); }

    // Mentions of distinct entities, newest hour first.
    void addEntities(int count, const char* prefix = "Entity") {
        for (int i = 0; i < count; ++i) {
            store.mentions.push_back(mention(prefix + std::to_string(i), C::organization,
                                             utc("2024-06-12T20:00:00Z").addingSeconds(-3600.0 * i)));
        }
    }
};

TEST_F(EntityMemoryLoaderTests, ClampsThePageSize) {
    EXPECT_EQ(makeLoader(0)->pageSize(), 1);
    EXPECT_EQ(makeLoader(-5)->pageSize(), 1);
    EXPECT_EQ(makeLoader(5000)->pageSize(), 1000);
}

TEST_F(EntityMemoryLoaderTests, ReloadWithoutAReadyStoreStaysIdle) {
    const EntityMemoryIdentity acme{"Acme", C::organization};
    for (const auto configure : {+[](FakeHourlyCoordinator& c) { c.hasStore = false; },
                                 +[](FakeHourlyCoordinator& c) { c.indexReady = false; },
                                 +[](FakeHourlyCoordinator& c) { c.clearing = true; }}) {
        auto fresh = std::make_shared<FakeHourlyCoordinator>();
        fresh->reading->mentions = {mention("Acme", C::organization, utc("2024-06-12T10:00:00Z"))};
        const auto loader = EntityMemoryLoader::create(fresh, 100, queue, background);
        run(loader->reload());
        run(loader->select(acme));
        ASSERT_EQ(loader->updates().size(), 1u);
        const auto reads = fresh->reading->calls.size();
        configure(*fresh);
        run(loader->reload());
        EXPECT_EQ(loader->listState(), State::idle);
        EXPECT_TRUE(loader->catalog().isEmpty());
        EXPECT_FALSE(loader->selection());
        EXPECT_EQ(loader->restoreSelection(), acme);
        EXPECT_EQ(fresh->reading->calls.size(), reads);
    }
}

TEST_F(EntityMemoryLoaderTests, PagesTheListUntilAShortPage) {
    addEntities(4);
    const auto loader = makeLoader(2);
    run(loader->loadMore()); // idle: nothing
    EXPECT_TRUE(store.calls.empty());
    run(loader->reload());
    EXPECT_EQ(loader->listState(), State::more);
    EXPECT_EQ(loader->catalog().items().size(), 2u);
    run(loader->loadMore());
    EXPECT_EQ(loader->listState(), State::more);
    EXPECT_EQ(loader->loadedUpdateCount(), 4);
    run(loader->loadMore());
    EXPECT_EQ(loader->listState(), State::complete);
    EXPECT_EQ(loader->catalog().items().size(), 4u);
    const auto reads = store.count("entities");
    run(loader->loadMore()); // complete: nothing
    EXPECT_EQ(store.count("entities"), reads);
    EXPECT_EQ(loader->catalog().items().front().name(), "Entity0");

    // The search covers the loaded items only.
    loader->setSearchText("  ");
    EXPECT_EQ(loader->visibleItems(), loader->catalog().items());
    loader->setSearchText("entity3");
    EXPECT_EQ(loader->visibleItems().size(), 1u);
}

TEST_F(EntityMemoryLoaderTests, TheNewerOfTwoReloadsWins) {
    addEntities(3);
    const auto loader = makeLoader();
    int published = 0;
    auto subscription = loader->subscribe([&] {
        if (loader->listState() == State::complete) ++published;
    });
    start(loader->reload());
    start(loader->reload());
    queue.runUntilIdle();
    EXPECT_EQ(published, 1);
    EXPECT_EQ(store.count("entities"), 1u);
    EXPECT_EQ(loader->catalog().items().size(), 3u);
    EXPECT_EQ(loader->loadedUpdateCount(), 3);
}

TEST_F(EntityMemoryLoaderTests, AMovedRevisionEmptiesTheListAndTheNextReloadRestoresTheSelection) {
    addEntities(3);
    const auto loader = makeLoader();
    run(loader->reload());
    const auto chosen = loader->catalog().items()[1].identity;
    run(loader->select(chosen));
    ASSERT_EQ(loader->updates().size(), 1u);

    // A correction is saved while the next list page is read.
    store.beforeCall = [&](const std::string& call) {
        if (call == "entities") ++store.revision.epoch;
    };
    run(loader->reload());
    EXPECT_EQ(loader->listState(), State::changed);
    EXPECT_TRUE(loader->catalog().isEmpty());
    EXPECT_FALSE(loader->selection());
    EXPECT_EQ(loader->restoreSelection(), chosen);

    store.beforeCall = nullptr;
    run(loader->reload());
    EXPECT_EQ(loader->listState(), State::complete);
    EXPECT_EQ(loader->selection(), chosen);
    EXPECT_EQ(loader->detailState(), State::complete);
}

TEST_F(EntityMemoryLoaderTests, ALostIndexEmptiesTheLoaderAndDropsTheLatePage) {
    addEntities(3);
    const auto loader = makeLoader();
    store.beforeCall = [&](const std::string& call) {
        if (call != "entities") return;
        coordinator->indexReady = false;
        coordinator->publish();
        EXPECT_EQ(loader->listState(), State::idle);
    };
    run(loader->reload());
    EXPECT_EQ(loader->listState(), State::idle);
    EXPECT_TRUE(loader->catalog().isEmpty());
}

TEST_F(EntityMemoryLoaderTests, CategoryFilterReloadsAndKeepsTheSelection) {
    store.mentions = {mention("Acme", C::organization, utc("2024-06-12T10:00:00Z")),
                      mention("Plan", C::project, utc("2024-06-12T09:00:00Z"))};
    const auto loader = makeLoader();
    run(loader->reload());
    const EntityMemoryIdentity acme{"Acme", C::organization};
    run(loader->select(acme));
    const auto reads = store.count("entities");
    run(loader->setCategory(std::nullopt));
    EXPECT_EQ(store.count("entities"), reads);

    run(loader->setCategory(C::project));
    EXPECT_EQ(loader->categoryFilter(), C::project);
    ASSERT_EQ(loader->catalog().items().size(), 1u);
    EXPECT_EQ(loader->catalog().items()[0].name(), "Plan");
    EXPECT_EQ(loader->selection(), acme); // brought back although not of this category

    run(loader->setCategory(C::person));
    EXPECT_TRUE(loader->catalog().isEmpty());
    EXPECT_EQ(loader->listState(), State::complete);
}

TEST_F(EntityMemoryLoaderTests, ANewChronicleMarksTheListChangedThenReloads) {
    addEntities(3);
    const auto loader = makeLoader(2);
    run(loader->reload());
    run(loader->loadMore());
    EXPECT_EQ(loader->catalog().items().size(), 3u);

    coordinator->recordsValue.push_back(record(utc("2024-06-12T21:00:00Z")));
    coordinator->publish();
    EXPECT_EQ(loader->listState(), State::changed);
    EXPECT_TRUE(loader->catalog().isEmpty());
    queue.runUntilIdle();
    EXPECT_EQ(loader->listState(), State::more);
    EXPECT_EQ(loader->catalog().items().size(), 2u); // from the first page again

    coordinator->publish(); // nothing changed: no reaction
    EXPECT_EQ(loader->listState(), State::more);
}

TEST_F(EntityMemoryLoaderTests, ACancelledReloadPublishesAndResetsNothing) {
    addEntities(3);
    const auto loader = makeLoader();
    const auto handle = Platform::spawn(queue, [loader](std::stop_token stop) { return loader->reload(stop); });
    store.beforeCall = [&](const std::string& call) {
        if (call == "revision") handle.requestStop();
    };
    queue.runUntilIdle();
    EXPECT_EQ(loader->listState(), State::loading);
    EXPECT_TRUE(loader->catalog().isEmpty());
}

TEST_F(EntityMemoryLoaderTests, DetailPagesWithTheirCorrections) {
    const auto c1 = Platform::UUID::random();
    const auto c2 = Platform::UUID::random();
    const auto unknown = Platform::UUID::random();
    const auto note = [&](std::vector<Platform::UUID> ids) {
        return std::vector{claim("h", Kind::humanAssertion, "note", {}, std::move(ids))};
    };
    for (int i = 0; i < 250; ++i) {
        std::vector<HourlyMemoryClaim> claims;
        if (i == 0) claims = note({c1});
        if (i == 120) claims = note({c1, c1, c2, unknown});
        store.mentions.push_back(mention("Acme", C::organization, utc("2024-06-12T20:00:00Z").addingSeconds(-3600.0 * i),
                                         claims));
    }
    store.corrections.emplace(c1, correction(c1, "one"));
    store.corrections.emplace(c2, correction(c2, "two"));
    const auto loader = makeLoader();
    run(loader->reload());
    const EntityMemoryIdentity acme{"Acme", C::organization};
    run(loader->select(acme));
    EXPECT_EQ(loader->detailState(), State::more);
    EXPECT_EQ(store.count("correction"), 1u);
    run(loader->loadMoreUpdates());
    EXPECT_EQ(loader->detailState(), State::more);
    // C1 is cached: only C2 and the unknown one are asked for.
    EXPECT_EQ(store.count("correction"), 3u);
    EXPECT_EQ(loader->corrections().size(), 2u);
    run(loader->loadMoreUpdates());
    EXPECT_EQ(loader->detailState(), State::complete);
    ASSERT_EQ(loader->updates().size(), 250u);
    EXPECT_GT(loader->updates().front().hourStart, loader->updates().back().hourStart);

    // Selecting it again starts over with no corrections.
    run(loader->select(std::nullopt));
    EXPECT_TRUE(loader->updates().empty());
    EXPECT_EQ(loader->detailState(), State::idle);
    EXPECT_TRUE(loader->corrections().empty());
}

TEST_F(EntityMemoryLoaderTests, SelectingAnotherEntityDropsThePageInFlight) {
    store.mentions = {mention("Acme", C::organization, utc("2024-06-12T10:00:00Z")),
                      mention("Beta", C::organization, utc("2024-06-12T09:00:00Z"))};
    const auto loader = makeLoader();
    run(loader->reload());
    start(loader->select(EntityMemoryIdentity{"Acme", C::organization}));
    start(loader->select(EntityMemoryIdentity{"Beta", C::organization}));
    queue.runUntilIdle();
    ASSERT_EQ(loader->updates().size(), 1u);
    EXPECT_EQ(loader->updates()[0].update.entity, "Beta");
}

TEST_F(EntityMemoryLoaderTests, ACorrectionDeletedBeforePublicationEmptiesTheLoader) {
    const auto c1 = Platform::UUID::random();
    store.mentions = {mention("Acme", C::organization, utc("2024-06-12T10:00:00Z"),
                              {claim("h", Kind::humanAssertion, "n", {}, std::vector{c1})})};
    store.corrections.emplace(c1, correction(c1, "one"));
    const auto loader = makeLoader();
    run(loader->reload());
    store.beforeCall = [&](const std::string& call) {
        if (call == "correction") {
            store.corrections.clear();
            ++store.revision.epoch;
        }
    };
    run(loader->select(EntityMemoryIdentity{"Acme", C::organization}));
    EXPECT_EQ(loader->listState(), State::changed);
    EXPECT_FALSE(loader->selection());
    EXPECT_TRUE(loader->updates().empty());
    EXPECT_EQ(loader->detailState(), State::idle);
}

TEST_F(EntityMemoryLoaderTests, OpenableSources) {
    const auto c1 = Platform::UUID::random();
    const auto c2 = Platform::UUID::random();
    const auto target = citation(Platform::UUID::random());
    store.mentions = {mention("Acme", C::organization, utc("2024-06-12T10:00:00Z"),
                              {claim("h", Kind::humanAssertion, "n", {}, std::vector{c1, c2})})};
    store.corrections.emplace(c1, correction(c1, "one", {target}));
    store.corrections.emplace(c2, correction(c2, "two", {target}));
    const auto loader = makeLoader();
    run(loader->reload());
    const auto noteClaim = claim("h", Kind::humanAssertion, "n", {}, std::vector{c1, c2});
    EXPECT_TRUE(loader->openableSources(noteClaim).empty()); // not loaded yet
    run(loader->select(EntityMemoryIdentity{"Acme", C::organization}));
    EXPECT_EQ(loader->openableSources(noteClaim), (std::vector{target, target}));

    const auto event = Platform::UUID::random();
    const auto a = citation(event, "q1");
    const auto b = citation(Platform::UUID::random());
    EXPECT_EQ(loader->openableSources(claim("r", Kind::reading, "t", {a, citation(event, "q2"), b})), (std::vector{a, b}));
}

TEST_F(EntityMemoryLoaderTests, AFailedReadKeepsWhatWasPublished) {
    addEntities(3);
    const auto loader = makeLoader(2);
    run(loader->reload());
    store.beforeCall = [](const std::string& call) {
        if (call == "entities") throw HourlyMemoryStoreError(HourlyMemoryStoreError::Case::database, 5);
    };
    run(loader->loadMore());
    EXPECT_EQ(loader->listState(), State::failed);
    EXPECT_EQ(loader->catalog().items().size(), 2u);
}

} // namespace
