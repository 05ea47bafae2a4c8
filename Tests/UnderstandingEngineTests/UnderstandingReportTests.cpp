#include <gtest/gtest.h>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/UnderstandingReport.hpp"

namespace UnderstandingEngine {
namespace {

const Platform::UUID contextID = *Platform::UUID::parse("11111111-2222-3333-4444-555555555555");
const Platform::UUID observationID = *Platform::UUID::parse("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");

UnderstandingClaim claim(std::string id, ClaimKind kind) {
    return UnderstandingClaim{.id = std::move(id), .kind = kind, .status = ClaimStatus::observed, .text = "t",
                              .citations = {SourceCitation{.observationID = observationID}}};
}

TEST(UnderstandingReportTest, AllClaimsWalksSubjectsClaimsThenLimitations) {
    UnderstandingReport report{.contextID = contextID};
    report.episodes.push_back({"e1", claim("s1", ClaimKind::subject), {claim("c1", ClaimKind::action), claim("c2", ClaimKind::result)}});
    report.episodes.push_back({"e2", claim("s2", ClaimKind::subject), {}});
    report.limitations.push_back(claim("l1", ClaimKind::limitation));
    std::vector<std::string> ids;
    for (const auto& each : report.allClaims()) ids.push_back(each.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"s1", "c1", "c2", "s2", "l1"}));
    EXPECT_TRUE(UnderstandingReport{}.allClaims().empty());
}

TEST(UnderstandingReportTest, JSONLeavesAbsentFieldsOutAndReadsNullAsAbsent) {
    UnderstandingReport report{.contextID = contextID, .limitations = {claim("l1", ClaimKind::limitation)}};
    const std::string bytes = canonicalReportJSON(report);
    EXPECT_EQ(bytes, "{\"contextID\":\"11111111-2222-3333-4444-555555555555\",\"episodes\":[],\"limitations\":[{"
                     "\"citations\":[{\"observationID\":\"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE\"}],\"id\":\"l1\","
                     "\"kind\":\"limitation\",\"status\":\"observed\",\"supersedes\":[],\"text\":\"t\"}],"
                     "\"schemaVersion\":1}");
    const std::string withNulls =
        "{\"schemaVersion\":2,\"contextID\":\"11111111-2222-3333-4444-555555555555\",\"episodes\":[],\"limitations\":"
        "[{\"id\":\"l1\",\"kind\":\"limitation\",\"status\":\"observed\",\"text\":\"t\",\"uncertainty\":null,"
        "\"extra\":1,\"citations\":[{\"observationID\":\"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee\",\"evidenceID\":null,"
        "\"quote\":null,\"diagnosticCode\":null}],\"supersedes\":[]}]}";
    auto decoded = Platform::JSON::decodeBytes<UnderstandingReport>(withNulls);
    EXPECT_EQ(decoded.schemaVersion, 2);
    decoded.schemaVersion = 1;
    EXPECT_EQ(decoded, report);
    EXPECT_EQ(canonicalReportJSON(decoded), bytes);

    auto empty = report;
    empty.limitations[0].uncertainty = "";
    const auto emptyBack = Platform::JSON::decodeBytes<UnderstandingReport>(canonicalReportJSON(empty));
    EXPECT_EQ(emptyBack.limitations[0].uncertainty, std::optional<std::string>(""));
}

TEST(UnderstandingReportTest, ReadingRefusesMissingListsAndUnknownCases) {
    const std::string good = "{\"id\":\"c\",\"kind\":\"action\",\"status\":\"observed\",\"text\":\"t\","
                             "\"citations\":[],\"supersedes\":[]}";
    EXPECT_NO_THROW(Platform::JSON::decodeBytes<UnderstandingClaim>(good));
    const std::vector<std::string> bad{
        "{\"id\":\"c\",\"kind\":\"action\",\"status\":\"observed\",\"text\":\"t\",\"citations\":[]}",
        "{\"id\":\"c\",\"kind\":\"action\",\"status\":\"observed\",\"text\":\"t\",\"supersedes\":[]}",
        "{\"id\":\"c\",\"kind\":\"Action\",\"status\":\"observed\",\"text\":\"t\",\"citations\":[],\"supersedes\":[]}",
        "{\"id\":\"c\",\"kind\":\"action\",\"status\":\"seen\",\"text\":\"t\",\"citations\":[],\"supersedes\":[]}",
        "{\"id\":\"c\",\"kind\":\"action\",\"status\":\"observed\",\"text\":5,\"citations\":[],\"supersedes\":[]}",
    };
    for (const auto& bytes : bad) {
        EXPECT_THROW(Platform::JSON::decodeBytes<UnderstandingClaim>(bytes), Platform::JSON::DecodingError) << bytes;
    }
}

TEST(UnderstandingReportTest, EqualityIsCanonicalWhileBytesDiffer) {
    auto composed = claim("c", ClaimKind::action);
    composed.text = "caf\u00e9";
    auto decomposed = composed;
    decomposed.text = "cafe\u0301";
    EXPECT_EQ(composed, decomposed);
    UnderstandingReport a{.contextID = contextID, .limitations = {composed}};
    UnderstandingReport b{.contextID = contextID, .limitations = {decomposed}};
    EXPECT_EQ(a, b);
    EXPECT_NE(canonicalReportJSON(a), canonicalReportJSON(b));
}

} // namespace
} // namespace UnderstandingEngine
