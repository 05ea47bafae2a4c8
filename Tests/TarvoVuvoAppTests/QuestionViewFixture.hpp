#pragma once

// A real question coordinator for the question screens: its history seeded through "history.json",
// its packets from a list of sources, and its model calls answered by a scripted server on a
// worker thread. The packet provider can hold a question running until the manual clock moves.

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/JSON.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionCoordinator.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionHistoryFile.hpp"
#include "UnderstandingEngine/OpenAIUnderstandingClient.hpp"
#include "UnderstandingEngineTests/LocalMemoryRetrievalFixtures.hpp"

namespace QuestionViewFixtures {

using namespace TarvoVuvoApp;
using Kind = UnderstandingEngine::LocalMemoryQuestionSource::Kind;

inline LocalQuestionSourceTarget target(int event, std::optional<std::int64_t> block = 0) {
    return {LocalMemoryFixtures::uuid(event), std::nullopt, std::string("K1"), std::string("v1"), block};
}

inline LocalQuestionSourceLink link(std::string alias, std::string title, std::vector<LocalQuestionSourceTarget> targets,
                                    Kind kind = Kind::sourceBlock) {
    LocalQuestionSourceLink result;
    result.alias = std::move(alias);
    result.kind = kind;
    result.nature = "reading";
    result.title = std::move(title);
    result.targets = std::move(targets);
    return result;
}

inline UnderstandingEngine::VelnorMeetingSource meeting(std::string title, std::string speaker) {
    UnderstandingEngine::VelnorMeetingSource source;
    source.sessionID = LocalMemoryFixtures::uuid(900);
    source.revisionDigest = "r1";
    source.title = std::move(title);
    source.startedAt = LocalMemoryFixtures::iso("2025-03-03T09:00:00Z");
    source.endedAt = LocalMemoryFixtures::iso("2025-03-03T09:30:00Z");
    source.turnID = "t4";
    source.track = "mic";
    source.speaker = std::move(speaker);
    return source;
}

// A record asked `minutes` before the fixture's time, counted at 0.0084 USD.
inline LocalQuestionRecord record(std::string question, std::optional<std::string> conversationID = std::nullopt,
                                  int minutes = 30) {
    LocalQuestionRecord result;
    result.id = Platform::UUID::random();
    result.askedAt = LocalMemoryFixtures::iso("2025-03-04T10:00:00Z").addingSeconds(-60.0 * minutes);
    result.question = std::move(question);
    result.conversationID = std::move(conversationID);
    result.timeZoneIdentifier = "Europe/Paris";
    result.gateConsulted = true;
    result.admissions = std::vector<LocalQuestionAdmission>{
        {Platform::UUID::random(), 1, 12'000, LocalQuestionAdmission::State::admitted, 8'400}};
    result.levels = std::vector<LocalQuestionLevelSummary>{{1, 3, true, true, {}}};
    return result;
}

inline LocalQuestionRecord answered(std::string question, std::optional<std::string> conversationID = std::nullopt,
                                    int minutes = 30) {
    auto result = record(std::move(question), std::move(conversationID), minutes);
    result.answered = true;
    result.stopReason = "answered";
    result.statements = {{"Delivery is on 12 March.", {"a1"}}, {"Alice confirmed it in the meeting.", {"m1", "a9"}}};
    result.sources = {link("a1", "Delivery plan", {target(1)}), link("m1", "Weekly sync", {})};
    result.sources[1].kind = Kind::meetingPassage;
    result.sources[1].meeting = meeting("Weekly sync", "Alice");
    return result;
}

inline LocalQuestionRecord partial(std::string question, std::optional<std::string> conversationID = std::nullopt,
                                   int minutes = 20) {
    auto result = record(std::move(question), std::move(conversationID), minutes);
    result.answered = true;
    result.stopReason = "no_new_evidence";
    result.statements = {{"Delivery is in March.", {"a2"}}};
    result.missing = "The exact day is not in the sources.";
    result.levels = std::vector<LocalQuestionLevelSummary>{{1, 4, true, true, {}}, {2, 9, true, false, {}}};
    result.sources = {link("a2", "Delivery thread", {target(2, 0), target(2, 3), target(3, 1)}),
                      link("c1", "My note", {target(4)}, Kind::humanCorrection)};
    result.coverage = UnderstandingEngine::LocalMemorySelectionCoverage{};
    result.coverage->candidateLimitReached = true;
    result.coverage->selectedSources = 12;
    return result;
}

inline LocalQuestionRecord failed(std::string question, std::string code, std::optional<std::string> conversationID = std::nullopt,
                                  int minutes = 10) {
    auto result = record(std::move(question), std::move(conversationID), minutes);
    result.errorCode = std::move(code);
    result.stopReason = result.errorCode == "deadline" ? "deadline" : "partial";
    return result;
}

// A packet source "a1" citing block 0 of observation 1.
inline UnderstandingEngine::LocalMemoryQuestionSource deliverySource() {
    UnderstandingEngine::LocalMemoryQuestionSource source;
    source.alias = "a1";
    source.kind = Kind::sourceBlock;
    source.nature = "reading";
    source.text = "Delivery planned for 12 March";
    source.visits = {{LocalMemoryFixtures::entry(1, "2025-03-04T08:15:00Z"), LocalMemoryFixtures::window()}};
    source.visits[0].entry.title = "Delivery plan";
    UnderstandingEngine::HourlyMemoryCitation citation;
    citation.eventID = LocalMemoryFixtures::uuid(1);
    citation.snapshotKey = "K1";
    citation.blockIndex = 0;
    source.citations = {citation};
    return source;
}

// The account's spend gate: admits everything.
class OpenGate final : public UnderstandingEngine::ModelSpendAdmissionGate {
public:
    UnderstandingEngine::ModelSpendGateDecision admitSpend(const Platform::UUID&, double) override { return {true}; }
    void settleSpend(const Platform::UUID&, std::optional<double>) override {}
};

// One complete answer citing `alias`.
inline std::string answerCiting(const char* alias, const char* text = "Delivery is on 12 March.") {
    return std::string(R"({"answered":true,"statements":[{"text":")") + text + R"(","claimAliases":[")" + alias +
           R"("]}],"missing":null,"sufficiency":"complete"})";
}

struct Fixture {
    Platform::ManualClock clock{LocalMemoryFixtures::iso("2025-03-04T10:00:00Z")};
    Platform::ManualMainQueue queue{clock};
    Platform::ThreadPoolBackground background{queue, 1};
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("question-views-" + Platform::UUID::random().lowercased());
    std::vector<UnderstandingEngine::LocalMemoryQuestionSource> sources;
    // Virtual seconds each packet takes to prepare: a question stays running until the clock moves.
    double preparation = 0;
    std::mutex mutex;
    std::deque<std::string> replies; // the model's answers, in order; none left: a server error
    std::vector<std::string> asked;  // the questions searched, in order
    std::shared_ptr<LocalQuestionCoordinator> coordinator;

    Fixture() {
        std::filesystem::create_directories(root);
        coordinator = make();
    }
    ~Fixture() {
        coordinator.reset();
        std::filesystem::remove_all(root);
    }

    // Replaces the saved history and builds the coordinator anew over it.
    void seed(std::vector<LocalQuestionRecord> records, std::int64_t omitted = 0) {
        coordinator.reset();
        const auto folder = root / LocalQuestionHistoryFile::folderName;
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        LocalQuestionHistoryArchive archive;
        archive.questions = std::move(records);
        archive.omittedHistoryCount = omitted;
        std::ofstream(folder / LocalQuestionHistoryFile::fileName) << archive.encoded();
        coordinator = make();
    }

    std::shared_ptr<LocalQuestionCoordinator> make() {
        LocalQuestionCoordinator::Services services;
        services.packetProvider = [this](std::string text, Platform::Date date, LocalQuestionSearchLevel,
                                         UnderstandingEngine::LocalMemoryRetrievalLimits,
                                         std::optional<LocalQuestionEvidenceScope>)
            -> Platform::Task<UnderstandingEngine::LocalMemoryQuestionPacket> {
            asked.push_back(text);
            if (preparation > 0) co_await queue.sleep(preparation, {});
            auto packet = LocalMemoryFixtures::packet(sources);
            packet.question = text;
            packet.asOf = date;
            co_return packet;
        };
        services.revalidate = [](UnderstandingEngine::LocalMemoryQuestionPacket) -> Platform::Task<void> { co_return; };
        services.makeClient = [this](std::shared_ptr<LocalQuestionRequestBudget> budget)
            -> Platform::Task<std::shared_ptr<UnderstandingEngine::UnderstandingModelClient>> {
            co_return std::make_shared<UnderstandingEngine::OpenAIUnderstandingClient>(
                sender(), "gpt-5.6-luna", "low", 2'000, budget->admissionGate(std::make_shared<OpenGate>()));
        };
        services.now = [this] { return clock.now(); };
        services.uptime = [this] { return clock.monotonicSeconds(); };
        services.interfaceLanguage = [] { return std::string("en"); };
        return LocalQuestionCoordinator::make(queue, background, root, std::move(services),
                                              LocalQuestionSearchPolicy::standard());
    }

    UnderstandingEngine::UnderstandingManagedSender sender() {
        return [this](const std::string&, std::size_t, std::stop_token) {
            std::string answer;
            {
                std::lock_guard guard(mutex);
                if (replies.empty()) return UnderstandingEngine::UnderstandingTransportReply{500, "{}"};
                answer = replies.front();
                replies.pop_front();
            }
            Platform::JSON::Value item = {
                {"type", "message"}, {"role", "assistant"}, {"status", "completed"},
                {"content", Platform::JSON::Value::array({{{"type", "output_text"}, {"text", answer}}})}};
            return UnderstandingEngine::UnderstandingTransportReply{
                200, R"({"model":"gpt-5.6-luna","status":"completed","usage":{"input_tokens":1000,"output_tokens":200},"output":[)" +
                         Platform::JSON::write(item) + "]}"};
        };
    }

    // Turns the manual queue until `done` holds, letting the worker thread's model calls finish.
    template <typename Condition>
    void runUntil(Condition done) {
        for (int round = 0; round < 200'000 && !done(); ++round) {
            queue.runUntilIdle();
            if (!done()) std::this_thread::yield();
        }
    }
};

} // namespace QuestionViewFixtures
