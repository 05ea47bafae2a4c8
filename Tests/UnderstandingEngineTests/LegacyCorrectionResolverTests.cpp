#include <functional>

#include <gtest/gtest.h>

#include "MemoryFixtures.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/LegacyCorrectionResolver.hpp"

using namespace MemoryTesting;

namespace {

using Failure = LegacyCorrectionResolutionError::Case;

std::string canonical(const UnderstandingReport& report) {
    return Platform::JSON::encodeBytes(report, Platform::JSON::Encoder{},
                                       {.keys = Platform::JSON::KeyOrder::sorted, .slashes = Platform::JSON::Slashes::raw});
}

// Context 1: observation 1 is a captured window showing "Alpha beta"; observation 2 shows
// "Gamma" without a window (no content in the index).
struct Archive {
    UnderstandingCore::SessionContext context = [] {
        auto context = memoryContext(1, {"Alpha beta", "Gamma"});
        auto& first = context.observations[0];
        first.source = VazozerCore::VazozerSource{.processID = 3, .appName = "Notes", .windowID = "w"};
        first.snapshotRecordID = UnderstandingEngineTesting::uuid(77);
        first.snapshotTimestamp = first.timestamp;
        first.isComplete = true;
        return context;
    }();
    UnderstandingReport report = memoryReport(1, cite(1, 1, "Alpha"), {memoryClaim("c1", ClaimKind::action, "Read",
                                                                                   {cite(1, 2, "Gamma")})});
    MemoryClaimRecord claim = [this] {
        MemoryClaimRecord record;
        record.reference.report = {.analysisID = UnderstandingEngineTesting::uuid(90), .contextID = context.id,
                                   .version = Platform::sha256Hex(canonical(report))};
        record.reference.claimID = "s";
        record.claim = report.episodes[0].subject;
        return record;
    }();

    LocalVazozerDetail detailOfFirst() const {
        const auto& observation = context.observations[0];
        LocalVazozerContent content;
        content.source = *observation.source;
        content.isComplete = true;
        content.blocks.push_back({.blockIDs = {}, .text = "Alpha beta", .role = "AXStaticText", .attribute = "AXValue",
                                  .visibility = VazozerCore::TextVisibility::intersectsViewport});
        LocalVazozerEntry entry;
        entry.id = observation.id;
        entry.timestamp = observation.timestamp;
        entry.status = observation.status;
        entry.snapshotRecordID = observation.snapshotRecordID;
        entry.snapshotTimestamp = observation.snapshotTimestamp;
        entry.snapshotKey = Platform::sha256Hex(encodeLocalVazozerPayload(content));
        entry.bodyVersion = "page-body-structural-v1";
        return {.entry = entry, .content = content};
    }
};

template <class F>
std::optional<Failure> failureOf(F&& f) {
    try {
        f();
    } catch (const LegacyCorrectionResolutionError& error) {
        return error.kind();
    }
    return std::nullopt;
}

} // namespace

TEST(LegacyCorrectionResolverTest, ResolvesACitationToTheIndexedPassage) {
    const Archive archive;
    const LegacyCorrectionResolver resolver(archive.claim, archive.context, archive.report);
    const auto detail = archive.detailOfFirst();
    const auto citation = resolver.resolve(cite(1, 1, "Alpha"), detail);
    EXPECT_EQ(citation.eventID, archive.context.observations[0].id);
    EXPECT_EQ(citation.snapshotRecordID, archive.context.observations[0].snapshotRecordID);
    EXPECT_EQ(citation.snapshotKey, detail.entry.snapshotKey);
    EXPECT_EQ(citation.bodyVersion, "page-body-structural-v1");
    EXPECT_EQ(citation.blockIndex, 0);
    EXPECT_EQ(citation.quote, "Alpha");

    const std::vector<std::pair<const char*, std::function<void(SourceCitation&, LocalVazozerDetail&)>>> cases = {
        {"another diagnostic code", [](auto& c, auto&) { c.diagnosticCode = "x"; }},
        {"another timestamp", [](auto&, auto& d) { d.entry.timestamp = d.entry.timestamp.addingSeconds(1); }},
        {"other content", [](auto&, auto& d) { d.content->blocks[0].text = "Alpha"; }},
        {"another key", [](auto&, auto& d) { d.entry.snapshotKey = std::string(64, '0'); }},
        {"another body version", [](auto&, auto& d) { d.entry.bodyVersion = "page-body-structural-v0"; }},
        {"no content", [](auto&, auto& d) { d.content.reset(); }},
    };
    for (const auto& c : cases) {
        auto cited = cite(1, 1, "Alpha");
        auto changed = detail;
        c.second(cited, changed);
        EXPECT_EQ(failureOf([&] { resolver.resolve(cited, changed); }), Failure::sourceMismatch) << c.first;
    }
}

TEST(LegacyCorrectionResolverTest, RefusesArchivesThatDoNotBelongTogether) {
    const std::vector<std::pair<const char*, std::function<void(Archive&)>>> cases = {
        {"another report version", [](auto& a) { a.claim.reference.report.version = std::string(64, '0'); }},
        {"another context", [](auto& a) { a.claim.reference.report.contextID = UnderstandingEngineTesting::uuid(1); }},
        {"a changed claim text", [](auto& a) { a.claim.claim.text = "Other"; }},
        {"another claim id", [](auto& a) { a.claim.reference.claimID = "c1"; }},
    };
    for (const auto& c : cases) {
        Archive archive;
        c.second(archive);
        EXPECT_EQ(failureOf([&] { LegacyCorrectionResolver(archive.claim, archive.context, archive.report); }),
                  Failure::archiveMismatch)
            << c.first;
    }
    // An archive whose report does not validate against its context: the validator's own error.
    Archive duplicate;
    duplicate.context.observations[1].id = duplicate.context.observations[0].id;
    try {
        LegacyCorrectionResolver(duplicate.claim, duplicate.context, duplicate.report);
        ADD_FAILURE() << "accepted";
    } catch (const LegacyCorrectionResolutionError&) {
        ADD_FAILURE() << "the report validation should have refused first";
    } catch (const std::exception&) {
    }
}

TEST(LegacyCorrectionResolverTest, EvidenceMustBeFoundExactlyOnce) {
    Archive archive;
    archive.claim.reference.claimID = "c1";
    archive.claim.claim = archive.report.episodes[0].claims[0];
    const LegacyCorrectionResolver resolver(archive.claim, archive.context, archive.report);
    // Observation 2 has no window: it resolves only against a detail without content.
    const auto& second = archive.context.observations[1];
    LocalVazozerDetail detail;
    detail.entry.id = second.id;
    detail.entry.timestamp = second.timestamp;
    detail.entry.status = second.status;
    const auto citation = resolver.resolve(cite(1, 2, "Gamma"), detail);
    EXPECT_FALSE(citation.snapshotKey);
    EXPECT_EQ(citation.blockIndex, 0);
    detail.entry.snapshotKey = "k";
    EXPECT_EQ(failureOf([&] { resolver.resolve(cite(1, 2, "Gamma"), detail); }), Failure::sourceMismatch);
}
