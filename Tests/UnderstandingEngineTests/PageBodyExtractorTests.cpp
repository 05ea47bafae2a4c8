#include <gtest/gtest.h>

#include "SmallContexts.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/PageBodyExtractor.hpp"

namespace UnderstandingEngine {
namespace {

using namespace UnderstandingEngineTesting;

void expectBalanced(const PageBodyPreparation& preparation) {
    const auto& s = preparation.statistics;
    std::int64_t removedBytes = 0;
    for (const auto& removal : preparation.removals) removedBytes += removal.bytes;
    EXPECT_EQ(s.referenceOccurrencesAfter, s.referenceOccurrencesBefore - s.removedChromeReferences - s.duplicateReferences);
    EXPECT_EQ(s.occurrenceTextBytesAfter, s.occurrenceTextBytesBefore - removedBytes);
}

TEST(PageBodyExtractorTest, ContextWithoutObservationsEndsWithAnEmptyPool) {
    const auto result = PageBodyExtractor::prepare(context({}, {evidence("e1", "text")}));
    EXPECT_TRUE(result.bodyContext.evidence.empty());
    EXPECT_EQ(result.statistics.uniqueEvidenceBefore, 1);
    EXPECT_EQ(result.statistics.uniqueEvidenceAfter, 0);
    EXPECT_TRUE(result.removals.empty());
    EXPECT_TRUE(result.bodyContext.diagnostics.empty());
}

TEST(PageBodyExtractorTest, FilterRunsFirstAndItsStatisticsAreKept) {
    const auto input = context({observation(1, {reference("e1"), reference("e2")})},
                               {evidence("e1", "password=hunter2hunter2"), evidence("e2", "body")});
    const auto result = PageBodyExtractor::prepare(input);
    EXPECT_EQ(result.filteringStatistics.excludedEvidence, 1);
    EXPECT_EQ(result.filteredContext.evidence.size(), 1u);
    EXPECT_EQ(result.statistics.uniqueEvidenceBefore, 1);
}

TEST(PageBodyExtractorTest, ChromeLabelsStayOnlyNearAnAnchorOrWhenPathsLeaveItOpen) {
    struct Case {
        std::string anchorBlock;
        std::string labelBlock;
        bool stays;
        std::int64_t uncertain;
    };
    const std::vector<Case> cases{
        {"window/0/3/5/AXValue/utf16:0", "window/0/3/2/AXTitle/utf16:0", true, 0},  // siblings
        {"window/0/4/5/AXValue/utf16:0", "window/0/3/2/AXTitle/utf16:0", false, 0}, // shared prefix of two
        {"window/0/AXValue/utf16:0", "window/0/3/2/AXTitle/utf16:0", true, 1},      // anchor has no node path
        {"window/0/3/5/AXValue/utf16:0", "window//3/AXTitle/utf16:0", true, 1},     // label has no node path
    };
    for (const auto& each : cases) {
        const auto input = context({observation(1, {reference("f", {each.anchorBlock}, true), reference("m", {each.labelBlock})})},
                                   {evidence("f", "draft", TextKind::editing, "AXTextArea"),
                                    evidence("m", "File", TextKind::label, "AXMenuItem")});
        const auto result = PageBodyExtractor::prepare(input);
        EXPECT_EQ(result.bodyContext.observations[0].evidence.size(), each.stays ? 2u : 1u) << each.labelBlock;
        EXPECT_EQ(result.statistics.uncertainContextReferences, each.uncertain) << each.labelBlock;
        const auto& diagnostics = result.bodyContext.diagnostics;
        EXPECT_EQ(!diagnostics.empty() && diagnostics[0].code == "pageBody.insufficientStructure", each.uncertain > 0);
        expectBalanced(result);
    }
}

TEST(PageBodyExtractorTest, ChromeTextsThatAreNotLabelsStayOnlyWhenProtected) {
    const auto input = context({observation(1, {reference("r"), reference("t"), reference("l")})},
                               {evidence("r", "Open", TextKind::reading, "AXMenuItem"),
                                evidence("t", "typed", TextKind::editing, "AXToolbar"),
                                evidence("l", "Bold", TextKind::label, "AXToolbar")});
    const auto result = PageBodyExtractor::prepare(input);
    // "t" is an editing anchor without block ids, so "l" is uncertain and stays.
    ASSERT_EQ(result.bodyContext.observations[0].evidence.size(), 2u);
    EXPECT_EQ(result.bodyContext.observations[0].evidence[0].evidenceID, "t");
    ASSERT_EQ(result.removals.size(), 1u);
    EXPECT_EQ(result.removals[0].reason, "explicit_chrome_role");
    EXPECT_EQ(result.removals[0].bytes, 4);

    const auto withoutAnchor = context({observation(1, {reference("l")})}, {evidence("l", "Bold", TextKind::label, "AXToolbar")});
    const auto removed = PageBodyExtractor::prepare(withoutAnchor);
    EXPECT_EQ(removed.statistics.removedChromeReferences, 1);
    EXPECT_EQ(removed.statistics.uncertainContextReferences, 0);
    EXPECT_TRUE(removed.bodyContext.evidence.empty());
}

TEST(PageBodyExtractorTest, RepeatedReferencesAreRemovedWithinOneObservationOnly) {
    auto input = context({observation(1, {reference("e1", {"window/0/1/AXValue"}), reference("e1", {"window/0/1/AXValue"}),
                                          reference("e1", {"window/0/2/AXValue", "window/0/1/AXValue"})}),
                          observation(2, {reference("e1", {"window/0/1/AXValue"}), reference("row"), reference("row")})},
                         {evidence("e1", "hello"), evidence("row", "$ ls"), evidence("only-terminal", "x")});
    input.observations[1].terminalRegions.push_back({"r", std::nullopt, {"row"}, {"only-terminal"}, false});
    const auto result = PageBodyExtractor::prepare(input);
    EXPECT_EQ(result.statistics.duplicateReferences, 1);
    EXPECT_EQ(result.bodyContext.observations[0].evidence.size(), 2u);
    EXPECT_EQ(result.bodyContext.observations[1].evidence.size(), 3u);
    EXPECT_EQ(result.bodyContext.evidence.size(), 3u); // the terminal-only item stays
    ASSERT_EQ(result.removals.size(), 1u);
    EXPECT_EQ(result.removals[0].reason, "duplicate_reference");
    EXPECT_EQ(result.removals[0].bytes, 5);
    expectBalanced(result);
}

TEST(PageBodyExtractorTest, MissingEvidenceStaysAndIsReportedAfterUncertainty) {
    const auto input = context({observation(1, {reference("f", {"window/0/AXValue"}, true), reference("m", {"window/0/3/1/AXTitle"}),
                                                reference("gone"), reference("gone2")})},
                               {evidence("f", "x", TextKind::editing), evidence("m", "Edit", TextKind::label, "AXMenu")});
    const auto result = PageBodyExtractor::prepare(input);
    EXPECT_EQ(result.statistics.missingEvidenceReferences, 2);
    ASSERT_EQ(result.bodyContext.diagnostics.size(), 2u);
    EXPECT_EQ(result.bodyContext.diagnostics[0].code, "pageBody.insufficientStructure");
    EXPECT_EQ(result.bodyContext.diagnostics[1].code, "pageBody.missingEvidence");
    EXPECT_EQ(result.bodyContext.diagnostics[1].count, std::optional<std::int64_t>(2));
    EXPECT_EQ(result.bodyContext.observations[0].evidence.size(), 4u);
}

} // namespace
} // namespace UnderstandingEngine

namespace UnderstandingEngine {
namespace {

TEST(PageBodyExtractorTest, RecordsKeepTheirJSONKeys) {
    PageBodyStatistics statistics;
    statistics.duplicateReferences = 2;
    const auto bytes = Platform::JSON::encodeBytes(statistics, {}, {});
    EXPECT_TRUE(bytes.starts_with("{\"version\":\"page-body-structural-v1\",\"uniqueEvidenceBefore\":0,"));
    EXPECT_EQ(Platform::JSON::decodeBytes<PageBodyStatistics>(bytes), statistics);
    auto missing = Platform::JSON::parse(bytes);
    missing.erase("missingEvidenceReferences");
    EXPECT_THROW(Platform::JSON::decode<PageBodyStatistics>(missing), Platform::JSON::DecodingError);

    const PageBodyRemoval removal{UnderstandingEngineTesting::uuid(1), "e1", {"window/0/1/AXValue"}, "duplicate_reference", 5};
    const auto removalBytes = Platform::JSON::encodeBytes(removal, {}, {.slashes = Platform::JSON::Slashes::raw});
    EXPECT_EQ(removalBytes, "{\"observationID\":\"" + removal.observationID.uuidString() +
                                "\",\"evidenceID\":\"e1\",\"blockIDs\":[\"window/0/1/AXValue\"],\"reason\":\"duplicate_reference\",\"bytes\":5}");
    EXPECT_EQ(Platform::JSON::decodeBytes<PageBodyRemoval>(removalBytes), removal);
}

} // namespace
} // namespace UnderstandingEngine
