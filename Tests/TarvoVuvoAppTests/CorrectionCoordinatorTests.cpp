#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Clock.hpp"
#include "Platform/Error.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/Task.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionCoordinator.hpp"
#include "TarvoVuvoApp/Host/MainQueueLatch.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreError.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"
#include "VazozerCoreTests/TemporaryFolder.hpp"

namespace {

using namespace TarvoVuvoApp;
using Citation = UnderstandingEngine::HourlyMemoryCitation;
using UnderstandingEngine::HourlyMemoryStore;
using UnderstandingEngine::LocalMemoryCorrection;
using UnderstandingEngine::LocalVazozerDetail;

Platform::UUID id(int n) {
    return *Platform::UUID::parse("00000000-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') +
                                  std::to_string(n));
}

Citation whole(int event) {
    return Citation{.eventID = id(event), .snapshotRecordID = id(event + 1000), .snapshotKey = "key", .bodyVersion = "v1"};
}

// The real hourly store, answered inline on the main queue; a latch set in `hold` keeps the next
// calls waiting until it opens.
class InlineStore final : public LocalCorrectionStoring {
public:
    explicit InlineStore(std::shared_ptr<HourlyMemoryStore> store) : store(std::move(store)) {}

    Platform::Task<Revision> humanCorrectionRevision() override {
        co_await waitIfHeld();
        co_return store->humanCorrectionRevision();
    }
    Platform::Task<std::vector<LocalMemoryCorrection>> humanCorrections(std::int64_t limit, std::int64_t offset) override {
        co_await waitIfHeld();
        ++pageReads;
        if (failPages) throw std::runtime_error("disk");
        co_return store->humanCorrections(std::nullopt, limit, offset);
    }
    Platform::Task<void> recordHumanCorrection(std::string text, std::vector<Citation> targets, Platform::Date createdAt,
                                               Revision expected) override {
        co_await waitIfHeld();
        if (moveRevisionBeforeWrite) store->markPendingHumanCorrection(Platform::UUID::random(), {id(999)});
        store->recordHumanCorrection(text, targets, createdAt, expected);
    }
    Platform::Task<void> replaceHumanCorrection(Platform::UUID correction, std::string text, Platform::Date createdAt,
                                                Revision expected) override {
        co_await waitIfHeld();
        store->replaceHumanCorrection(correction, text, createdAt, expected);
    }
    Platform::Task<void> deleteHumanCorrection(Platform::UUID correction, Revision expected) override {
        co_await waitIfHeld();
        store->deleteHumanCorrection(correction, expected);
    }

    std::shared_ptr<HourlyMemoryStore> store;
    std::shared_ptr<MainQueueLatch> hold;
    bool failPages = false;
    bool moveRevisionBeforeWrite = false;
    int pageReads = 0;

private:
    Platform::Task<void> waitIfHeld() {
        if (auto latch = hold) co_await latch->wait();
    }
};

// Activity index details the test sets; reading one may move the index generation.
class FakeSources final : public LocalCorrectionSources {
public:
    Platform::Task<std::optional<LocalVazozerDetail>> referenceDetail(Platform::UUID event, std::stop_token) override {
        reads.push_back(event);
        if (moveGenerationOnRead) generation = Platform::UUID::random();
        for (const auto& detail : details) {
            if (detail.entry.id == event) co_return detail;
        }
        co_return std::nullopt;
    }
    std::optional<Platform::UUID> indexGenerationID() const override { return generation; }

    std::vector<LocalVazozerDetail> details;
    std::optional<Platform::UUID> generation = id(77);
    bool moveGenerationOnRead = false;
    std::vector<Platform::UUID> reads;
};

LocalVazozerDetail detailOf(int event, std::vector<UnderstandingEngine::LocalVazozerBlock> blocks) {
    LocalVazozerDetail detail;
    detail.entry.id = id(event);
    detail.entry.snapshotRecordID = id(event + 1000);
    detail.entry.snapshotKey = "key";
    detail.entry.bodyVersion = "v1";
    UnderstandingEngine::LocalVazozerContent content;
    content.blocks = std::move(blocks);
    detail.content = std::move(content);
    return detail;
}

UnderstandingEngine::LocalVazozerBlock block(std::string text, VazozerCore::TextKind kind = VazozerCore::TextKind::reading) {
    UnderstandingEngine::LocalVazozerBlock value;
    value.text = std::move(text);
    value.kind = kind;
    return value;
}

class CorrectionCoordinatorTest : public ::testing::Test {
public:
    void SetUp() override {
        hourly = std::make_shared<HourlyMemoryStore>(folder.path() / "hourly" / "store.sqlite",
                                                     UnderstandingEngine::HourlyMemoryLimits::maximumArchiveBytes);
        store = std::make_shared<InlineStore>(hourly);
        sources->details = {detailOf(1, {block("Invoice 42 sent to Alice"), block("", VazozerCore::TextKind::editing)})};
        coordinator = LocalCorrectionCoordinator::make(
            queue, clock, store,
            [this]() -> Platform::Task<void> {
                ++pauses;
                if (auto latch = pauseHold) co_await latch->wait();
            },
            [this]() -> Platform::Task<void> {
                ++hourlyRefreshes;
                co_return;
            },
            LocalCorrectionCoordinator::sourceValidator(sources), [this] { ++answerInvalidations; },
            [this] { ++finishes; });
    }

    template <typename T>
    T run(Platform::Task<T> task) {
        return Platform::runToCompletion(queue, std::move(task));
    }

    // Starts `task` and runs the queue; the result lands in the returned slot once it finishes.
    std::shared_ptr<std::optional<bool>> start(Platform::Task<bool> task) {
        auto result = std::make_shared<std::optional<bool>>();
        auto holder = std::make_shared<Platform::Task<bool>>(std::move(task));
        Platform::spawn(queue, [result, holder](std::stop_token) -> Platform::Task<void> {
            result->emplace(co_await std::move(*holder));
        });
        queue.runUntilIdle();
        return result;
    }

    void recordDirectly(int count) {
        for (int n = 0; n < count; ++n) {
            hourly->recordHumanCorrection("Note " + std::to_string(n), {whole(1)},
                                          Platform::Date::fromSecondsSince1970(1'700'000'000 + n), std::nullopt);
        }
    }

    TemporaryFolder folder;
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    std::shared_ptr<HourlyMemoryStore> hourly;
    std::shared_ptr<InlineStore> store;
    std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>();
    std::shared_ptr<LocalCorrectionCoordinator> coordinator;
    std::shared_ptr<MainQueueLatch> pauseHold;
    int pauses = 0;
    int hourlyRefreshes = 0;
    int answerInvalidations = 0;
    int finishes = 0;
};

TEST_F(CorrectionCoordinatorTest, PagesThirtyAtATimeAndAppliesOnlyTheLastLoad) {
    recordDirectly(31);
    run(coordinator->refresh(0));
    EXPECT_EQ(coordinator->records().size(), 30u);
    EXPECT_TRUE(coordinator->hasOlder());
    EXPECT_EQ(coordinator->records().front().assertion.text, "Note 30"); // newest first

    run(coordinator->vuvoPage());
    EXPECT_EQ(coordinator->offset(), 30);
    ASSERT_EQ(coordinator->records().size(), 1u);
    EXPECT_EQ(coordinator->records().front().assertion.text, "Note 0");
    EXPECT_FALSE(coordinator->hasOlder());

    const auto reads = store->pageReads;
    run(coordinator->vuvoPage());
    EXPECT_EQ(store->pageReads, reads);
    EXPECT_EQ(coordinator->offset(), 30);

    // Two loads in flight: only the later one counts, even when the earlier one answers last.
    auto earlier = std::make_shared<MainQueueLatch>(queue);
    auto later = std::make_shared<MainQueueLatch>(queue);
    store->hold = earlier;
    Platform::spawn(queue, coordinator->refresh(0));
    queue.runUntilIdle();
    store->hold = later;
    Platform::spawn(queue, coordinator->refresh(0));
    queue.runUntilIdle();
    store->hold = nullptr;
    later->open();
    queue.runUntilIdle();
    EXPECT_EQ(coordinator->offset(), 0);
    run(coordinator->vuvoPage()); // a third load, answered at once
    EXPECT_EQ(coordinator->offset(), 30);
    earlier->open();
    queue.runUntilIdle();
    EXPECT_EQ(coordinator->offset(), 30);
    EXPECT_EQ(coordinator->records().size(), 1u);

    store->failPages = true;
    run(coordinator->refresh(0));
    EXPECT_EQ(coordinator->error(), LocalCorrectionCoordinator::loadFailure);
    EXPECT_EQ(coordinator->offset(), 30); // the previous page stays
    EXPECT_EQ(coordinator->records().size(), 1u);
}

TEST_F(CorrectionCoordinatorTest, SaveChecksTheTextAndStoresItAsTyped) {
    struct Case {
        std::string text;
        bool saved;
    };
    const std::vector<Case> cases = {
        {std::string(4'096, 'a'), true},
        {std::string(4'094, 'a') + "\xC3\xA9", true}, // 4,096 bytes ending in a two-byte letter
        {std::string(4'097, 'a'), false},
        {" \n\t ", false},
        {"", false},
    };
    for (const auto& c : cases) {
        clock.advance(1);
        const auto before = hourly->humanCorrectionRevision();
        const bool saved = run(coordinator->save(LocalCorrectionDraft::forClaim("Claim", {whole(1)}), c.text));
        EXPECT_EQ(saved, c.saved) << c.text.size();
        if (!c.saved) {
            EXPECT_EQ(coordinator->error(), LocalCorrectionCoordinator::invalidText);
            EXPECT_EQ(hourly->humanCorrectionRevision(), before);
        }
    }
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(finishes, 2);

    clock.advance(1);
    ASSERT_TRUE(run(coordinator->save(LocalCorrectionDraft::forClaim("Claim", {whole(1)}), "  Sent on Monday  \n")));
    EXPECT_FALSE(coordinator->error());
    EXPECT_EQ(coordinator->records().front().assertion.text, "  Sent on Monday  \n");
    EXPECT_EQ(hourlyRefreshes, 3);
    EXPECT_EQ(answerInvalidations, 3);

    // Editing replaces the stored correction; deleting removes it.
    const auto draft = LocalCorrectionDraft::editing(coordinator->records().front());
    EXPECT_EQ(draft.title, "Saved correction");
    clock.advance(1);
    ASSERT_TRUE(run(coordinator->save(draft, "Sent on Tuesday")));
    EXPECT_EQ(coordinator->records().front().assertion.text, "Sent on Tuesday");
    EXPECT_EQ(coordinator->records().size(), 3u);
    ASSERT_TRUE(run(coordinator->remove(coordinator->records().front().assertion.id)));
    EXPECT_EQ(coordinator->records().size(), 2u);
}

TEST_F(CorrectionCoordinatorTest, RefusesANewCorrectionBeyondOneHundredTwentyEight) {
    recordDirectly(127);
    ASSERT_TRUE(run(coordinator->save(LocalCorrectionDraft::forClaim("Claim", {whole(1)}), "The 128th")));
    EXPECT_EQ(hourly->humanCorrections(std::nullopt, 1, 127).size(), 1u);

    const auto before = hourly->humanCorrectionRevision();
    EXPECT_FALSE(run(coordinator->save(LocalCorrectionDraft::forClaim("Claim", {whole(1)}), "The 129th")));
    EXPECT_EQ(coordinator->error(), LocalCorrectionCoordinator::tooManyCorrections);
    EXPECT_EQ(hourly->humanCorrectionRevision(), before);
    EXPECT_TRUE(hourly->humanCorrections(std::nullopt, 1, 128).empty());
    EXPECT_FALSE(coordinator->isSaving());

    // At the cap, editing one keeps the count and is allowed.
    const auto stored = hourly->humanCorrections(std::nullopt, 1, 0).front();
    EXPECT_TRUE(run(coordinator->save(LocalCorrectionDraft::editing(stored), "Edited at the cap")));
    EXPECT_FALSE(coordinator->error());
}

TEST_F(CorrectionCoordinatorTest, SourceValidationAgainstTheIndex) {
    struct Case {
        const char* name;
        Citation citation;
        bool valid;
    };
    auto quoted = [](std::int64_t index, std::optional<std::string> quote) {
        auto citation = whole(1);
        citation.blockIndex = index;
        citation.quote = std::move(quote);
        return citation;
    };
    auto changed = whole(1);
    changed.bodyVersion = "v2";
    auto withoutKey = whole(1);
    withoutKey.snapshotKey.reset();
    auto quoteWithoutBlock = whole(1);
    quoteWithoutBlock.quote = "Invoice";
    const std::vector<Case> cases = {
        {"unchanged quote", quoted(0, "Invoice 42"), true},
        {"whole observation", whole(1), true},
        {"empty editing field", quoted(1, ""), true},
        {"changed body version", changed, false},
        {"snapshot key absent on one side", withoutKey, false},
        {"quote gone", quoted(0, "Invoice 43"), false},
        {"empty quote of a reading block", quoted(0, ""), false},
        {"block beyond the content", quoted(2, "x"), false},
        {"block without a quote", quoted(0, std::nullopt), false},
        {"quote without a block", quoteWithoutBlock, false},
        {"observation erased", whole(2), false},
    };
    const auto validate = LocalCorrectionCoordinator::sourceValidator(sources);
    for (const auto& c : cases) {
        bool valid = true;
        try {
            run(validate({whole(1), c.citation}, {}));
        } catch (const UnderstandingEngine::LocalMemoryRetrievalError& error) {
            EXPECT_EQ(error.kind(), UnderstandingEngine::LocalMemoryRetrievalError::Case::staleSource) << c.name;
            valid = false;
        }
        EXPECT_EQ(valid, c.valid) << c.name;
    }

    // One read per event, in order of first appearance.
    sources->reads.clear();
    sources->details.push_back(detailOf(3, {}));
    run(validate({whole(3), whole(1), whole(3)}, {}));
    EXPECT_EQ(sources->reads, (std::vector<Platform::UUID>{id(3), id(1)}));

    // The index generation moving during validation fails it, even with every source intact; an
    // empty list only compares the generation.
    sources->moveGenerationOnRead = true;
    EXPECT_THROW(run(validate({whole(1)}, {})), UnderstandingEngine::LocalMemoryRetrievalError);
    run(validate({}, {}));

    // Through a save: nothing written, the user told why.
    const auto before = hourly->humanCorrectionRevision();
    EXPECT_FALSE(run(coordinator->save(LocalCorrectionDraft::forClaim("Claim", {whole(1)}), "Note")));
    EXPECT_EQ(coordinator->error(), LocalCorrectionCoordinator::saveFailure);
    EXPECT_EQ(hourly->humanCorrectionRevision(), before);
    EXPECT_EQ(finishes, 1);
}

TEST_F(CorrectionCoordinatorTest, AWriteRefusedByTheStoreReportsAndReleasesTheHourlyWork) {
    store->moveRevisionBeforeWrite = true; // the store's corrections move between read and write
    EXPECT_FALSE(run(coordinator->save(LocalCorrectionDraft::forClaim("Claim", {whole(1)}), "Note")));
    EXPECT_EQ(coordinator->error(), LocalCorrectionCoordinator::saveFailure);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(hourlyRefreshes, 0);
    EXPECT_FALSE(coordinator->isSaving());
}

TEST_F(CorrectionCoordinatorTest, OneChangeAtATimeAndInvalidationDropsIt) {
    pauseHold = std::make_shared<MainQueueLatch>(queue);
    auto first = start(coordinator->save(LocalCorrectionDraft::forClaim("Claim", {whole(1)}), "First"));
    EXPECT_TRUE(coordinator->isSaving());
    EXPECT_FALSE(*first);

    // A second change is refused at once, without a message and without queueing.
    auto second = start(coordinator->save(LocalCorrectionDraft::forClaim("Claim", {whole(1)}), "Second"));
    ASSERT_TRUE(*second);
    EXPECT_FALSE(**second);
    EXPECT_FALSE(coordinator->error());
    EXPECT_EQ(pauses, 1);

    // Overtaken by an invalidation: false, no message, no write, no refresh, released.
    coordinator->invalidate();
    std::exchange(pauseHold, nullptr)->open();
    queue.runUntilIdle();
    ASSERT_TRUE(*first);
    EXPECT_FALSE(**first);
    EXPECT_FALSE(coordinator->error());
    EXPECT_EQ(hourlyRefreshes, 0);
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(hourly->humanCorrections(std::nullopt, 10, 0).empty());
    EXPECT_FALSE(coordinator->isSaving());
}

TEST_F(CorrectionCoordinatorTest, ClosingAdmissionWaitsForTheRunningChange) {
    bool closed = false;
    auto closeTask = [&]() {
        Platform::spawn(queue, [&closed, coordinator = coordinator](std::stop_token) -> Platform::Task<void> {
            co_await coordinator->closeAdmission();
            closed = true;
        });
        queue.runUntilIdle();
    };

    pauseHold = std::make_shared<MainQueueLatch>(queue);
    auto running = start(coordinator->save(LocalCorrectionDraft::forClaim("Claim", {whole(1)}), "Note"));
    closeTask();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(coordinator->isAdmissionClosed());
    std::exchange(pauseHold, nullptr)->open();
    queue.runUntilIdle();
    EXPECT_TRUE(closed);
    EXPECT_EQ(finishes, 1);
    ASSERT_TRUE(*running);
    EXPECT_FALSE(**running); // dropped by the invalidation that closing runs

    EXPECT_FALSE(run(coordinator->save(LocalCorrectionDraft::forClaim("Claim", {whole(1)}), "Later")));
    EXPECT_EQ(pauses, 1);

    closed = false;
    closeTask(); // nothing running: returns at once
    EXPECT_TRUE(closed);

    coordinator->setAdmissionClosed(false);
    EXPECT_TRUE(run(coordinator->save(LocalCorrectionDraft::forClaim("Claim", {whole(1)}), "Reopened")));
}

TEST_F(CorrectionCoordinatorTest, ImportOutcomeAndDrafts) {
    coordinator->legacyImportFinished(std::make_exception_ptr(Platform::Error("The archive is unreadable.")));
    EXPECT_EQ(coordinator->notice(), "An older correction remains saved, but its sources could not be verified: "
                                     "The archive is unreadable. Verification will be retried.");
    coordinator->invalidate();
    EXPECT_TRUE(coordinator->notice());
    coordinator->legacyImportFinished(nullptr);
    EXPECT_FALSE(coordinator->notice());

    UnderstandingEngine::LocalVazozerEntry entry;
    entry.id = id(5);
    entry.snapshotKey = "key";
    entry.bodyVersion = "v3";
    entry.app = "Mail";
    const auto draft = LocalCorrectionDraft::forObservation(entry);
    EXPECT_EQ(draft.title, "Mail");
    ASSERT_EQ(draft.targets.size(), 1u);
    EXPECT_EQ(draft.targets[0].bodyVersion, "v3");
    EXPECT_FALSE(draft.targets[0].blockIndex);
    EXPECT_FALSE(draft.targets[0].quote);
    entry.app.reset();
    EXPECT_EQ(LocalCorrectionDraft::forObservation(entry).title, "Observation");
    EXPECT_NE(LocalCorrectionDraft::forObservation(entry).id, draft.id);

    // Without a store nothing loads and no change runs.
    auto bare = LocalCorrectionCoordinator::make(
        queue, clock, nullptr, []() -> Platform::Task<void> { co_return; }, []() -> Platform::Task<void> { co_return; },
        LocalCorrectionCoordinator::sourceValidator(sources), [] {}, [] {});
    run(bare->refresh(0));
    EXPECT_FALSE(run(bare->save(LocalCorrectionDraft::forClaim("Claim", {whole(1)}), "Note")));
    EXPECT_FALSE(bare->error());
}

} // namespace

#include "TarvoVuvoApp/Corrections/LocalCorrectionTexts.hpp"

namespace {

TEST(CorrectionViewTextsTest, EditorModesLabelsAndPaging) {
    using namespace TarvoVuvoApp;
    LocalCorrectionDraft fresh = LocalCorrectionDraft::forClaim("Sent the invoice", {whole(1)});
    const auto newTexts = LocalCorrectionEditorTexts::of(fresh);
    EXPECT_EQ(newTexts.heading, "Correct my memory");
    EXPECT_EQ(newTexts.contextCaption, "Correction context");
    EXPECT_EQ(newTexts.noteLabel, "My note");
    EXPECT_EQ(newTexts.sourcesLabel, "1 source frozen at its exact version");
    fresh.replacingID = id(9);
    fresh.targets = {whole(1), whole(2), whole(3)};
    const auto editTexts = LocalCorrectionEditorTexts::of(fresh);
    EXPECT_EQ(editTexts.heading, "Edit my correction");
    EXPECT_EQ(editTexts.contextCaption, "Saved human note");
    EXPECT_EQ(editTexts.noteLabel, "My note, current text");
    EXPECT_EQ(editTexts.sourcesLabel, "3 sources frozen at their exact version");
    EXPECT_EQ(LocalCorrectionLabels::sources(0), "0 sources frozen at their exact version");

    const std::vector<std::tuple<std::string, bool, bool>> saves = {
        {" \n\t", false, false}, {"", false, false}, {" x ", false, true}, {"x", true, false}};
    for (const auto& [text, saving, enabled] : saves) {
        EXPECT_EQ(LocalCorrectionEditorTexts::canSave(text, saving), enabled) << text;
    }

    const std::vector<std::tuple<std::int64_t, bool, std::int64_t>> pages = {{0, false, 0}, {20, true, 0}, {45, true, 15}};
    for (const auto& [offset, shows, newer] : pages) {
        EXPECT_EQ(LocalCorrectionsListTexts::showsNewer(offset), shows) << offset;
        EXPECT_EQ(LocalCorrectionsListTexts::newerOffset(offset), newer) << offset;
    }
    EXPECT_EQ(LocalCorrectionsListTexts::sourceButton(0), "Source 1");
}

} // namespace
