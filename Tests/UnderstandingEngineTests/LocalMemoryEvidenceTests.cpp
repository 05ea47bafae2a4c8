#include <cctype>
#include <functional>

#include <gtest/gtest.h>

#include "LocalMemoryRetrievalFixtures.hpp"
#include "Platform/Crypto.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCanonicalJSON.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryEvidence.hpp"

using namespace LocalMemoryFixtures;
using LocalMemoryRetrieval::VerifiedHourlyClaim;
using HourlyClaim = HourlyMemoryClaimKind;

namespace {

LocalVazozerDetail detailWith(std::vector<LocalVazozerBlock> blocks) {
    LocalVazozerContent content;
    content.source = window();
    content.blocks = std::move(blocks);
    return {.entry = entry(1, "2025-03-04T08:15:00Z"), .content = content};
}

HourlyMemoryCitation citationOf(const LocalVazozerDetail& detail, std::optional<std::int64_t> block = std::nullopt,
                                std::optional<std::string> quote = std::nullopt) {
    return {.eventID = detail.entry.id, .snapshotRecordID = detail.entry.snapshotRecordID,
            .snapshotKey = detail.entry.snapshotKey, .bodyVersion = detail.entry.bodyVersion, .blockIndex = block,
            .quote = std::move(quote)};
}

} // namespace

TEST(LocalMemoryEvidenceTest, CitationsMatchOnlyWhatTheIndexHoldsNow) {
    const auto detail = detailWith({block("Budget approved"), block("", VazozerCore::TextKind::editing), block("")});
    auto excluded = detail;
    excluded.entry.status = VazozerCore::VazozerStatus::excluded;
    auto failed = detail;
    failed.entry.status = VazozerCore::VazozerStatus::error;
    failed.content.reset();
    const std::optional<VerifiedHourlyClaim> none;
    const auto v2 = [](HourlyClaim kind) { return std::optional(VerifiedHourlyClaim{.schemaVersion = 2, .kind = kind}); };
    struct Row {
        const char* name;
        HourlyMemoryCitation citation;
        const LocalVazozerDetail& detail;
        std::optional<VerifiedHourlyClaim> claim;
        bool matches;
    };
    auto otherKey = citationOf(detail);
    otherKey.snapshotKey = "K-old";
    auto noRecord = citationOf(detail);
    noRecord.snapshotRecordID.reset();
    const std::vector<Row> rows{
        {"whole event", citationOf(detail), detail, none, true},
        {"whole event with a quote", citationOf(detail, std::nullopt, "Budget"), detail, none, false},
        {"other snapshot key", otherKey, detail, none, false},
        {"snapshot record missing on one side", noRecord, detail, none, false},
        {"quote inside the block", citationOf(detail, 0, "get"), detail, none, true},
        {"quote in other case", citationOf(detail, 0, "GET"), detail, none, false},
        {"block without quote", citationOf(detail, 0), detail, none, false},
        {"block past the end", citationOf(detail, 3, "x"), detail, none, false},
        {"empty quote, empty field", citationOf(detail, 1, ""), detail, none, true},
        {"empty quote, empty reading", citationOf(detail, 2, ""), detail, none, false},
        {"quote of an excluded event", citationOf(excluded, 0, "Budget"), excluded, none, false},
        {"schema 1 keeps the quote rules", citationOf(detail, 0, "Budget"), detail, std::optional(VerifiedHourlyClaim{1, HourlyClaim::reading}), true},
        {"unobserved, error event", citationOf(failed), failed, v2(HourlyClaim::unobserved), true},
        {"unobserved with a block", citationOf(detail, 0), detail, v2(HourlyClaim::unobserved), false},
        {"reading of the event", citationOf(detail), detail, v2(HourlyClaim::reading), true},
        {"reading of a block", citationOf(detail, 0), detail, v2(HourlyClaim::reading), false},
        {"reading with a quote", citationOf(detail, std::nullopt, "Budget"), detail, v2(HourlyClaim::reading), false},
        {"reading of an error event", citationOf(failed), failed, v2(HourlyClaim::reading), false},
        {"editing of a field", citationOf(detail, 1), detail, v2(HourlyClaim::editing), true},
        {"editing of a label", citationOf(detail, 0), detail, v2(HourlyClaim::editing), false},
        {"human assertion", citationOf(detail), detail, v2(HourlyClaim::humanAssertion), false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(LocalMemoryRetrieval::matches(row.citation, row.detail, row.claim), row.matches) << row.name;
    }
}

TEST(LocalMemoryEvidenceTest, HourlyEvidenceIsBoundedAndCitesItsCitation) {
    std::vector<LocalVazozerBlock> blocks;
    for (int i = 0; i < 193; ++i) blocks.push_back(block("b" + std::to_string(1000 + i)));
    const auto wide = detailWith(blocks);
    const auto lookup = [&](const LocalVazozerDetail& detail) {
        return LocalMemoryRetrieval::DetailLookup([&detail](const Platform::UUID& id) {
            return id == detail.entry.id ? &detail : nullptr;
        });
    };
    std::vector<HourlyMemoryCitation> cites192;
    for (int i = 0; i < 192; ++i) cites192.push_back(citationOf(wide, i));
    EXPECT_EQ(LocalMemoryRetrieval::hourlyEvidence(cites192, lookup(wide))->size(), 192u);
    auto cites193 = cites192;
    cites193.push_back(citationOf(wide, 192));
    EXPECT_FALSE(LocalMemoryRetrieval::hourlyEvidence(cites193, lookup(wide)));
    EXPECT_FALSE(LocalMemoryRetrieval::hourlyEvidence({citationOf(wide)}, lookup(wide))); // the whole event: 193 blocks

    // A repeated text costs a segment but no bytes.
    const auto repeated = detailWith({block(std::string(10, 'r'))});
    const std::vector<HourlyMemoryCitation> same(150, citationOf(repeated, 0));
    const auto evidence = LocalMemoryRetrieval::hourlyEvidence(same, lookup(repeated));
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->size(), 150u);
    EXPECT_EQ(evidence->at(149).citationIndices, (std::vector<std::int64_t>{149}));
    const auto large = detailWith({block(std::string(8'193, 'x'))});
    EXPECT_FALSE(LocalMemoryRetrieval::hourlyEvidence({citationOf(large, 0)}, lookup(large)));
    EXPECT_FALSE(LocalMemoryRetrieval::hourlyEvidence({citationOf(wide, 500)}, lookup(wide)));
    EXPECT_FALSE(LocalMemoryRetrieval::hourlyEvidence({{.eventID = uuid(77)}}, lookup(wide)));
    EXPECT_EQ(LocalMemoryRetrieval::hourlyEvidence({}, lookup(wide))->size(), 0u);
}

TEST(LocalMemoryEvidenceTest, CurrentReportNeedsAConsistentCurrentRecord) {
    HourlyMemoryReport report;
    report.schemaVersion = 2;
    report.intervalStart = iso("2025-03-04T08:00:00Z");
    report.intervalEnd = iso("2025-03-04T09:00:00Z");
    report.inputDigest = "input";
    HourlyMemoryRecord record;
    record.versionID = "v";
    record.hourStart = report.intervalStart;
    record.inputDigest = "input";
    record.state = HourlyMemoryState::current;
    record.report = report;
    record.reportDigest = Platform::sha256Hex(LocalMemoryRetrieval::encode(report));
    EXPECT_TRUE(LocalMemoryRetrieval::currentReport(record));

    const std::vector<std::pair<std::string, std::function<void(HourlyMemoryRecord&)>>> refused{
        {"superseded", [](auto& r) { r.state = HourlyMemoryState::superseded; }},
        {"no digest", [](auto& r) { r.reportDigest.reset(); }},
        {"upper-case digest",
         [](auto& r) {
             for (auto& c : *r.reportDigest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }},
        {"schema 4", [](auto& r) { r.report->schemaVersion = 4; }},
        {"other hour", [](auto& r) { r.hourStart = r.hourStart.addingSeconds(3'600); }},
        {"other input", [](auto& r) { r.inputDigest = "other"; }},
        {"edited report", [](auto& r) { r.report->inputDigest = "input"; r.report->intervalEnd = r.report->intervalEnd.addingSeconds(1); }},
    };
    for (const auto& [name, change] : refused) {
        auto copy = record;
        change(copy);
        EXPECT_FALSE(LocalMemoryRetrieval::currentReport(copy)) << name;
    }
    // Schema 1 is trusted without its digest.
    auto legacy = record;
    legacy.report->schemaVersion = 1;
    legacy.reportDigest = "anything";
    EXPECT_TRUE(LocalMemoryRetrieval::currentReport(legacy));
}
