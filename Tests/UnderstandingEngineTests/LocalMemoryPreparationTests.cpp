#include <functional>

#include <gtest/gtest.h>

#include "LocalMemoryRetrievalFixtures.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Error.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCanonicalJSON.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrieval.hpp"

using namespace LocalMemoryFixtures;

namespace {

using Case = LocalMemoryRetrievalError::Case;
using Kind = LocalMemoryQuestionSource::Kind;

// Three captured events of one morning and the chronicle of its 8 o'clock hour:
//  1 (08:15) a web page about the budget, 2 (09:00) a note mentioning the budget, 3 (09:30) nothing
//  relevant. The hour's claim cites event 1 as a whole.
struct World {
    FakeRetrievalIndex index;
    std::vector<HourlyMemoryRecord> records;
    std::vector<LocalMemoryCorrection> corrections;
    LocalMemoryRetrieval::Interval period{iso("2025-03-04T00:00:00Z"), iso("2025-03-04T10:00:00Z")};
    Platform::Date asOf = iso("2025-03-04T10:00:00Z");

    World() {
        auto page = [] {
            LocalVazozerContent content;
            content.source = window("org.mozilla.firefox", "https://intranet.example/budget");
            content.blocks = {block("Budget review", VazozerCore::TextKind::reading, "AXWebArea", {"window/1/AXValue"}),
                              block("The budget for March is 12k", VazozerCore::TextKind::reading, "AXStaticText",
                                    {"window/1/1/AXValue"}),
                              block("Delivery planned Friday", VazozerCore::TextKind::reading, "AXStaticText",
                                    {"window/1/2/AXValue"})};
            return content;
        }();
        LocalVazozerContent note;
        note.source = window();
        note.blocks = {block("Budget notes for the team")};
        LocalVazozerContent weather;
        weather.source = window();
        weather.blocks = {block("Weather is sunny")};
        index.add(entry(1, "2025-03-04T08:15:00Z", "K1"), page);
        index.add(entry(2, "2025-03-04T09:00:00Z", "K2"), note);
        index.add(entry(3, "2025-03-04T09:30:00Z", "K3"), weather);

        HourlyMemoryReport report;
        report.schemaVersion = 2;
        report.intervalStart = iso("2025-03-04T08:00:00Z");
        report.intervalEnd = iso("2025-03-04T09:00:00Z");
        report.inputDigest = "input-8";
        const auto& e1 = index.events.at(uuid(1)).entry;
        report.chronicle = {HourlyMemoryClaim{.id = "c1", .kind = HourlyMemoryClaimKind::reading,
                                              .text = "Reviewed the budget page",
                                              .citations = {{.eventID = e1.id, .snapshotRecordID = e1.snapshotRecordID,
                                                             .snapshotKey = e1.snapshotKey, .bodyVersion = e1.bodyVersion}}}};
        HourlyMemoryRecord record;
        record.versionID = "v8";
        record.hourStart = report.intervalStart;
        record.inputDigest = "input-8";
        record.state = HourlyMemoryState::current;
        record.reportDigest = Platform::sha256Hex(LocalMemoryRetrieval::encode(report));
        record.report = report;
        records = {record};
    }

    LocalMemoryQuestionPacket prepare(const std::string& question = "budget",
                                      LocalMemoryRetrievalLimits limits = LocalMemoryRetrievalLimits(),
                                      std::vector<HourlyMemoryCitation> required = {}) {
        return LocalMemoryRetrieval::prepare(question, index, asOf, "Europe/Paris", period, records, corrections, limits,
                                             required);
    }

    void revalidate(const LocalMemoryQuestionPacket& packet, std::int64_t maximumPayloadBytes = 8'388'608) {
        LocalMemoryRetrieval::revalidate(packet, index, records, corrections, maximumPayloadBytes);
    }

    LocalMemoryCorrection correctionOf(int eventNumber, std::vector<HourlyMemoryCitation> extra = {}) {
        LocalMemoryCorrection result;
        result.assertion.id = uuid(500 + eventNumber);
        result.assertion.text = "The budget is 15k, not 12k.";
        result.assertion.createdAt = asOf;
        result.assertion.provenance.interventionID = result.assertion.id;
        const auto& e = index.events.at(uuid(eventNumber)).entry;
        result.targets = {{.eventID = e.id, .snapshotRecordID = e.snapshotRecordID, .snapshotKey = e.snapshotKey,
                           .bodyVersion = e.bodyVersion}};
        result.targets.insert(result.targets.end(), extra.begin(), extra.end());
        return result;
    }
};

std::optional<Case> failure(const std::function<void()>& work) {
    try {
        work();
        return std::nullopt;
    } catch (const LocalMemoryRetrievalError& error) {
        return error.kind();
    }
}

const LocalMemoryQuestionSource* withKind(const LocalMemoryQuestionPacket& packet, Kind kind) {
    for (const auto& source : packet.sources) {
        if (source.kind == kind) return &source;
    }
    return nullptr;
}

} // namespace

TEST(LocalMemoryPreparationTest, BuildsARankedPacketOfMatchingSources) {
    World world;
    const auto packet = world.prepare("  What about the budget?\n");
    EXPECT_EQ(packet.question, "What about the budget?");
    EXPECT_EQ(packet.queryTerms, (std::vector<std::string>{"about", "the", "budget"}));
    EXPECT_EQ(packet.timeZoneIdentifier, "Europe/Paris");
    ASSERT_EQ(packet.sources.size(), 3u);
    for (std::size_t i = 0; i < packet.sources.size(); ++i) EXPECT_EQ(packet.sources[i].alias, "a" + std::to_string(i + 1));

    const auto* passage = withKind(packet, Kind::sourcePassage);
    ASSERT_NE(passage, nullptr);
    EXPECT_EQ(passage->nature, "page");
    EXPECT_EQ(passage->text, "Budget review\nThe budget for March is 12k\nDelivery planned Friday");
    EXPECT_EQ(passage->segments->at(2).citationIndices, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(passage->citations.at(1).quote, "The budget for March is 12k");
    const auto* claim = withKind(packet, Kind::hourlyClaim);
    ASSERT_NE(claim, nullptr);
    EXPECT_EQ(claim->hourlyVersionID, "v8");
    EXPECT_EQ(claim->hourlyEvidence->size(), 3u); // the whole event's blocks
    EXPECT_NE(withKind(packet, Kind::sourceBlock), nullptr);

    // The weather block scores 0 and is dropped; every event was read once over both passes.
    EXPECT_EQ(packet.coverage.candidateVisits, 3);
    EXPECT_EQ(packet.coverage.consideredSources, 4);
    EXPECT_EQ(packet.coverage.omittedSources, 1);
    EXPECT_EQ(packet.coverage.selectedSources, 3);
    EXPECT_EQ(packet.coverage.selectedVisits, 2);
    EXPECT_GT(packet.coverage.decodedPayloadBytes, 0);
    EXPECT_EQ(world.index.detailReads, 3);
    EXPECT_LE(packet.modelInputBytes(), 49'152);
}

TEST(LocalMemoryPreparationTest, CorrectionsReplaceTheEvidenceTheyCorrect) {
    World world;
    // One target before the period, one inside it.
    world.index.add(entry(4, "2025-03-03T12:00:00Z", "K4"), world.index.events.at(uuid(3)).content.value());
    const auto& e4 = world.index.events.at(uuid(4)).entry;
    world.corrections = {world.correctionOf(1, {{.eventID = e4.id, .snapshotRecordID = e4.snapshotRecordID,
                                                 .snapshotKey = e4.snapshotKey, .bodyVersion = e4.bodyVersion}})};
    const auto packet = world.prepare();
    ASSERT_FALSE(packet.sources.empty());
    EXPECT_EQ(packet.sources.front().kind, Kind::humanCorrection); // the bonus leads
    EXPECT_EQ(packet.sources.front().visits.size(), 2u);
    EXPECT_EQ(withKind(packet, Kind::sourcePassage), nullptr); // event 1 is represented by the correction only
    EXPECT_EQ(withKind(packet, Kind::hourlyClaim), nullptr);   // its claim is out of date
    EXPECT_EQ(packet.coverage.staleSources, 1);
    EXPECT_NO_THROW(world.revalidate(packet));

    // Both targets outside the period: stale, counted once over the two passes.
    world.corrections = {world.correctionOf(4)};
    const auto outside = world.prepare();
    EXPECT_EQ(withKind(outside, Kind::humanCorrection), nullptr);
    EXPECT_EQ(outside.coverage.staleSources, 1);
}

TEST(LocalMemoryPreparationTest, RefusesBadInputBeforeAnyWork) {
    const auto withLimits = [](const std::function<void(LocalMemoryRetrievalLimits&)>& change) {
        LocalMemoryRetrievalLimits limits;
        change(limits);
        return limits;
    };
    std::string manyTerms;
    for (int i = 0; i < 33; ++i) manyTerms += "word" + std::to_string(100 + i) + " ";
    std::string thirtyTwo;
    for (int i = 0; i < 32; ++i) thirtyTwo += "word" + std::to_string(100 + i) + " ";

    struct Row {
        const char* name;
        std::function<void(World&)> run;
        std::optional<Case> expected;
    };
    const std::vector<Row> rows{
        {"blank question", [](World& w) { w.prepare(" \n\t "); }, Case::invalidQuestion},
        {"stop words only", [](World& w) { w.prepare("what did I do?"); }, std::nullopt},
        {"4096 bytes", [](World& w) { w.prepare(" " + std::string(4'096, '.') + " "); }, std::nullopt},
        {"4097 bytes", [](World& w) { w.prepare(std::string(4'097, '.')); }, Case::invalidQuestion},
        {"32 terms", [&](World& w) { w.prepare(thirtyTwo); }, std::nullopt},
        {"33 terms", [&](World& w) { w.prepare(manyTerms); }, Case::invalidQuestion},
        {"term of 128 bytes", [](World& w) { w.prepare(std::string(128, 'b')); }, std::nullopt},
        {"term of 129 bytes", [](World& w) { w.prepare(std::string(129, 'b')); }, Case::invalidQuestion},
        {"limit 0", [&](World& w) { w.prepare("budget", withLimits([](auto& l) { l.maximumSources = 0; })); }, Case::invalidLimits},
        {"packet bytes 49153", [&](World& w) { w.prepare("budget", withLimits([](auto& l) { l.maximumPacketBytes = 49'153; })); }, Case::invalidLimits},
        {"entries 257", [&](World& w) { w.prepare("budget", withLimits([](auto& l) { l.maximumEntries = 257; })); }, Case::invalidLimits},
        {"745 records", [](World& w) { w.records.resize(745); w.prepare(); }, Case::invalidLimits},
        {"744 records", [](World& w) { w.records.resize(744, w.records.front()); w.prepare(); }, std::nullopt},
        {"correction without target", [](World& w) { w.corrections = {w.correctionOf(2)}; w.corrections[0].targets.clear(); w.prepare(); }, Case::invalidLimits},
        {"correction with 33 targets", [](World& w) { w.corrections = {w.correctionOf(2)}; w.corrections[0].targets.resize(33, w.corrections[0].targets[0]); w.prepare(); }, Case::invalidLimits},
        {"empty period", [](World& w) { w.period.end = w.period.start; w.prepare(); }, Case::invalidInterval},
        {"period past asOf", [](World& w) { w.period.end = w.asOf.addingSeconds(1); w.prepare(); }, Case::invalidInterval},
        {"129 required citations", [](World& w) { w.prepare("budget", {}, std::vector<HourlyMemoryCitation>(129, {.eventID = uuid(2)})); }, Case::invalidLimits},
        {"tiny packet limit", [&](World& w) { w.prepare("zzz", withLimits([](auto& l) { l.maximumPacketBytes = 10; })); }, Case::packetLimit},
    };
    for (const auto& row : rows) {
        World world;
        EXPECT_EQ(failure([&] { row.run(world); }), row.expected) << row.name;
    }

    World world;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(LocalMemoryRetrieval::prepare("budget", world.index, world.asOf, "Europe/Paris", world.period, {}, {},
                                               {}, {}, stop.get_token()),
                 Platform::CancellationError);
}

TEST(LocalMemoryPreparationTest, CandidateLimitIsDetectedWithOneMoreEntry) {
    for (const auto& [maximum, reached, kept] : std::vector<std::tuple<int, bool, int>>{{3, false, 3}, {2, true, 2}}) {
        World world;
        LocalMemoryRetrievalLimits limits;
        limits.maximumEntries = maximum;
        const auto packet = world.prepare("budget", limits);
        EXPECT_EQ(packet.coverage.candidateLimitReached, reached) << maximum;
        EXPECT_EQ(packet.coverage.candidateVisits, kept) << maximum;
    }
}

TEST(LocalMemoryPreparationTest, ScopedQuestionsKeepOnlyTheRequiredBlocks) {
    World world;
    const auto& e1 = world.index.events.at(uuid(1)).entry;
    const HourlyMemoryCitation blockTwo{.eventID = e1.id, .snapshotRecordID = e1.snapshotRecordID,
                                        .snapshotKey = e1.snapshotKey, .bodyVersion = e1.bodyVersion, .blockIndex = 2};
    auto blockOne = blockTwo;
    blockOne.blockIndex = 1;
    const auto packet = world.prepare("zzz", {}, {blockTwo, blockOne});
    ASSERT_EQ(packet.sources.size(), 2u); // a score of 0 is kept when scoped; no claims, no corrections
    EXPECT_EQ(packet.sources[0].text, "Delivery planned Friday"); // equal scores and visits: text order
    EXPECT_EQ(packet.sources[1].text, "The budget for March is 12k");

    auto pastEnd = blockTwo;
    pastEnd.blockIndex = 3;
    auto moved = blockTwo;
    moved.snapshotKey = "K-old";
    const std::vector<std::pair<std::string, std::function<void(World&)>>> stale{
        {"block past the end", [&](World& w) { w.prepare("budget", {}, {pastEnd}); }},
        {"event gone", [&](World& w) { w.prepare("budget", {}, {{.eventID = uuid(42)}}); }},
        {"other version", [&](World& w) { w.prepare("budget", {}, {moved}); }},
        {"event excluded", [&](World& w) { w.index.events.at(uuid(1)).entry.status = VazozerCore::VazozerStatus::excluded; w.prepare("budget", {}, {blockTwo}); }},
    };
    for (const auto& row : stale) {
        World fresh;
        EXPECT_EQ(failure([&] { row.second(fresh); }), Case::staleSource) << row.first;
    }
    World corrected;
    corrected.corrections = {corrected.correctionOf(1)};
    EXPECT_EQ(failure([&] { corrected.prepare("budget", {}, {blockTwo}); }), Case::staleCorrection);
}

TEST(LocalMemoryRevalidationTest, AcceptsAnUnchangedPacketAndCatchesEveryStaleSource) {
    World world;
    const auto packet = world.prepare();
    EXPECT_NO_THROW(world.revalidate(packet));
    // The revisit count may grow.
    world.index.events.at(uuid(1)).entry.sightingCount = 5;
    EXPECT_NO_THROW(world.revalidate(packet));

    const auto passageAlias = withKind(packet, Kind::sourcePassage)->alias;
    struct Row {
        const char* name;
        std::function<void(World&, LocalMemoryQuestionPacket&)> change;
        std::optional<Case> expected;
    };
    const std::vector<Row> rows{
        {"title changed", [](World& w, auto&) { w.index.events.at(uuid(1)).entry.title = "Other"; }, Case::staleSource},
        {"event gone", [](World& w, auto&) { w.index.events.erase(uuid(2)); }, Case::staleSource},
        {"block edited", [](World& w, auto&) { w.index.events.at(uuid(1)).content->blocks[2].text = "Delivery moved"; }, Case::staleSource},
        {"window changed", [](World& w, auto&) { w.index.events.at(uuid(2)).content->source.windowTitle = "Notes"; }, Case::staleSource},
        {"passages cut differently",
         [](World& w, auto&) { w.index.events.at(uuid(1)).content->blocks[0].role = "AXGroup"; }, Case::staleSource},
        {"hour regenerated", [](World& w, auto&) { w.records[0].state = HourlyMemoryState::superseded; }, Case::staleHourlyRecord},
        {"hour re-digested", [](World& w, auto&) { w.records[0].reportDigest = std::string(64, '0'); }, Case::staleHourlyRecord},
        {"hour gone", [](World& w, auto&) { w.records.clear(); }, Case::staleHourlyRecord},
        {"correction written since", [](World& w, auto&) { w.corrections = {w.correctionOf(2)}; }, Case::staleCorrection},
        {"payload over the cap",
         [](World& w, auto&) { w.index.events.at(uuid(1)).content->blocks[1].text = std::string(9'000'000, 'x'); }, Case::payloadLimit},
        {"other version", [](World&, auto& p) { p = p.replacingSources(p.sources, p.coverage); p.version = "local-memory-retrieval-v10"; }, Case::staleSource},
        {"repeated alias", [](World&, auto& p) { auto s = p.sources; s[1] = s[1].withAlias(s[0].alias); p = p.replacingSources(s, p.coverage); }, Case::staleSource},
        {"65 sources", [](World&, auto& p) { auto s = p.sources; while (s.size() < 65) s.push_back(s[0].withAlias("x" + std::to_string(s.size()))); p = p.replacingSources(s, p.coverage); }, Case::staleSource},
        {"meeting turn",
         [](World&, auto& p) {
             auto s = p.sources;
             auto meeting = s[0].withAlias("m1");
             meeting.kind = Kind::meetingPassage;
             s.push_back(meeting);
             p = p.replacingSources(s, p.coverage);
         },
         Case::staleSource},
        {"claim evidence on a hand-made passage",
         [&](World&, auto& p) {
             auto s = p.sources;
             for (auto& source : s) {
                 if (source.alias == passageAlias) source.hourlyVersionID = "v8";
             }
             p = p.replacingSources(s, p.coverage);
         },
         Case::staleHourlyRecord},
        {"interval ends at asOf", [](World&, auto& p) { p.intervalEnd = p.asOf; }, std::nullopt},
        {"empty packet", [](World&, auto& p) { p = p.replacingSources({}, p.coverage); }, std::nullopt},
    };
    for (const auto& row : rows) {
        World fresh;
        auto copy = fresh.prepare();
        row.change(fresh, copy);
        EXPECT_EQ(failure([&] { fresh.revalidate(copy); }), row.expected) << row.name;
    }

    // An edited correction makes its own source stale.
    World corrected;
    corrected.corrections = {corrected.correctionOf(1)};
    const auto withCorrection = corrected.prepare();
    EXPECT_NO_THROW(corrected.revalidate(withCorrection));
    corrected.corrections[0].assertion.text = "The budget is 16k.";
    EXPECT_EQ(failure([&] { corrected.revalidate(withCorrection); }), Case::staleCorrection);
}
