// The observer host's questions: built over the storage folder beside the hourly chronicles,
// erased by an owner clear, made stale by a saved correction, and closed at quit.

#include "HostTestSupport.hpp"

#include <thread>

#include "Platform/Error.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionCoordinator.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"
#include "Platform/InMemoryKeychain.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityQuestionEngine.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorker.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionContext.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionCoordinator.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionHistoryFile.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionSearchPolicy.hpp"
#include "UnderstandingEngine/LocalVazozerIndexError.hpp"

namespace HostTesting {
namespace {

using TarvoVuvoApp::LocalCorrectionDraft;
using TarvoVuvoApp::LocalQuestionCoordinator;
using TarvoVuvoApp::LocalQuestionRecord;

class HostQuestionsTest : public HostTest {
protected:
    fs::path questionsFolder() const { return observations() / TarvoVuvoApp::LocalQuestionHistoryFile::folderName; }
    fs::path historyFile() const { return questionsFolder() / TarvoVuvoApp::LocalQuestionHistoryFile::fileName; }

    // A host whose storage folder already holds one answered question.
    std::shared_ptr<ObserverHost> hostWithHistory(ObserverHostConfiguration value) {
        makeHost();
        releaseHosts();
        LocalQuestionRecord record;
        record.id = Platform::UUID::random();
        record.askedAt = clock.now();
        record.question = "When is the delivery?";
        record.conversationID = std::string(LocalQuestionCoordinator::generalConversationID);
        std::vector<LocalQuestionRecord> records{record};
        std::int64_t omitted = 0;
        TarvoVuvoApp::LocalQuestionHistoryFile::save(questionsFolder(), records, omitted);
        auto host = makeHost(std::move(value));
        queue.runUntilIdle();
        return host;
    }
    std::shared_ptr<ObserverHost> hostWithHistory() { return hostWithHistory(configuration()); }

    std::shared_ptr<Platform::InMemoryKeychain> keychain = std::make_shared<Platform::InMemoryKeychain>();

    // Runs `task` to its end while the activity index answers from its worker thread.
    void finish(Platform::Task<void> task) {
        const auto handle = Platform::spawn(queue, std::move(task));
        for (int step = 0; step < 100'000 && !handle.isDone(); ++step) {
            queue.advance(TarvoVuvoApp::LocalActivityCoordinator::pollInterval);
            std::this_thread::yield();
        }
        ASSERT_TRUE(handle.isDone());
        if (handle.exception()) std::rethrow_exception(handle.exception());
    }

    // The activity index keeps its key in memory and answers questions.
    ObserverHostConfiguration indexedConfiguration() {
        auto value = configuration();
        value.makeActivityWorker = [keychain = keychain](const fs::path& journal, const fs::path& generation) {
            return std::make_shared<TarvoVuvoApp::LocalActivityWorker>(
                journal, generation, 64, keychain, std::make_shared<TarvoVuvoApp::LocalActivityQuestionEngine>());
        };
        return value;
    }

    // Captures one observation and lets the activity index take it, on its worker thread, until
    // it publishes a commit.
    void indexOnce(const std::shared_ptr<ObserverHost>& host) {
        complete(host->session()->start(false));
        readOnce(host);
        const auto& activity = host->activityCoordinator();
        for (int step = 0; step < 100'000 && !activity->lastIndexCommit(); ++step) {
            queue.advance(TarvoVuvoApp::LocalActivityCoordinator::pollInterval);
            std::this_thread::yield();
        }
    }
};

TEST_F(HostQuestionsTest, TheHostBuildsTheQuestionsOverItsStorageFolder) {
    {
        // A pipeline that brings its own questions member keeps it.
        ObserverHostPipeline pipeline;
        pipeline.questions = std::make_shared<ScriptedQuestions>(script);
        const auto scripted = makeHost(configuration(), pipeline);
        EXPECT_FALSE(scripted->questions());
        EXPECT_EQ(scripted->pipeline().questions, pipeline.questions);
        releaseHosts();
    }

    const auto host = hostWithHistory();
    const auto& questions = host->questions();
    ASSERT_TRUE(questions);
    ASSERT_TRUE(host->questionContext());
    ASSERT_TRUE(host->pipeline().questions);
    EXPECT_EQ(questions->folder(), questionsFolder());
    ASSERT_EQ(questions->questions().size(), 1u);
    EXPECT_EQ(questions->notice(), LocalQuestionCoordinator::historyLoaded);
    EXPECT_FALSE(questions->isAdmissionClosed());
}

TEST_F(HostQuestionsTest, AnOwnerClearErasesTheSavedQuestionsOrKeepsTheHistoryWhenItCannot) {
    struct Case {
        const char* name;
        unsigned folderMode;
        VazozerCommandOutcome outcome;
        bool historyKept;
    };
    const Case cases[] = {
        {"erased", 0700, VazozerCommandOutcome::applied(), false},
        // A questions folder open to others is not one the host erases through.
        {"unsafe folder", 0755, VazozerCommandOutcome::refused("questions_purge_failed"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(support());
        const auto host = hostWithHistory();
        const auto& questions = host->questions();
        fs::permissions(questionsFolder(), static_cast<fs::perms>(c.folderMode));
        const auto revision = questions->contentRevision();

        EXPECT_EQ(complete(host->requestClear()), c.outcome);
        EXPECT_EQ(fs::exists(historyFile()), c.historyKept);
        EXPECT_EQ(questions->questions().size(), c.historyKept ? 1u : 0u);
        // Every way through cancels what ran and marks the answers' content as changed.
        EXPECT_GT(questions->contentRevision(), revision);
        // A clear never closes the questions for good.
        EXPECT_FALSE(questions->isAdmissionClosed());
        releaseHosts();
    }
}

TEST_F(HostQuestionsTest, ASavedCorrectionMakesEveryAnswerStale) {
    auto value = configuration();
    value.correctionValidator = [](std::vector<UnderstandingEngine::HourlyMemoryCitation>,
                                   std::stop_token) -> Platform::Task<void> { co_return; };
    const auto host = hostWithHistory(std::move(value));
    const auto& questions = host->questions();
    const auto revision = questions->contentRevision();

    UnderstandingEngine::HourlyMemoryCitation citation;
    citation.eventID = Platform::UUID::random();
    ASSERT_TRUE(complete(host->corrections()->save(LocalCorrectionDraft::forClaim("Delivery on Monday", {citation}),
                                                   "Delivery on Tuesday")));
    EXPECT_TRUE(questions->questions().empty());
    EXPECT_FALSE(fs::exists(historyFile()));
    EXPECT_EQ(questions->notice(), LocalQuestionCoordinator::sourcesChanged);
    EXPECT_GT(questions->contentRevision(), revision);
}

TEST_F(HostQuestionsTest, AHistoryClearDropsThePacketBeingPrepared) {
    const auto host = makeHost();
    queue.runUntilIdle();
    const auto context = host->questionContext();
    ASSERT_TRUE(context);
    const auto policy = TarvoVuvoApp::LocalQuestionSearchPolicy::standard();

    for (const bool clearing : {false, true}) {
        SCOPED_TRACE(clearing ? "history cleared meanwhile" : "undisturbed");
        std::exception_ptr failure;
        auto task = Platform::spawn(queue, [&](std::stop_token) -> Platform::Task<void> {
            try {
                (void)co_await context->prepare("What was I reading?", clock.now(),
                                                TarvoVuvoApp::LocalQuestionSearchLevel::compact, policy.compact, std::nullopt);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        // Posted after the task's start: the preparation is waiting for its first store read.
        if (clearing) queue.post([&] { host->session()->historyClearWillBegin(); });
        queue.runUntilIdle();
        ASSERT_TRUE(task.isDone());
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::CancellationError&) {
            EXPECT_TRUE(clearing);
        } catch (const UnderstandingEngine::LocalVazozerIndexError&) {
            // Without a pass of the activity index there is nothing to search yet.
            EXPECT_FALSE(clearing);
        }
    }
}

TEST_F(HostQuestionsTest, TheIndexGoingAwayMakesTheAnswersStaleUnlessItIsRetiredForQuit) {
    for (const bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "retired for quit" : "retired");
        fs::remove_all(support());
        const auto host = hostWithHistory(indexedConfiguration());
        const auto questions = host->questions();
        indexOnce(host);
        ASSERT_TRUE(host->activityCoordinator()->lastIndexCommit()) << host->activityCoordinator()->error().value_or("");
        // The first generation seen changes nothing.
        ASSERT_EQ(questions->questions().size(), 1u);

        finish(quitting ? host->stop() : host->activityCoordinator()->retire({}));
        EXPECT_FALSE(host->activityCoordinator()->lastIndexCommit());
        EXPECT_EQ(questions->questions().size(), quitting ? 1u : 0u);
        EXPECT_EQ(fs::exists(historyFile()), quitting);
        if (!quitting) EXPECT_EQ(questions->notice(), LocalQuestionCoordinator::sourcesChanged);
        releaseHosts();
    }
}

TEST_F(HostQuestionsTest, AQuestionIsSearchedThroughTheHostsStoresAndKept) {
    auto value = indexedConfiguration();
    int clients = 0;
    value.makeQuestionClient = [&clients](std::shared_ptr<TarvoVuvoApp::LocalQuestionRequestBudget>)
        -> std::shared_ptr<UnderstandingEngine::UnderstandingModelClient> {
        ++clients;
        throw std::runtime_error("no model in this test");
    };
    const auto host = hostWithHistory(std::move(value));
    const auto questions = host->questions();
    indexOnce(host);
    ASSERT_TRUE(host->activityCoordinator()->lastIndexCommit());

    finish(questions->ask("When is the delivery planned?", {}));
    ASSERT_EQ(questions->questions().size(), 2u);
    const auto& record = questions->questions().front();
    EXPECT_EQ(record.question, "When is the delivery planned?");
    EXPECT_EQ(record.errorCode, std::nullopt);
    EXPECT_EQ(record.stopReason, std::string("no_sources"));
    EXPECT_EQ(clients, 0);
    EXPECT_FALSE(questions->isAsking());
}

TEST_F(HostQuestionsTest, QuitClosesTheQuestionsAndKeepsTheirHistory) {
    const auto host = hostWithHistory();
    const auto questions = host->questions();
    complete(host->stop());
    EXPECT_TRUE(questions->isAdmissionClosed());
    EXPECT_TRUE(fs::exists(historyFile()));
    ASSERT_EQ(questions->questions().size(), 1u);

    // Nothing more is admitted.
    complete(questions->ask("Where was I?", {}));
    EXPECT_FALSE(questions->isAsking());
    EXPECT_EQ(questions->questions().size(), 1u);
    EXPECT_FALSE(questions->error());
}

} // namespace
} // namespace HostTesting
