#include <gtest/gtest.h>

#include "SmallContexts.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/NormalizedUnderstandingInput.hpp"
#include "UnderstandingEngine/SensitiveEvidenceFilter.hpp"
#include "UnderstandingEngine/SensitiveEvidenceURL.hpp"

namespace UnderstandingEngine {
namespace {

using namespace UnderstandingEngineTesting;
using Filter = SensitiveEvidenceFilter;

struct ReasonCase {
    std::string text;
    std::optional<std::string> reason;
};

void expectReasons(const std::vector<ReasonCase>& cases) {
    for (const auto& each : cases) {
        EXPECT_EQ(Filter::exclusionReason(each.text), each.reason) << each.text;
    }
}

const std::optional<std::string> none;

TEST(SensitiveEvidenceFilterTest, PaymentNumbersNeedThirteenToNineteenDigitsPassingLuhn) {
    expectReasons({
        {"card 4111 1111 1111 1111 ok", "payment_number"},
        {"4111-1111-1111-1111", "payment_number"},
        {"4111111111111111", "payment_number"},
        {"card 4111 1111 1111 1112 ok", none},  // fails the check
        {"411111111111", none},                 // 12 digits
        {"41111111111111111111", none},         // 20 digits
        {"4111111111111111x", none},            // glued to a letter
        {"4111  1111 1111 1111", none},         // two separators between digits
    });
}

TEST(SensitiveEvidenceFilterTest, DetectorsRecogniseTheirFormsAndNothingNearby) {
    expectReasons({
        {"-----BEGIN RSA PRIVATE KEY-----", "private_key"},
        {"x -----BEGIN PRIVATE KEY----- y", "private_key"},
        {"-----BEGIN OPENSSH PRIVATE KEY-----", "private_key"},
        {"-----BEGIN PUBLIC KEY-----", none},
        {"-----begin private key-----", none},
        {"key sk-proj-abcdefghijklmnop1234", "recognized_token"},
        {"ghp_abcdefghijklmnopqrstuvwx", "recognized_token"},
        {"github_pat_11ABCDEFG_abcdefghijklmnop", "recognized_token"},
        {"xoxb-1234567890-abcdef", "recognized_token"},
        {"AKIAIOSFODNN7EXAMPLE", "recognized_token"},
        {"AIzaSyA1234567890abcdefghijklmnopqrstu", "recognized_token"},
        {"sk_live_abcdefghijklmnop12", "recognized_token"},
        {"00D000000000001!AQ0AQH0dMHZfz972Szmpkb58urFRkgeBGsxL", "recognized_token"},
        {"sk-short", none},
        {"AKIAIOSFODNN7EXAMPL", none},
        {"task-abcdefghijklmnopqrstuvwxyz", none},
        {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U", "jwt"},
        {"eyJabc.defghijkl.mnopqrstu", none},
        {"Authorization: Bearer abcdefgh12345", "authorization"},
        {"Cookie: sessionid=abc123def", "authorization"},
        {"Basic dXNlcjpwYXNzd29yZA==", "authorization"},
        {"a bearer of bad news", none},
        {"Bearer token", none},
        {"password=hunter2hunter2", "secret_assignment"},
        {"api_key: 'abcdefgh12'", "secret_assignment"},
        {"CLIENT-SECRET = xyzxyzxyz", "secret_assignment"},
        {"password=short", none},
        {"passwords are great", none},
        {"https://x.example/a?token=abc", "session_url"},
        {"https://x.example/#code=x", "session_url"},
        {"https://x.example/a?page=2", none},
        {"ftp://user:pass@host.example", "url_credentials"},
        {"https://host.example/user:pass", none},
        {"https://app.example.com/auth/abcdefghijkl", "session_url_path"},
        {"https://app.example.com/u/magic-link/abcdefghijklmnop", "session_url_path"},
        {"https://app.example.com/auth/short", none},
    });
}

TEST(SensitiveEvidenceFilterTest, PercentDecodingRunsAtMostThreePasses) {
    expectReasons({
        {"password%3Dabcdefghij", "secret_assignment"},
        {"password%253Dabcdefghij", "secret_assignment"},
        {"password%25253Dabcdefghij", none},
        {"100% done", none},
        {"%FF%FE password", none}, // decodes to bytes that are not UTF-8
    });
}

TEST(SensitiveEvidenceFilterTest, LongOrdinaryTextsStayWithinTheSearchLimit) {
    std::string path = "https://h.example/";
    for (int i = 0; i < 20000; ++i) path += "a/";
    std::string digits;
    for (int i = 0; i < 20000; ++i) digits += "1 ";
    for (const auto& text : {path, digits, std::string(200000, 'x')}) {
        EXPECT_EQ(Filter::exclusionReason(text), std::nullopt) << text.substr(0, 30);
    }
}

TEST(SensitiveEvidenceFilterTest, EarlierRuleWins) {
    EXPECT_EQ(Filter::exclusionReason("Bearer 4111111111111111"), std::optional<std::string>("payment_number"));
}

TEST(SensitiveEvidenceFilterTest, LabelTestKnowsEnglishAndFrenchFieldNames) {
    for (const char* text : {"Mot de passe", "Password", "Verification code", "Code de v\xC3\xA9rification", "CVV",
                             "Num\xC3\xA9ro de carte", "Date d\xE2\x80\x99" "expiration", "MM / YY", "PIN"}) {
        EXPECT_TRUE(Filter::isSecretFieldLabel(text)) << text;
    }
    for (const char* text : {"Search", "Name", "Pinned", "Cardigan", "Code"}) {
        EXPECT_FALSE(Filter::isSecretFieldLabel(text)) << text;
    }
}

TEST(SensitiveEvidenceFilterTest, EmptyContextComesBackUnchanged) {
    const auto input = context({}, {});
    const auto result = Filter::apply(input);
    EXPECT_EQ(result.context, input);
    EXPECT_EQ(result.statistics, SensitiveEvidenceFilteringStatistics{});
    EXPECT_EQ(result.statistics.version, "sensitive-evidence-filter-v3");
    EXPECT_TRUE(result.excludedReferencesByObservation.empty());
    EXPECT_TRUE(result.excludedDiagnosticsByObservation.empty());
}

TEST(SensitiveEvidenceFilterTest, DuplicateEvidenceIDsAreRefused) {
    const auto input = context({}, {evidence("e1", "a"), evidence("e1", "b")});
    try {
        Filter::apply(input);
        FAIL() << "expected a failure";
    } catch (const NormalizedUnderstandingInput::Failure& failure) {
        EXPECT_EQ(failure.kind(), NormalizedUnderstandingInput::Failure::Case::duplicateEvidenceID);
    }
}

TEST(SensitiveEvidenceFilterTest, ExcludedItemIsCountedOncePerReferenceAndObservation) {
    auto input = context({observation(1, {reference("e1"), reference("e2")}), observation(2, {reference("e1")})},
                         {evidence("e1", "password=hunter2hunter2"), evidence("e2", "hello"),
                          evidence("e3", "Authorization: Bearer abcdefghijkl")});
    input.observations[0].focusedTerminal = UnderstandingCore::ContextTerminalIdentity{"1", "e1"};
    input.observations[1].terminalRegions.push_back({"r", UnderstandingCore::ContextTerminalIdentity{"1", "e1"}, {"e1"}, {"e1"}, false});
    const auto result = Filter::apply(input);
    EXPECT_EQ(result.statistics.excludedEvidence, 2);
    EXPECT_EQ(result.statistics.excludedEvidenceBytes, 23 + 34);
    EXPECT_EQ(result.statistics.excludedReferences, 2);
    EXPECT_EQ(result.statistics.affectedObservations, 2);
    EXPECT_EQ(result.statistics.reasons, (std::map<std::string, std::int64_t>{{"authorization", 1}, {"secret_assignment", 1}}));
    EXPECT_EQ(result.excludedReferencesByObservation, (std::map<Platform::UUID, std::int64_t>{{uuid(1), 1}, {uuid(2), 1}}));
    ASSERT_EQ(result.context.evidence.size(), 1u);
    EXPECT_EQ(result.context.evidence[0].id, "e2");
    EXPECT_FALSE(result.context.observations[0].focusedTerminal.has_value());
    const auto& region = result.context.observations[1].terminalRegions.at(0);
    EXPECT_FALSE(region.identity.has_value());
    EXPECT_TRUE(region.rowEvidenceIDs.empty());
    EXPECT_TRUE(region.supplementaryEvidenceIDs.empty());
}

TEST(SensitiveEvidenceFilterTest, SecretFieldContextExcludesNearbyEditingValues) {
    const auto label = evidence("e1", "Mot de passe", TextKind::label);
    struct Case {
        std::string fieldBlock;
        std::string fieldText;
        bool excluded;
    };
    const std::vector<Case> cases{
        {"window/0/3/2/AXValue/utf16:0", "s3cr3t", true},   // sibling
        {"window/0/3/AXValue", "s3cr3t", true},             // parent of the label
        {"window/0/4/2/AXValue/utf16:0", "s3cr3t", false},  // shared prefix 2
        {"window/0/3/2/1/AXValue/utf16:0", "s3cr3t", false}, // one level too deep
        {"window/0/3/2/AXValue/utf16:0", "", false},        // empty value
        {"window/0/AXValue", "s3cr3t", false},              // path shorter than 3
    };
    for (const auto& each : cases) {
        const auto input = context({observation(1, {reference("e1", {"window/0/3/1/AXTitle/utf16:0"}),
                                                    reference("e2", {each.fieldBlock})})},
                                   {label, evidence("e2", each.fieldText, TextKind::editing)});
        const auto result = Filter::apply(input);
        EXPECT_EQ(result.statistics.reasons.contains("secret_field_context"), each.excluded) << each.fieldBlock;
    }
    // A label acts only within its own observation.
    const auto split = context({observation(1, {reference("e1", {"window/0/3/1/AXTitle"})}),
                                observation(2, {reference("e2", {"window/0/3/2/AXValue"})})},
                               {label, evidence("e2", "s3cr3t", TextKind::editing)});
    EXPECT_EQ(Filter::apply(split).statistics.excludedEvidence, 0);
}

TEST(SensitiveEvidenceFilterTest, DiagnosticsCarryingSecretsAreRemoved) {
    auto input = context({observation(1, {})}, {});
    input.diagnostics = {{"ok", "fine", std::nullopt}, {"http", "Authorization: Bearer abcdefghijkl", std::nullopt}};
    input.observations[0].diagnostics = {{"http", "Cookie: session=abcdefghijk", std::nullopt}};
    const auto result = Filter::apply(input);
    EXPECT_EQ(result.statistics.excludedDiagnostics, 2);
    EXPECT_EQ(result.context.diagnostics.size(), 1u);
    EXPECT_TRUE(result.context.observations[0].diagnostics.empty());
    EXPECT_EQ(result.excludedDiagnosticsByObservation, (std::map<Platform::UUID, std::int64_t>{{uuid(1), 1}}));
    EXPECT_EQ(result.statistics.affectedObservations, 1);
}

TEST(SensitiveEvidenceFilterTest, SourceMetadataIsCleaned) {
    struct Case {
        std::optional<std::string> windowTitle;
        std::optional<std::string> documentURL;
        std::optional<std::string> expectedTitle;
        std::optional<std::string> expectedURL;
        std::int64_t cleaned;
    };
    const std::vector<Case> cases{
        {"See https://x.example/a/b?q=1#f now", std::nullopt, "See https://x.example/a/b now", std::nullopt, 1},
        {"Go https://x.example/session/abcdefghijklmnop", std::nullopt, "Go [URL metadata excluded]", std::nullopt, 1},
        {"password=hunter2hunter2", std::nullopt, std::nullopt, std::nullopt, 1},
        {"Plain title", "https://user:pw@x.example:8443/p/q?token=1#x", "Plain title", "https://x.example:8443/p/q", 1},
        {"Plain title", "https://x.example/a b<c>", "Plain title", std::nullopt, 1},
        {"Plain title", "https://x.example/p", "Plain title", "https://x.example/p", 0},
    };
    for (const auto& each : cases) {
        auto input = context({observation(1, {})}, {});
        input.observations[0].source = VazozerCore::VazozerSource{
            .processID = 7, .bundleID = std::nullopt, .appName = "Editor", .windowID = "w1",
            .windowTitle = each.windowTitle, .documentURL = each.documentURL, .documentTitle = std::nullopt};
        const auto result = Filter::apply(input);
        const auto& source = *result.context.observations[0].source;
        EXPECT_EQ(source.windowTitle, each.expectedTitle);
        EXPECT_EQ(source.documentURL, each.expectedURL);
        EXPECT_FALSE(source.bundleID.has_value());
        EXPECT_EQ(result.statistics.cleanedMetadataFields, each.cleaned) << each.windowTitle.value_or("");
        EXPECT_EQ(result.statistics.affectedObservations, each.cleaned > 0 ? 1 : 0);
    }

    auto input = context({observation(1, {})}, {});
    input.observations[0].source = VazozerCore::VazozerSource{.processID = 7, .appName = "api_key=abcdefgh1234",
                                                              .windowID = "Bearer abcdefghijkl"};
    const auto result = Filter::apply(input);
    EXPECT_EQ(result.context.observations[0].source->appName, "[Application metadata excluded]");
    EXPECT_EQ(result.context.observations[0].source->windowID, "excluded-window-" + uuid(1).uuidString());
    EXPECT_EQ(result.statistics.cleanedMetadataFields, 2);
}

TEST(SensitiveEvidenceFilterTest, StrippedURLsKeepSchemeHostPortAndPath) {
    using SensitiveEvidenceURL::strippedURL;
    EXPECT_EQ(strippedURL("https://u:p@h.example:80/a%20b?x#y"), std::optional<std::string>("https://h.example:80/a%20b"));
    EXPECT_EQ(strippedURL("https://[::1]:8080/x"), std::optional<std::string>("https://[::1]:8080/x"));
    EXPECT_EQ(strippedURL("mailto:someone@x.example?subject=hi"), std::optional<std::string>("mailto:someone@x.example"));
    EXPECT_EQ(strippedURL("https://h.example/%zz"), std::nullopt);
    EXPECT_EQ(strippedURL("https://h.example:8a/"), std::nullopt);
    EXPECT_EQ(strippedURL("?only=query"), std::nullopt);
}

TEST(SensitiveEvidenceFilterTest, CacheEvaluatesEachTextOnceWithinItsBounds) {
    Filter::DecisionCache cache(1024, 16);
    const auto input = context({observation(1, {reference("e1", {"window/0/1/AXTitle"})})},
                               {evidence("e1", "Password", TextKind::label)});
    const auto first = Filter::apply(input, &cache);
    const auto second = Filter::apply(input, &cache);
    EXPECT_EQ(cache.exclusionEvaluations(), 1);
    EXPECT_EQ(cache.labelEvaluations(), 1);
    EXPECT_EQ(cache.entryCount(), 1u);
    // Counted as it sits in memory: a short text inside its string, the rest node and bookkeeping.
    EXPECT_EQ(cache.retainedByteCount(), Filter::DecisionCache::entryBytes("Password"));
    EXPECT_GT(Filter::DecisionCache::entryBytes("Password"), 64);
    EXPECT_GE(Filter::DecisionCache::entryBytes(std::string(1000, 'x')) - Filter::DecisionCache::entryBytes("Password"), 1001);
    EXPECT_EQ(first.statistics, second.statistics);
    EXPECT_EQ(first.context, Filter::apply(input).context);

    Filter::DecisionCache single(1024, 1);
    const auto alternating = context({}, {evidence("e1", "alpha"), evidence("e2", "beta")});
    Filter::apply(alternating, &single);
    Filter::apply(alternating, &single);
    EXPECT_EQ(single.exclusionEvaluations(), 4);
    EXPECT_EQ(single.entryCount(), 1u);

    const auto longer = context({}, {evidence("e1", std::string(40, 'a')), evidence("e2", "beta")});
    Filter::DecisionCache small(Filter::DecisionCache::entryBytes("beta"), 100);
    Filter::apply(longer, &small); // the long text is larger than the bound and never retained
    Filter::apply(longer, &small);
    EXPECT_EQ(small.exclusionEvaluations(), 3);
    EXPECT_EQ(small.retainedByteCount(), Filter::DecisionCache::entryBytes("beta"));

    Filter::DecisionCache off(0, 0);
    Filter::apply(alternating, &off);
    EXPECT_EQ(off.exclusionEvaluations(), 2);
    EXPECT_EQ(off.entryCount(), 0u);
}

TEST(SensitiveEvidenceFilterTest, CacheChangesNoResult) {
    auto input = context({observation(1, {reference("l", {"window/0/3/1/AXTitle"}), reference("f", {"window/0/3/2/AXValue"}),
                                          reference("s"), reference("b")}),
                          observation(2, {reference("b"), reference("f")})},
                         {evidence("l", "Password", TextKind::label), evidence("f", "hunter2", TextKind::editing),
                          evidence("s", "token ghp_abcdefghijklmnopqrstuvwx"), evidence("b", "plain body")});
    input.observations[0].source = VazozerCore::VazozerSource{.processID = 1, .appName = "Browser", .windowID = "w",
                                                              .windowTitle = "Inbox https://mail.example/?sid=42",
                                                              .documentURL = "https://mail.example/inbox?sid=42"};
    input.diagnostics = {{"note", "Set-Cookie: id=abcdefghijk", std::nullopt}};
    const auto direct = Filter::apply(input);
    Filter::DecisionCache cache(1 << 20, 1024);
    for (int round = 0; round < 2; ++round) {
        const auto cached = Filter::apply(input, &cache);
        EXPECT_EQ(cached.context, direct.context);
        EXPECT_EQ(cached.statistics, direct.statistics);
        EXPECT_EQ(cached.excludedReferencesByObservation, direct.excludedReferencesByObservation);
    }
    EXPECT_EQ(direct.statistics.reasons,
              (std::map<std::string, std::int64_t>{{"recognized_token", 1}, {"secret_field_context", 1}}));
    EXPECT_EQ(direct.context.observations[0].source->windowTitle, std::optional<std::string>("Inbox https://mail.example/"));
    EXPECT_EQ(direct.context.observations[0].source->documentURL, std::optional<std::string>("https://mail.example/inbox"));
    EXPECT_TRUE(direct.context.diagnostics.empty());
}

TEST(SensitiveEvidenceFilterTest, CacheEvictionKeepsBothBounds) {
    const auto bound = 3 * Filter::DecisionCache::entryBytes(std::string(40, 'x'));
    Filter::DecisionCache cache(bound, 5);
    std::vector<UnderstandingCore::ContextEvidence> pool;
    for (int index = 0; index < 200; ++index) {
        pool.push_back(evidence("e" + std::to_string(index), std::string(static_cast<std::size_t>(index % 40 + 1), 'a' + static_cast<char>(index % 26))));
    }
    Filter::apply(context({}, pool), &cache);
    EXPECT_LE(cache.entryCount(), 5u);
    EXPECT_GE(cache.entryCount(), 3u);
    EXPECT_LE(cache.retainedByteCount(), bound);
}

TEST(SensitiveEvidenceFilterTest, StatisticsJSONRequiresEveryKeyAndIgnoresExtras) {
    SensitiveEvidenceFilteringStatistics statistics;
    statistics.excludedEvidence = 1;
    statistics.reasons["jwt"] = 1;
    const std::string bytes = Platform::JSON::encodeBytes(statistics, {}, {});
    EXPECT_EQ(bytes, "{\"version\":\"sensitive-evidence-filter-v3\",\"excludedEvidence\":1,\"excludedEvidenceBytes\":0,"
                     "\"excludedReferences\":0,\"excludedDiagnostics\":0,\"cleanedMetadataFields\":0,"
                     "\"affectedObservations\":0,\"reasons\":{\"jwt\":1}}");
    auto withExtra = Platform::JSON::parse(bytes);
    withExtra["extra"] = true;
    EXPECT_EQ(Platform::JSON::decode<SensitiveEvidenceFilteringStatistics>(withExtra), statistics);
    auto missing = Platform::JSON::parse(bytes);
    missing.erase("reasons");
    EXPECT_THROW(Platform::JSON::decode<SensitiveEvidenceFilteringStatistics>(missing), Platform::JSON::DecodingError);
}

} // namespace
} // namespace UnderstandingEngine
