#include <gtest/gtest.h>

#include <cmath>

#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionContext.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"

using namespace TarvoVuvoApp;
using UnderstandingEngine::HourlyMemoryRecord;
using UnderstandingEngine::LocalMemoryQuestionPacket;
using UnderstandingEngine::LocalMemoryRetrievalError;
using RetrievalCase = LocalMemoryRetrievalError::Case;

namespace {

const Platform::Date asOf = Platform::Date::parseISO8601("2026-03-10T10:20:00Z").value();

struct FakeCorrections final : LocalQuestionContext::Corrections {
    int invalidations = 0;
    Platform::Task<std::vector<UnderstandingEngine::LocalMemoryCorrection>> importAll() override { co_return {}; }
    void invalidate() override { ++invalidations; }
};

struct FakeHourly final : LocalQuestionContext::HourlyRecords {
    std::size_t total = 0;
    std::vector<std::pair<Platform::Date, std::int64_t>> requests;
    Platform::Task<std::vector<HourlyMemoryRecord>> hours(Platform::Date from, Platform::Date, std::int64_t limit,
                                                          std::int64_t offset) override {
        requests.emplace_back(from, offset);
        const auto left = total > static_cast<std::size_t>(offset) ? total - static_cast<std::size_t>(offset) : 0;
        co_return std::vector<HourlyMemoryRecord>(std::min<std::size_t>(left, static_cast<std::size_t>(limit)));
    }
};

struct FakeActivity final : LocalQuestionContext::Activity {
    std::function<void()> during;
    std::optional<LocalActivityQuestionRequest> last;
    int revalidations = 0;
    Platform::Task<LocalActivityQuestionInput> questionInput(LocalActivityQuestionRequest request) override {
        if (during) during();
        auto packet = std::make_shared<LocalMemoryQuestionPacket>();
        packet->question = request.question;
        packet->asOf = request.asOf;
        packet->version = "v";
        last = std::move(request);
        co_return LocalActivityQuestionInput{packet, Platform::UUID::random()};
    }
    Platform::Task<void> revalidateQuestion(LocalActivityQuestionInput, std::vector<HourlyMemoryRecord>,
                                            std::vector<UnderstandingEngine::LocalMemoryCorrection>) override {
        ++revalidations;
        co_return;
    }
};

struct FakeMeetings final : LocalQuestionContext::Meetings {
    int inputs = 0;
    int revalidations = 0;
    Platform::Task<std::optional<VelnorMeetingQuestionInput>> questionInput(LocalMemoryQuestionPacket packet,
                                                                            UnderstandingEngine::LocalMemoryRetrievalLimits) override {
        ++inputs;
        packet.version = "with meetings";
        co_return VelnorMeetingQuestionInput{packet, 7};
    }
    Platform::Task<void> revalidateQuestion(std::optional<VelnorMeetingQuestionInput>) override {
        ++revalidations;
        co_return;
    }
};

struct ContextFixture {
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    std::shared_ptr<FakeActivity> activity = std::make_shared<FakeActivity>();
    std::shared_ptr<FakeHourly> hourly = std::make_shared<FakeHourly>();
    std::shared_ptr<FakeCorrections> corrections = std::make_shared<FakeCorrections>();
    std::shared_ptr<FakeMeetings> meetings = std::make_shared<FakeMeetings>();
    LocalQuestionContext context{activity, hourly, corrections, meetings, [] { return std::string("UTC"); }};

    LocalMemoryQuestionPacket prepare(LocalQuestionSearchLevel level, std::optional<LocalQuestionEvidenceScope> scope = {},
                                      std::string question = "What did I read?") {
        return Platform::runToCompletion(queue, context.prepare(question, asOf, level, {}, std::move(scope)));
    }
    void revalidate(const LocalMemoryQuestionPacket& packet) { Platform::runToCompletion(queue, context.revalidate(packet)); }
};

RetrievalCase retrievalFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const LocalMemoryRetrievalError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no retrieval error";
    return RetrievalCase::invalidLimits;
}

} // namespace

TEST(QuestionsContext, ExpandedLevelNeedsTheCompactTicketOfTheSameQuestion) {
    ContextFixture f;
    EXPECT_EQ(retrievalFailure([&] { f.prepare(LocalQuestionSearchLevel::expanded); }), RetrievalCase::staleSource);
    const auto compact = f.prepare(LocalQuestionSearchLevel::compact);
    EXPECT_EQ(compact.version, "with meetings");
    EXPECT_EQ(retrievalFailure([&] { f.prepare(LocalQuestionSearchLevel::expanded, {}, "Another?"); }), RetrievalCase::staleSource);
    const auto expanded = f.prepare(LocalQuestionSearchLevel::expanded);
    EXPECT_EQ(retrievalFailure([&] { f.prepare(LocalQuestionSearchLevel::expanded); }), RetrievalCase::staleSource);
    f.revalidate(compact);
    f.revalidate(expanded);
    EXPECT_EQ(f.activity->revalidations, 2);
    EXPECT_EQ(f.meetings->revalidations, 2);

    auto changed = compact;
    changed.queryTerms.push_back("extra");
    EXPECT_EQ(retrievalFailure([&] { f.revalidate(changed); }), RetrievalCase::staleSource);
}

TEST(QuestionsContext, ScopedQuestionsNeverConsultMeetings) {
    ContextFixture f;
    UnderstandingEngine::HourlyMemoryCitation citation;
    citation.eventID = Platform::UUID::random();
    const auto packet = f.prepare(LocalQuestionSearchLevel::compact, LocalQuestionEvidenceScope{{citation}});
    EXPECT_EQ(f.meetings->inputs, 0);
    EXPECT_EQ(f.activity->last->requiredCitations.size(), 1u);
    f.revalidate(packet);
    EXPECT_EQ(f.meetings->revalidations, 0);
}

TEST(QuestionsContext, HourlyRecordsArePagedFromTheWholeHour) {
    struct Case {
        std::size_t total;
        std::size_t requests;
        bool fails;
    };
    for (const auto& c : std::vector<Case>{{0, 1, false}, {100, 2, false}, {744, 8, false}, {745, 8, true}}) {
        ContextFixture f;
        f.hourly->total = c.total;
        if (c.fails) {
            EXPECT_EQ(retrievalFailure([&] { f.prepare(LocalQuestionSearchLevel::compact); }), RetrievalCase::invalidLimits);
        } else {
            f.prepare(LocalQuestionSearchLevel::compact);
            EXPECT_EQ(f.activity->last->hourlyRecords.size(), c.total);
        }
        EXPECT_EQ(f.hourly->requests.size(), c.requests) << c.total;
        EXPECT_EQ(std::fmod(f.hourly->requests[0].first.secondsSince1970, 3'600.0), 0.0);
    }
}

TEST(QuestionsContext, InvalidationDuringPreparationCancelsIt) {
    ContextFixture f;
    const auto earlier = f.prepare(LocalQuestionSearchLevel::compact);
    f.activity->during = [&] { f.context.invalidate(); };
    EXPECT_THROW(f.prepare(LocalQuestionSearchLevel::compact), Platform::CancellationError);
    EXPECT_EQ(f.corrections->invalidations, 1);
    EXPECT_EQ(retrievalFailure([&] { f.revalidate(earlier); }), RetrievalCase::staleSource);
}
