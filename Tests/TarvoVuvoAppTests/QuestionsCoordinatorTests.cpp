#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/JSON.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionCoordinator.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionHistoryFile.hpp"
#include "UnderstandingEngine/OpenAIUnderstandingClient.hpp"
#include "UnderstandingEngineTests/LocalMemoryRetrievalFixtures.hpp"

using namespace TarvoVuvoApp;
using namespace UnderstandingEngine;
namespace fs = std::filesystem;
using LocalMemoryFixtures::entry;
using LocalMemoryFixtures::window;
using State = LocalQuestionAdmission::State;

namespace {

class AccountRefusal : public std::runtime_error, public ModelSpendAdmissionRefusal {
public:
    AccountRefusal() : std::runtime_error("account refused") {}
};

// The account's spend gate: admits or refuses, records settlements. Called from the model thread.
class FakeAccountGate final : public ModelSpendAdmissionGate {
public:
    ModelSpendGateDecision admitSpend(const Platform::UUID&, double) override {
        std::lock_guard guard(mutex);
        if (refuseFrom > 0 && ++admissions >= refuseFrom) throw AccountRefusal();
        return {true};
    }
    void settleSpend(const Platform::UUID&, std::optional<double>) override {}

    std::mutex mutex;
    int refuseFrom = 0; // the admission (1-based) from which the account refuses
    int admissions = 0;
};

// The model provider behind the managed relay: one scripted answer per call, in order.
struct FakeModelServer {
    struct Reply {
        std::string answer;
        double advanceClock = 0; // virtual seconds the call takes
    };
    std::atomic<bool> started{false};
    std::shared_future<void> release; // when valid, each call waits for it
    std::mutex mutex;
    std::deque<Reply> replies;
    int calls = 0;
    Platform::ManualClock* clock = nullptr;

    UnderstandingManagedSender sender() {
        return [this](const std::string&, std::size_t, std::stop_token) {
            Reply reply;
            {
                std::lock_guard guard(mutex);
                ++calls;
                if (replies.empty()) return UnderstandingTransportReply{500, "{}"};
                reply = replies.front();
                replies.pop_front();
            }
            started = true;
            if (release.valid()) release.wait();
            if (reply.advanceClock > 0) clock->advance(reply.advanceClock);
            Platform::JSON::Value item = {
                {"type", "message"}, {"role", "assistant"}, {"status", "completed"},
                {"content", Platform::JSON::Value::array({{{"type", "output_text"}, {"text", reply.answer}}})}};
            const std::string body = R"({"model":"gpt-5.6-luna","status":"completed","usage":{"input_tokens":1000,"output_tokens":200},"output":[)" +
                                     Platform::JSON::write(item) + "]}";
            return UnderstandingTransportReply{200, body};
        };
    }
};

// A complete answer citing `alias`.
std::string answer(const char* alias) {
    return std::string(R"({"answered":true,"statements":[{"text":"Delivery is on 12 March.","claimAliases":[")") + alias +
           R"("]}],"missing":null,"sufficiency":"complete"})";
}
// An answer that says it answers but needs more evidence.
std::string partial(const char* alias) {
    return std::string(R"({"answered":true,"statements":[{"text":"Delivery is in March.","claimAliases":[")") + alias +
           R"("]}],"missing":"the exact day","sufficiency":"needs_more_evidence"})";
}
const std::string unanswered = R"({"answered":false,"statements":[],"missing":"the delivery date","sufficiency":"needs_more_evidence"})";

LocalMemoryQuestionSource source(const char* alias, int event, std::string text) {
    LocalMemoryQuestionSource result;
    result.alias = alias;
    result.kind = LocalMemoryQuestionSource::Kind::sourceBlock;
    result.nature = "reading";
    result.text = text;
    result.visits = {{entry(event, "2025-03-04T08:15:00Z"), window()}};
    result.visits[0].entry.title = "Delivery plan";
    UnderstandingEngine::HourlyMemoryCitation citation;
    citation.eventID = LocalMemoryFixtures::uuid(event);
    citation.snapshotKey = "K1";
    citation.blockIndex = 0;
    citation.quote = std::move(text);
    result.citations = {citation};
    return result;
}

struct Fixture {
    Platform::ManualClock clock{Platform::Date::parseISO8601("2025-03-04T10:00:00Z").value()};
    Platform::ManualMainQueue queue{clock};
    Platform::ThreadPoolBackground background{queue, 1};
    fs::path root = fs::temp_directory_path() / ("question-coordinator-" + Platform::UUID::random().lowercased());
    std::shared_ptr<FakeAccountGate> account = std::make_shared<FakeAccountGate>();
    FakeModelServer server;
    std::map<LocalQuestionSearchLevel, std::vector<LocalMemoryQuestionSource>> sources;
    std::map<LocalQuestionSearchLevel, LocalMemorySelectionCoverage> coverage;
    std::vector<LocalQuestionSearchLevel> prepared;
    bool revalidationFails = false;
    std::shared_ptr<LocalQuestionCoordinator> coordinator;

    Fixture() {
        fs::create_directories(root);
        server.clock = &clock;
        coordinator = make();
    }
    ~Fixture() {
        coordinator.reset();
        fs::remove_all(root);
    }

    std::shared_ptr<LocalQuestionCoordinator> make(LocalQuestionSearchPolicy policy = LocalQuestionSearchPolicy::standard()) {
        LocalQuestionCoordinator::Services services;
        services.packetProvider = [this](std::string text, Platform::Date date, LocalQuestionSearchLevel level,
                                         LocalMemoryRetrievalLimits,
                                         std::optional<LocalQuestionEvidenceScope>) -> Platform::Task<LocalMemoryQuestionPacket> {
            prepared.push_back(level);
            auto packet = LocalMemoryFixtures::packet(sources[level]);
            packet.question = text;
            packet.asOf = date;
            packet.coverage = coverage[level];
            co_return packet;
        };
        services.revalidate = [this](LocalMemoryQuestionPacket) -> Platform::Task<void> {
            if (revalidationFails) throw LocalMemoryRetrievalError(LocalMemoryRetrievalError::Case::staleSource);
            co_return;
        };
        services.makeClient = [this](std::shared_ptr<LocalQuestionRequestBudget> budget)
            -> Platform::Task<std::shared_ptr<UnderstandingModelClient>> {
            co_return std::make_shared<OpenAIUnderstandingClient>(server.sender(), "gpt-5.6-luna", "low", 2'000,
                                                                  budget->admissionGate(account));
        };
        services.now = [this] { return clock.now(); };
        services.uptime = [this] { return clock.monotonicSeconds(); };
        services.interfaceLanguage = [] { return std::string("en"); };
        return LocalQuestionCoordinator::make(queue, background, root, std::move(services), std::move(policy));
    }

    // Runs `ask` to its end on the manual queue; the model calls run on the worker thread.
    void ask(std::string question, std::optional<std::string> conversationID = std::nullopt) {
        auto task = Platform::spawn(queue, [this, question, conversationID](std::stop_token) -> Platform::Task<void> {
            co_await coordinator->ask(question, {}, conversationID);
        });
        drain(task);
    }
    void drain(const Platform::TaskHandle& task) {
        while (!task.isDone()) {
            queue.runUntilIdle();
            if (!task.isDone()) std::this_thread::yield();
        }
        if (task.exception()) std::rethrow_exception(task.exception());
    }

    std::vector<std::string> auditLines() const {
        std::ifstream stream(root / ".local-questions" / "audit.jsonl");
        std::vector<std::string> lines;
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }
};

const LocalQuestionSearchLevel compact = LocalQuestionSearchLevel::compact;
const LocalQuestionSearchLevel expanded = LocalQuestionSearchLevel::expanded;

} // namespace

TEST(QuestionsCoordinator, CompactAnswerIsRecordedSavedAndAudited) {
    Fixture f;
    f.sources[compact] = {source("a1", 1, "Delivery planned for 12 March")};
    f.server.replies.push_back({answer("a1")});
    f.ask("  When is the delivery planned?  ");

    ASSERT_EQ(f.coordinator->questions().size(), 1u);
    const auto& record = f.coordinator->questions()[0];
    EXPECT_EQ(record.question, "When is the delivery planned?");
    EXPECT_EQ(record.stopReason, "answered");
    EXPECT_FALSE(record.errorCode);
    EXPECT_EQ(record.shownLevel, 1);
    EXPECT_EQ(record.answered, true);
    ASSERT_EQ(record.statements.size(), 1u);
    EXPECT_EQ(record.statements[0].aliases, std::vector<std::string>{"a1"});
    ASSERT_EQ(record.sources.size(), 1u);
    EXPECT_EQ(record.sources[0].title, "Delivery plan");
    ASSERT_TRUE(record.admissions);
    ASSERT_EQ(record.admissions->size(), 1u);
    EXPECT_EQ((*record.admissions)[0].state, State::admitted);
    EXPECT_TRUE((*record.admissions)[0].settledMicros);
    EXPECT_EQ(record.gateConsulted, true);
    EXPECT_EQ(record.sentCallCount(), 1);
    EXPECT_EQ(record.attempts.size(), 1u);
    EXPECT_FALSE(f.coordinator->isAsking());
    EXPECT_EQ(f.prepared, std::vector<LocalQuestionSearchLevel>{compact});

    // Every change of the admission or the attempt is one full snapshot line.
    const auto lines = f.auditLines();
    ASSERT_GE(lines.size(), 3u);
    const auto last = Platform::JSON::parse(lines.back());
    EXPECT_EQ(last["requestID"], record.id.uuidString());
    EXPECT_EQ(last["admissions"][0]["state"], "admitted");
    EXPECT_EQ(last["attempts"][0]["state"], "accepted");

    // A new coordinator reads the saved record back.
    const auto reopened = f.make();
    ASSERT_EQ(reopened->questions().size(), 1u);
    EXPECT_EQ(reopened->questions()[0].id, record.id);
    EXPECT_EQ(reopened->notice(), LocalQuestionCoordinator::historyLoaded);
}

TEST(QuestionsCoordinator, StopReasonsAndShownLevelByPath) {
    LocalMemorySelectionCoverage omitted;
    omitted.omittedSources = 2;
    struct Case {
        const char* name;
        std::vector<LocalMemoryQuestionSource> compactSources;
        LocalMemorySelectionCoverage compactCoverage;
        std::vector<LocalMemoryQuestionSource> expandedSources;
        std::vector<std::string> replies;
        const char* stop;
        std::optional<std::int64_t> shownLevel;
        int calls;
    };
    const auto a1 = source("a1", 1, "Delivery planned");
    const auto a2 = source("a2", 2, "Delivery moved to 12 March");
    const std::vector<Case> cases = {
        {"insufficient, no motive", {a1}, {}, {}, {partial("a1")}, "partial", 1, 1},
        {"insufficient, expanded brings new evidence", {a1}, omitted, {a1, a2},
         {unanswered, answer("a2")}, "answered", 2, 2},
        {"insufficient, expanded brings nothing new", {a1}, omitted, {a1}, {unanswered},
         "no_new_evidence", 1, 1},
        {"compact answered, expanded not", {a1}, omitted, {a1, a2},
         {partial("a1"), unanswered}, "partial", 1, 2},
        {"expanded call fails", {a1}, omitted, {a1, a2}, {unanswered}, "expanded_failed", 1, 2},
        {"nothing found", {}, {}, {}, {}, "no_sources", 1, 0},
        {"nothing compact, expanded finds", {}, omitted, {a2}, {answer("a2")}, "answered", 2, 1},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.sources[compact] = c.compactSources;
        f.coverage[compact] = c.compactCoverage;
        f.sources[expanded] = c.expandedSources;
        for (const auto& reply : c.replies) f.server.replies.push_back({reply});
        f.ask("When is the delivery planned?");
        ASSERT_EQ(f.coordinator->questions().size(), 1u) << c.name;
        const auto& record = f.coordinator->questions()[0];
        EXPECT_EQ(record.stopReason, c.stop) << c.name;
        EXPECT_FALSE(record.errorCode) << c.name;
        EXPECT_EQ(record.shownLevel, c.shownLevel) << c.name;
        EXPECT_EQ(f.server.calls, c.calls) << c.name;
    }
}

TEST(QuestionsCoordinator, FailureCodes) {
    // The account refuses the first call.
    {
        Fixture f;
        f.sources[compact] = {source("a1", 1, "Delivery planned")};
        f.account->refuseFrom = 1;
        f.ask("When is the delivery planned?");
        const auto& record = f.coordinator->questions().at(0);
        EXPECT_EQ(record.errorCode, "budget_or_admission");
        EXPECT_EQ(record.stopReason, "budget_or_admission");
        EXPECT_FALSE(record.shownLevel);
        ASSERT_EQ(record.admissions->size(), 1u);
        EXPECT_EQ((*record.admissions)[0].state, State::refusedByGate);
        EXPECT_DOUBLE_EQ(record.accountedCostUSD(), 0);
        EXPECT_GT(record.unconfirmedProvisionUSD(), 0);
        EXPECT_EQ(f.server.calls, 0);
    }
    // The account refuses the expanded call: the compact answer is kept with "budget".
    {
        Fixture f;
        f.sources[compact] = {source("a1", 1, "Delivery planned")};
        f.coverage[compact].candidateLimitReached = true;
        f.sources[expanded] = {source("a1", 1, "Delivery planned"), source("a2", 2, "Moved")};
        f.server.replies.push_back({unanswered});
        f.account->refuseFrom = 2;
        f.ask("When is the delivery planned?");
        const auto& record = f.coordinator->questions().at(0);
        EXPECT_EQ(record.stopReason, "budget");
        EXPECT_FALSE(record.errorCode);
        EXPECT_EQ(record.shownLevel, 1);
        ASSERT_EQ(record.levels->size(), 2u);
        EXPECT_TRUE((*record.levels)[0].sent);
        EXPECT_TRUE((*record.levels)[1].requested);
        EXPECT_FALSE((*record.levels)[1].sent);
    }
    // The sources changed before the answer was accepted.
    {
        Fixture f;
        f.sources[compact] = {source("a1", 1, "Delivery planned")};
        f.revalidationFails = true;
        f.ask("When is the delivery planned?");
        EXPECT_EQ(f.coordinator->questions().at(0).errorCode, "sources_unavailable");
    }
    // The model server fails.
    {
        Fixture f;
        f.sources[compact] = {source("a1", 1, "Delivery planned")};
        f.ask("When is the delivery planned?");
        EXPECT_EQ(f.coordinator->questions().at(0).errorCode, "request_failed");
    }
    // The deadline passes (in virtual time) while the compact call is out.
    {
        Fixture f;
        f.sources[compact] = {source("a1", 1, "Delivery planned")};
        f.server.replies.push_back({answer("a1"), 61});
        f.ask("When is the delivery planned?");
        const auto& record = f.coordinator->questions().at(0);
        EXPECT_EQ(record.errorCode, "deadline");
        EXPECT_EQ(record.stopReason, "deadline");
        EXPECT_FALSE(record.answered);
        EXPECT_TRUE(record.statements.empty());
        EXPECT_TRUE(record.coverage);
        EXPECT_EQ(record.attempts.size(), 1u);
    }
}

TEST(QuestionsCoordinator, InvalidPolicyMakesNoRecordAndNoAuditLine) {
    Fixture f;
    auto policy = LocalQuestionSearchPolicy::standard();
    policy.questionCapUSD = 0;
    f.coordinator = f.make(policy);
    f.sources[compact] = {source("a1", 1, "Delivery planned")};
    f.ask("When is the delivery planned?");
    EXPECT_TRUE(f.coordinator->questions().empty());
    EXPECT_EQ(f.coordinator->error(), LocalQuestionCoordinator::invalidPolicy);
    EXPECT_FALSE(f.coordinator->isAsking());
    EXPECT_TRUE(f.auditLines().empty());
}

TEST(QuestionsCoordinator, AskRefusals) {
    struct Case {
        const char* name;
        std::string question;
        std::optional<std::string> conversationID;
        std::optional<std::string> error;
    };
    std::string manyTerms;
    for (int index = 0; index < 33; ++index) manyTerms += "word" + std::string(1, static_cast<char>('a' + index % 26)) +
                                                        std::string(1, static_cast<char>('a' + index / 26)) + " ";
    const std::vector<Case> cases = {
        {"blank", "  \n ", std::nullopt, std::nullopt},
        {"4,097 bytes", std::string(4'097, 'x'), std::nullopt, LocalQuestionCoordinator::questionTooLong},
        {"33 search terms", manyTerms, std::nullopt, LocalQuestionCoordinator::questionTooLong},
        {"blank conversation id", "Where?", std::string("   "), LocalQuestionCoordinator::invalidContext},
        {"129-byte conversation id", "Where?", std::string(129, 'c'), LocalQuestionCoordinator::invalidContext},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.ask(c.question, c.conversationID);
        EXPECT_EQ(f.coordinator->error(), c.error) << c.name;
        EXPECT_TRUE(f.prepared.empty()) << c.name;
        EXPECT_TRUE(f.coordinator->questions().empty()) << c.name;
    }
}

TEST(QuestionsCoordinator, ClearDuringARunDropsItsResult) {
    Fixture f;
    f.sources[compact] = {source("a1", 1, "Delivery planned")};
    f.server.replies.push_back({answer("a1")});
    auto task = Platform::spawn(f.queue, [&f](std::stop_token) -> Platform::Task<void> {
        co_await f.coordinator->ask("When is the delivery planned?", {});
    });
    f.queue.runUntilIdle();
    EXPECT_TRUE(f.coordinator->isAsking());
    f.coordinator->clear();
    EXPECT_EQ(f.coordinator->notice(), LocalQuestionCoordinator::clearedWhileAsking);
    f.drain(task);
    EXPECT_TRUE(f.coordinator->questions().empty());
    EXPECT_FALSE(f.coordinator->isAsking());
    EXPECT_FALSE(fs::exists(f.root / ".local-questions" / "history.json"));
}

TEST(QuestionsCoordinator, MeetingChangeRemovesItsConversationAndCloseRefusesLaterQuestions) {
    Fixture f;
    const auto meetingID = LocalMemoryFixtures::uuid(900);
    auto meetingSource = source("m1", 3, "We ship on Friday");
    meetingSource.kind = LocalMemoryQuestionSource::Kind::meetingPassage;
    meetingSource.meeting = UnderstandingEngine::VelnorMeetingSource{meetingID, "rev", "Weekly", {}, {}, "t1", "mic", "Ana", {}, 0, 1, {}};
    f.sources[compact] = {meetingSource};
    f.server.replies.push_back({answer("m1")});
    f.ask("When do we ship?", std::string("tarvo-general-v1"));
    f.sources[compact] = {source("a1", 1, "Delivery planned")};
    f.server.replies.push_back({answer("a1")});
    f.ask("And the delivery?", std::string("tarvo-general-v1"));
    f.server.replies.push_back({answer("a1")});
    f.ask("When is the delivery planned?");
    ASSERT_EQ(f.coordinator->questions().size(), 3u);
    EXPECT_EQ(f.coordinator->questions()[2].sources.at(0).title, "Weekly");

    f.coordinator->meetingSourcesDidChange(meetingID);
    ASSERT_EQ(f.coordinator->questions().size(), 1u);
    EXPECT_EQ(f.coordinator->questions()[0].question, "When is the delivery planned?");
    EXPECT_EQ(f.coordinator->notice(), LocalQuestionCoordinator::meetingChanged);

    auto close = Platform::spawn(f.queue, [&f](std::stop_token) -> Platform::Task<void> { co_await f.coordinator->closeAdmission(); });
    f.drain(close);
    EXPECT_TRUE(f.coordinator->isAdmissionClosed());
    f.ask("When is the delivery planned?");
    EXPECT_EQ(f.coordinator->questions().size(), 1u);
    EXPECT_THROW(f.coordinator->meetingSourcesDidChange(meetingID), LocalMemoryRetrievalError);
}

TEST(QuestionsCoordinator, DeadlineWatcherAbandonsTheCallInFlight) {
    Fixture f;
    f.sources[compact] = {source("a1", 1, "Delivery planned")};
    f.server.replies.push_back({answer("a1")});
    std::promise<void> release;
    f.server.release = release.get_future().share();
    auto task = Platform::spawn(f.queue, [&f](std::stop_token) -> Platform::Task<void> {
        co_await f.coordinator->ask("When is the delivery planned?", {});
    });
    while (!f.server.started) {
        f.queue.runUntilIdle();
        std::this_thread::yield();
    }
    f.queue.advance(59.5);
    EXPECT_FALSE(f.coordinator->isDrainingAfterDeadline());
    f.queue.advance(0.5);
    EXPECT_TRUE(f.coordinator->isDrainingAfterDeadline());
    EXPECT_TRUE(f.coordinator->isAsking());
    EXPECT_EQ(f.coordinator->notice(), "Search stopped after 60 s. The call in progress is abandoned; its slot stays occupied "
                                       "until it returns.");
    release.set_value();
    f.drain(task);
    EXPECT_FALSE(f.coordinator->isAsking());
    EXPECT_FALSE(f.coordinator->isDrainingAfterDeadline());
    const auto& record = f.coordinator->questions().at(0);
    EXPECT_EQ(record.errorCode, "deadline");
    EXPECT_EQ(record.stopReason, "deadline");
    EXPECT_TRUE(record.statements.empty());
    EXPECT_EQ(f.coordinator->notice(), "Search stopped after 60 s.");
}

TEST(QuestionsCoordinator, UnavailableAuditStopsTheQuestionAndLaterAdmissions) {
    Fixture f;
    f.sources[compact] = {source("a1", 1, "Delivery planned")};
    f.server.replies.push_back({answer("a1")});
    const auto folder = f.root / ".local-questions";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    { std::ofstream(f.root / "elsewhere") << ""; }
    fs::create_symlink(f.root / "elsewhere", folder / "audit.jsonl");
    f.ask("When is the delivery planned?");
    const auto& record = f.coordinator->questions().at(0);
    EXPECT_EQ(record.errorCode, "request_failed");
    EXPECT_EQ(f.server.calls, 0);
    EXPECT_EQ(f.coordinator->error(), LocalQuestionCoordinator::auditFailure);
    EXPECT_TRUE(f.coordinator->auditUnavailable());
    EXPECT_EQ(fs::file_size(f.root / "elsewhere"), 0u);

    f.ask("When is the delivery planned?");
    EXPECT_EQ(f.coordinator->questions().size(), 1u);
}
