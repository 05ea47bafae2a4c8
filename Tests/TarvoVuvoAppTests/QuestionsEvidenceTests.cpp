#include <gtest/gtest.h>

#include "TarvoVuvoApp/Questions/LocalQuestionEvidence.hpp"

using namespace TarvoVuvoApp;
using namespace UnderstandingEngine;
using Kind = LocalMemoryQuestionSource::Kind;

namespace {

const Platform::UUID eventA = Platform::UUID::parse("AAAAAAAA-0000-4000-8000-000000000001").value();

HourlyMemoryCitation citation(std::optional<std::int64_t> block, std::optional<std::string> quote = std::nullopt) {
    HourlyMemoryCitation result;
    result.eventID = eventA;
    result.snapshotKey = "window";
    result.blockIndex = block;
    result.quote = std::move(quote);
    return result;
}

LocalMemoryQuestionSource blockSource(std::string text, std::vector<HourlyMemoryCitation> citations) {
    LocalMemoryQuestionSource source;
    source.kind = Kind::sourceBlock;
    source.text = std::move(text);
    source.citations = std::move(citations);
    return source;
}

LocalMemoryQuestionPacket packetOf(std::vector<LocalMemoryQuestionSource> sources) {
    LocalMemoryQuestionPacket packet;
    packet.sources = std::move(sources);
    return packet;
}

VelnorMeetingSource meeting(std::string revision) {
    VelnorMeetingSource source;
    source.sessionID = eventA;
    source.revisionDigest = std::move(revision);
    source.turnID = "t1";
    return source;
}

} // namespace

TEST(QuestionsEvidence, UnitsOfEachSourceKind) {
    auto segmented = blockSource("ignored", {citation(3), citation(std::nullopt)});
    segmented.segments = std::vector<LocalMemoryPassageSegment>{{"seg", {}, {}, {}, {}, false, {0, 1, 7, -1}}};
    auto hourly = LocalMemoryQuestionSource{};
    hourly.kind = Kind::hourlyClaim;
    hourly.citations = {citation(std::nullopt)};
    hourly.hourlyEvidence = std::vector<LocalMemoryPassageSegment>{{"claim", {}, {}, {}, {}, false, {0}}};
    auto meetingSource = LocalMemoryQuestionSource{};
    meetingSource.kind = Kind::meetingPassage;
    meetingSource.text = "said";
    meetingSource.meeting = meeting("r1");

    const auto units = LocalQuestionEvidence::units(packetOf({segmented, hourly, meetingSource}));
    const std::string key = "AAAAAAAA-0000-4000-8000-000000000001|-|window|-";
    const std::string meetingKey = "velnor|AAAAAAAA-0000-4000-8000-000000000001|r1|t1";
    EXPECT_EQ(units.observations, (std::set<std::string>{key, meetingKey}));
    EXPECT_EQ(units.blocks, (std::set<std::string>{key + "|3|seg", key + "|-1|claim", meetingKey + "|0|said"}));
    EXPECT_TRUE(units.corrections.empty());
}

TEST(QuestionsEvidence, NewEvidenceComparesUnitsNotPackets) {
    const auto compact = packetOf({blockSource("text", {citation(3, "quote")})});
    struct Case {
        const char* name;
        LocalMemoryQuestionPacket expanded;
        bool expected;
    };
    auto sameBlockOtherSource = blockSource("other text", {citation(3, "quote")});
    sameBlockOtherSource.alias = "S9";
    auto newerMeeting = LocalMemoryQuestionSource{};
    newerMeeting.kind = Kind::meetingPassage;
    newerMeeting.meeting = meeting("r2");
    auto olderMeeting = newerMeeting;
    olderMeeting.meeting = meeting("r1");
    const std::vector<Case> cases = {
        {"same block, same quote", packetOf({sameBlockOtherSource}), false},
        {"same block, other quote", packetOf({blockSource("text", {citation(3, "changed")})}), true},
        {"fewer sources", packetOf({}), false},
        {"another block", packetOf({blockSource("text", {citation(3, "quote"), citation(4, "next")})}), true},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalQuestionEvidence::hasNewEvidence(c.expanded, compact), c.expected) << c.name;
    EXPECT_TRUE(LocalQuestionEvidence::hasNewEvidence(packetOf({newerMeeting}), packetOf({olderMeeting})));
    EXPECT_FALSE(LocalQuestionEvidence::hasNewEvidence(packetOf({olderMeeting}), packetOf({olderMeeting})));
}

TEST(QuestionsEvidence, ExpansionMotive) {
    EXPECT_FALSE(LocalQuestionEvidence::expansionMotive(packetOf({})));
    auto limited = packetOf({});
    limited.coverage.candidateLimitReached = true;
    EXPECT_TRUE(LocalQuestionEvidence::expansionMotive(limited));
    auto omitted = packetOf({});
    omitted.coverage.omittedSources = 1;
    EXPECT_TRUE(LocalQuestionEvidence::expansionMotive(omitted));
    LocalMemoryQuestionSource bareClaim;
    bareClaim.kind = Kind::hourlyClaim;
    EXPECT_TRUE(LocalQuestionEvidence::expansionMotive(packetOf({bareClaim})));
    bareClaim.hourlyEvidence = std::vector<LocalMemoryPassageSegment>{};
    EXPECT_FALSE(LocalQuestionEvidence::expansionMotive(packetOf({bareClaim})));
}
