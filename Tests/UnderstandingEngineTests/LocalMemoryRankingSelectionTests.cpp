#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "LocalMemoryRetrievalFixtures.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCandidateRanking.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemorySourceSelection.hpp"

using namespace LocalMemoryFixtures;

namespace {

using Kind = LocalMemoryQuestionSource::Kind;

LocalMemoryQuestionSource source(std::string text, std::vector<LocalMemoryVisit> visits = {},
                                 Kind kind = Kind::sourceBlock) {
    return {.alias = "", .kind = kind, .nature = "reading", .text = std::move(text), .visits = std::move(visits)};
}

LocalMemoryVisit visitAt(int n, const char* timestamp) { return {.entry = entry(n, timestamp), .source = window()}; }

// Both passes over the same stream.
LocalMemoryCandidateRanking rank(const std::vector<LocalMemoryQuestionSource>& stream, std::vector<std::string> terms,
                                 LocalMemoryRetrievalLimits limits, LocalMemorySelectionCoverage& coverage) {
    LocalMemoryCandidateRanking ranking(std::move(terms), limits, false);
    for (const auto& s : stream) ranking.observe(s);
    ranking.finishObservation(coverage);
    for (const auto& s : stream) ranking.offer(s, coverage);
    return ranking;
}

std::vector<std::string> texts(const std::vector<LocalMemoryCandidateRanking::Candidate>& candidates) {
    std::vector<std::string> result;
    for (const auto& c : candidates) result.push_back(c.source.text);
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace

TEST(LocalMemoryCandidateRankingTest, ScoresWithBM25AndTheCorrectionBonus) {
    LocalMemorySelectionCoverage coverage;
    auto correction = source("no match here", {}, Kind::humanCorrection);
    const auto ranking =
        rank({source("budget budget plan"), source("budget"), source("weather"), correction}, {"budget"}, {}, coverage);
    EXPECT_EQ(coverage.consideredSources, 4);
    EXPECT_EQ(coverage.omittedSources, 1); // "weather" scores 0
    std::map<std::string, double> scores;
    for (const auto& c : ranking.candidates()) scores[c.source.text] = c.score;
    EXPECT_EQ(scores.size(), 3u);
    EXPECT_DOUBLE_EQ(scores["no match here"], 1'000);
    // idf = ln(1 + (4 - 2 + 0.5) / 2.5) = ln 2; words 3 + 1 + 1 + 2 ("no" is too short): average 1.75.
    const double idf = std::log(2.0);
    EXPECT_NEAR(scores["budget"], idf * 2.2 / (1 + 1.2 * (0.25 + 0.75 * 1 / 1.75)), 1e-12);
    EXPECT_NEAR(scores["budget budget plan"], 2 * idf * 2.2 / (2 + 1.2 * (0.25 + 0.75 * 3 / 1.75)), 1e-12);

    // Without terms nothing is dropped for a zero score.
    LocalMemorySelectionCoverage none;
    EXPECT_EQ(rank({source("a"), source("b")}, {}, {}, none).candidates().size(), 2u);
    EXPECT_EQ(none.omittedSources, 0);
}

TEST(LocalMemoryCandidateRankingTest, EqualScoresBreakOnKeysAndEvictedRanksStayOut) {
    LocalMemoryRetrievalLimits limits;
    limits.maximumCandidateSources = 1;
    struct Row {
        std::vector<std::string> stream;
        std::vector<std::string> kept;
        std::int64_t omitted;
    };
    const std::vector<Row> rows{
        // A smaller key replaces the kept one, whose occurrence is omitted.
        {{"b", "a"}, {"a"}, 1},
        // A greater key is refused.
        {{"a", "b"}, {"a"}, 1},
        // "b" was evicted: the same rank later is refused even though it would fit.
        {{"b", "a", "b"}, {"a"}, 2},
        // Repeats of the kept key merge without omission.
        {{"a", "a"}, {"a"}, 0},
    };
    for (const auto& row : rows) {
        std::vector<LocalMemoryQuestionSource> stream;
        for (const auto& text : row.stream) stream.push_back(source(text));
        LocalMemorySelectionCoverage coverage;
        const auto ranking = rank(stream, {}, limits, coverage);
        EXPECT_EQ(texts(ranking.candidates()), row.kept) << row.stream.size();
        EXPECT_EQ(coverage.omittedSources, row.omitted) << row.stream.size();
    }
}

TEST(LocalMemoryCandidateRankingTest, SameEvidenceMergesVisitsAndCitations) {
    auto first = source("budget", {visitAt(1, "2025-03-04T08:00:00Z")});
    first.citations = {{.eventID = uuid(1), .quote = "budget"}};
    first.segments = std::vector<LocalMemoryPassageSegment>{{.text = "budget", .citationIndices = {0}}};
    auto second = first;
    second.visits = {visitAt(2, "2025-03-04T09:00:00Z")};
    second.visits[0].entry.title = first.visits[0].entry.title; // same context identity
    second.citations = {{.eventID = uuid(2), .quote = "budget"}};
    LocalMemorySelectionCoverage coverage;
    const auto candidates = rank({first, second}, {"budget"}, {}, coverage).candidates();
    ASSERT_EQ(candidates.size(), 1u);
    const auto& merged = candidates.front();
    EXPECT_EQ(merged.occurrences, 2);
    EXPECT_EQ(merged.source.visits.size(), 2u);
    EXPECT_EQ(merged.source.citations.size(), 2u);
    EXPECT_EQ(merged.source.segments->front().citationIndices, (std::vector<std::int64_t>{0, 1}));

    // A merge past the limit leaves the candidate as it was and counts one omission.
    LocalMemoryRetrievalLimits tight;
    tight.maximumSources = 64;
    tight.maximumArchiveBytes = 64; // limit per source: its own first encoding
    LocalMemorySelectionCoverage refused;
    // The first source itself is longer than 64 bytes and never becomes a candidate.
    EXPECT_TRUE(rank({first, second}, {"budget"}, tight, refused).candidates().empty());
    tight.maximumArchiveBytes = 4'194'304;
    tight.maximumSources = 1; // merge limit = 4 MiB: the merge fits
    LocalMemorySelectionCoverage fits;
    EXPECT_EQ(rank({first, second}, {"budget"}, tight, fits).candidates().front().occurrences, 2);
}

TEST(LocalMemorySourceSelectionTest, OrdersTiesPicksNoveltyAndRespectsLimits) {
    // Equal scores (no terms): the later latest visit first, then text bytes.
    std::vector<LocalMemoryQuestionSource> stream{
        source("old", {visitAt(1, "2025-03-04T07:00:00Z")}),
        source("zeta", {visitAt(2, "2025-03-04T09:00:00Z")}),
        source("alpha", {visitAt(3, "2025-03-04T09:00:00Z")}),
        source("no visit"),
    };
    LocalMemorySelectionCoverage coverage;
    const auto ranking = rank(stream, {}, {}, coverage);
    const auto base = packet();
    const auto all = selectLocalMemorySources(base.replacingSources({}, coverage), ranking, {});
    std::vector<std::string> order;
    for (const auto& s : all.sources) order.push_back(s.alias + ":" + s.text);
    EXPECT_EQ(order, (std::vector<std::string>{"a1:alpha", "a2:zeta", "a3:old", "a4:no visit"}));
    EXPECT_EQ(all.coverage.selectedSources, 4);
    EXPECT_EQ(all.coverage.selectedVisits, 3);

    LocalMemoryRetrievalLimits one;
    one.maximumSources = 1;
    const auto single = selectLocalMemorySources(base.replacingSources({}, coverage), ranking, one);
    ASSERT_EQ(single.sources.size(), 1u);
    EXPECT_EQ(single.sources[0].alias, "a1");
    EXPECT_EQ(single.coverage.omittedSources, 3);

    // A source that does not fit the model input is skipped; later ones still get in, aliases stay consecutive.
    std::vector<LocalMemoryQuestionSource> sized{source(std::string(900, 'b'), {visitAt(1, "2025-03-04T09:00:00Z")}),
                                                 source("small", {visitAt(2, "2025-03-04T08:00:00Z")})};
    LocalMemorySelectionCoverage sizedCoverage;
    const auto sizedRanking = rank(sized, {}, {}, sizedCoverage);
    LocalMemoryRetrievalLimits compact;
    compact.maximumPacketBytes = static_cast<std::int64_t>(base.modelInputBytes()) + 600;
    const auto fitted = selectLocalMemorySources(base.replacingSources({}, sizedCoverage), sizedRanking, compact);
    ASSERT_EQ(fitted.sources.size(), 1u);
    EXPECT_EQ(fitted.sources[0].alias, "a1");
    EXPECT_EQ(fitted.sources[0].text, "small");
    EXPECT_EQ(fitted.coverage.omittedSources, 1);
}

TEST(LocalMemorySourceSelectionTest, RepeatedTextIsDiscountedForNovelty) {
    // Two candidates of one window context: once "budget plan" is chosen, the copy with trailing
    // white space is a known identity there and falls behind a fresh text.
    auto visitA = visitAt(1, "2025-03-04T09:00:00Z");
    auto visitB = visitAt(2, "2025-03-04T09:00:00Z");
    auto visitC = visitAt(3, "2025-03-04T08:00:00Z");
    visitB.entry.title = visitA.entry.title;
    std::vector<LocalMemoryQuestionSource> stream{source("budget plan", {visitA}), source("budget plan \n", {visitB}),
                                                  source("budget review", {visitC})};
    LocalMemorySelectionCoverage coverage;
    const auto ranking = rank(stream, {"budget"}, {}, coverage);
    const auto selected = selectLocalMemorySources(packet().replacingSources({}, coverage), ranking, {});
    ASSERT_EQ(selected.sources.size(), 3u);
    EXPECT_EQ(selected.sources[0].text, "budget plan");
    EXPECT_EQ(selected.sources[1].text, "budget review");
    EXPECT_EQ(selected.sources[2].text, "budget plan \n");
}
