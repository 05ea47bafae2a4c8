#include <gtest/gtest.h>

#include "HourlyExampleHour.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"

using namespace HourlyExample;
using Model = UnderstandingEngine::HourlyMemoryVersionedModelInput;

namespace {

std::string codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const InvalidHourlyMemoryReport& error) {
        return error.code();
    }
    return "accepted";
}

std::string claim(const std::string& id, const std::string& kind, const std::string& citations,
                  const std::string& text = "x") {
    return R"({"id":")" + id + R"(","kind":")" + kind + R"(","text":")" + text + R"(","citations":[)" + citations + "]}";
}

std::string reply(const std::string& chronicle, const std::string& entities = "") {
    return R"({"chronicle":[)" + chronicle + R"(],"entityUpdates":[)" + entities + "]}";
}

std::string entity(const std::string& claims) {
    return R"({"entity":"Envoyer","category":"topic","claims":[)" + claims + "]}";
}

std::string repeat(const std::string& item, int count, const std::function<std::string(int)>& make) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + make(i);
    (void)item;
    return text;
}

} // namespace

TEST(HourlyMemoryReplyDecodingTest, ResolvesAliasesAgainstTheEventAtTheirRank) {
    const auto model = Model::fromInput(hour(), 280'000);
    const auto input = hour();
    const auto field = model.resolve("v2o2f1");
    EXPECT_EQ(field.eventID, id(2));
    EXPECT_EQ(field.snapshotRecordID, id(2, 0xF0));
    EXPECT_EQ(field.snapshotKey, input.snapshots[1].key);
    EXPECT_EQ(field.blockIndex, 1);
    EXPECT_FALSE(field.quote);
    const auto boundary = model.resolve("limite-o3");
    EXPECT_EQ(boundary.eventID, id(3));
    EXPECT_FALSE(boundary.snapshotKey);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"v1o1", "accepted"},           {"v1o1f1", "accepted"},   {"v1o1f0", "field"},
        {"v1o1f3", "field"},            {"v2o1", "reference_version"}, {"limite-o1", "reference_version"},
        {"v1o3", "reference_version"},  {"v1o4", "evidence"},     {"v1o01", "evidence"},
        {"v0o1", "evidence"},           {"v1o1f01", "evidence"},  {"v1o1f", "evidence"},
        {"V1o1", "evidence"},           {"v1o+1", "evidence"},    {"limite-o0", "evidence"},
        {"limite-o3f1", "evidence"},    {"h1", "evidence"},       {"v1o99999999999999999999", "evidence"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codeOf([&] { model.resolve(c.first); }), c.second) << c.first;
    }
    const auto batch = Model::fromInput(hour(), 280'000, Model::EventSet{id(2)});
    EXPECT_EQ(codeOf([&] { batch.resolve("v1o1"); }), "evidence_outside_batch");
    EXPECT_EQ(codeOf([&] { batch.resolve("v2o2f1"); }), "accepted");
}

TEST(HourlyMemoryReplyDecodingTest, DecodesAValidReplyIntoAReport) {
    const auto input = correctedHour();
    const auto model = Model::fromInput(input, 280'000);
    const auto report = model.decodeResponse(
        reply(claim("c1", "editing", R"("v1o1f1","v1o1f1")", "Typed a greeting") + "," +
                  claim("c2", "humanAssertion", R"("h1")", ""),
              entity(claim("e1", "reading", R"("v2o2")") + "," + claim("e2", "humanAssertion", R"("h1")", ""))));
    EXPECT_EQ(report.schemaVersion, 3);
    EXPECT_EQ(report.inputDigest, model.fingerprint());
    EXPECT_EQ(report.coverage, HourlyMemoryCoverage(3, 0, 90.5));
    ASSERT_EQ(report.chronicle.size(), 2u); // the model's human claim stands aside for the input's own
    EXPECT_EQ(report.chronicle[0].citations.size(), 2u);
    EXPECT_FALSE(report.chronicle[0].correctionIDs);
    const auto human = report.chronicle[1];
    EXPECT_EQ(human.id, "human/" + id(9, 0xC0).uuidString());
    EXPECT_EQ(human.text, "Bonjour");
    EXPECT_EQ(human.correctionIDs, std::vector<Platform::UUID>{id(9, 0xC0)});
    ASSERT_EQ(report.entityUpdates.size(), 1u);
    EXPECT_EQ(report.entityUpdates[0].claims[1].text, "Bonjour");
    EXPECT_EQ(report.entityUpdates[0].claims[1].id, "e2");
    EXPECT_EQ(HourlyMemoryReport::decode(report.encoded()), report);

    const auto plain = Model::fromInput(hour(), 280'000).decodeResponse(reply(""));
    EXPECT_EQ(plain.schemaVersion, 2);
    EXPECT_TRUE(plain.chronicle.empty());
}

TEST(HourlyMemoryReplyDecodingTest, RefusesRepliesOutsideTheFormat) {
    const auto model = Model::fromInput(correctedHour(), 280'000);
    const auto many = [](int count, const std::string& prefix) {
        return repeat("", count, [&](int i) { return claim(prefix + std::to_string(i), "reading", R"("v1o1")"); });
    };
    std::string padded = reply("");
    padded.insert(padded.size() - 1, std::string(65'536 - padded.size(), ' '));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {padded, "accepted"},
        {padded + " ", "response_size"},
        {"[]", "json_keys"},
        {"\"text\"", "json_shape"},
        {"not json", "json_shape"},
        {R"({"chronicle":[],"entityUpdates":[],"extra":1})", "json_keys"},
        {R"({"chronicle":[]})", "json_keys"},
        {R"({"chronicle":[],"entityUpdates":[],"chronicle":[]})", "duplicate_json_key"},
        {reply(R"({"id":"a","kind":"reading","text":"x","citations":[],"id":"b"})"), "duplicate_json_key"},
        {reply(R"({"id":"a","kind":"reading","text":"x","citations":[],"\u0069d":"b"})"), "duplicate_json_key"},
        {reply(R"({"id":"a","kind":"reading","text":"x"})"), "json_keys"},
        {reply(R"({"id":"a","kind":"reading","text":"x","citations":[1]})"), "json_shape"},
        {reply(claim("a", "guess", "")), "json_shape"},
        {R"({"chronicle":{},"entityUpdates":[]})", "json_shape"},
        {R"({"chronicle":[],"entityUpdates":{}})", "json_shape"},
        {reply("", R"({"entity":"A","category":"place","claims":[)" + claim("a", "reading", "") + "]}"), "json_shape"},
        {reply(many(8, "c")), "accepted"},
        {reply(many(9, "c")), "report_size"},
        {reply("", repeat("", 13, [&](int i) { return entity(claim("e" + std::to_string(i), "reading", "")); })),
         "report_size"},
        {reply("", entity("")), "report_size"},
        {reply("", entity(many(5, "e"))), "report_size"},
        {reply(claim("human/x", "reading", "")), "claim_shape"},
        {reply(claim(std::string(65, 'i'), "reading", "")), "claim_shape"},
        {reply(claim(std::string(64, 'i'), "reading", R"("v1o1")")), "accepted"},
        {reply(claim("", "reading", "")), "claim_shape"},
        {reply(claim("a", "reading", ""), entity(claim("a", "reading", ""))), "claim_shape"},
        {reply(claim("a", "humanAssertion", R"("h2")", "")), "human_assertion"},
        {reply(claim("a", "humanAssertion", R"("h1","h1")", "")), "human_assertion"},
        {reply(claim("a", "humanAssertion", R"("h1")", "Bonsoir")), "human_assertion"},
        {reply(claim("a", "humanAssertion", R"("h1")", "Bonjour")), "accepted"},
        {reply(claim("a", "reading", R"("v1o1f0")")), "field"},
        {reply(claim("a", "reading", R"("v1o05")")), "evidence"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codeOf([&] { model.decodeResponse(c.first); }), c.second) << c.first.substr(0, 160);
    }
}

TEST(HourlyMemoryReplyDecodingTest, DiagnosticsListFailingCitationsOnce) {
    const auto model = Model::fromInput(hour(), 280'000);
    const auto diagnostics = model.rejectedCitationDiagnostics(
        reply(claim("a", "reading", R"("v1o1f0","v1o1f0","v1o1","nonsense","v2o1")"),
              entity(claim("b", "reading", R"("v9o9")"))));
    ASSERT_TRUE(diagnostics);
    EXPECT_EQ(*diagnostics,
              R"([{"citation":"v1o1f0","editingFieldsInSameObservation":["v1o1f1"],"error":"field","fieldListComplete":true},)"
              R"({"citation":"v2o1","error":"reference_version"},{"citation":"v9o9","error":"evidence"}])");
    EXPECT_FALSE(model.rejectedCitationDiagnostics(reply(claim("a", "reading", R"("v1o1")"))));
    EXPECT_FALSE(model.rejectedCitationDiagnostics("not json"));
    EXPECT_FALSE(model.rejectedCitationDiagnostics(R"({"chronicle":[],"chronicle":[]})"));

    std::string citations;
    for (int y = 10; y < 40; ++y) citations += (citations.empty() ? "" : ",") + ("\"v1o" + std::to_string(y) + "\"");
    const auto capped = model.rejectedCitationDiagnostics(reply(claim("a", "reading", citations)));
    ASSERT_TRUE(capped);
    EXPECT_EQ(Platform::JSON::parse(*capped).size(), 16u);
}

TEST(HourlyMemoryReplyDecodingTest, FieldDiagnosticsListAtMostSixteenFields) {
    auto input = hour();
    auto& blocks = input.snapshots[0].blocks;
    for (int i = 0; i < 19; ++i) {
        blocks.push_back(block("win/f" + std::to_string(i) + "/AXValue", 2, TextKind::editing, "AXTextField", "AXValue"));
    }
    sealKeys(input);
    const auto model = Model::fromInput(input, 280'000);
    EXPECT_EQ(model.printedEditingAliases().size(), 21u);
    const auto diagnostics = model.rejectedCitationDiagnostics(reply(claim("a", "reading", R"("v1o1f0")")));
    ASSERT_TRUE(diagnostics);
    const auto entry = Platform::JSON::parse(*diagnostics).at(0);
    EXPECT_EQ(entry.at("editingFieldsInSameObservation").size(), 16u);
    EXPECT_FALSE(entry.at("fieldListComplete").get<bool>());
}

TEST(HourlyMemoryReplyDecodingTest, RebuildsPrintedBlocks) {
    const auto model = Model::fromInput(hour(), 280'000);
    const auto field = model.reconstructedBlock("v2o2", 1);
    EXPECT_EQ(field.text, "Message");
    EXPECT_EQ(field.kind, TextKind::editing);
    EXPECT_EQ(field.blockIDs, std::vector<std::string>{"win/mail/field/AXValue"});
    EXPECT_TRUE(field.isFocused);
    for (const auto& c : std::vector<std::pair<std::string, std::int64_t>>{
             {"v2o2", 3}, {"v2o2", -1}, {"limite-o3", 0}, {"v9o9", 0}}) {
        EXPECT_EQ(codeOf([&] { model.reconstructedBlock(c.first, c.second); }), "block") << c.first << c.second;
    }
}

TEST(HourlyMemoryReplyDecodingTest, AliasesHaveOneCanonicalForm) {
    using Reference = Model::Reference;
    const std::vector<std::pair<std::string, std::optional<Reference>>> cases = {
        {"v12o3", Reference{.version = 12, .observation = 3}},
        {"v12o3f0", Reference{.version = 12, .observation = 3, .field = 0}},
        {"v1o1f10", Reference{.version = 1, .observation = 1, .field = 10}},
        {"limite-o7", Reference{.version = 0, .isLimit = true, .observation = 7}},
        {"v9223372036854775807o1", Reference{.version = 9'223'372'036'854'775'807, .observation = 1}},
        {"v9223372036854775808o1", std::nullopt},
        {"v0o1", std::nullopt},   {"v1o0", std::nullopt},     {"v01o1", std::nullopt},  {"v1o1f", std::nullopt},
        {"v1o1f01", std::nullopt}, {"v1o1f-1", std::nullopt}, {"V1o1", std::nullopt},   {"limite-o0", std::nullopt},
        {"h1", std::nullopt},     {"", std::nullopt},         {"v1o\u0661", std::nullopt}, {"v1o1 ", std::nullopt},
        {"limite-o", std::nullopt}, {"vo1", std::nullopt},    {"v1o1f1f1", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<Reference> parsed;
        std::string code = "accepted";
        try {
            parsed = Model::parse(c.first);
        } catch (const InvalidHourlyMemoryReport& error) {
            code = error.code();
        }
        EXPECT_EQ(parsed, c.second) << c.first;
        if (!c.second) EXPECT_EQ(code, "evidence") << c.first;
    }
    const std::vector<std::pair<std::string, std::int64_t>> ranks = {
        {"v3o12", 12}, {"limite-o4", 4}, {"v3o12f0", 0}, {"h2", 0}, {"v3o", 0}, {"o7", 7}};
    for (const auto& c : ranks) EXPECT_EQ(Model::rank(c.first), c.second) << c.first;
}

TEST(HourlyMemoryReplyDecodingTest, HumanClaimsStandForEveryCorrectionInOrder) {
    EXPECT_TRUE(Model::humanClaims(hour()).empty());
    auto input = correctedHour();
    auto context = *input.correctionContext;
    context.corrections.push_back(correction(input, "Caf\u00e9", 10));
    input = input.replacingCorrectionContext(context);
    const auto claims = Model::humanClaims(input);
    ASSERT_EQ(claims.size(), 2u);
    EXPECT_EQ(claims[1].id, "human/" + id(10, 0xC0).uuidString());
    EXPECT_EQ(claims[1].id.size(), 42u);
    EXPECT_EQ(claims[1].text, "Caf\u00e9");
    EXPECT_EQ(claims[1].correctionIDs, std::vector<Platform::UUID>{id(10, 0xC0)});
    EXPECT_TRUE(claims[1].citations.empty());

    // A human text must be the note's own bytes: a canonically equal spelling is another text.
    const auto model = Model::fromInput(input, 280'000);
    EXPECT_EQ(codeOf([&] { model.decodeResponse(reply(claim("a", "humanAssertion", R"("h2")", "Cafe\u0301"))); }),
              "human_assertion");
    EXPECT_EQ(codeOf([&] { model.decodeResponse(reply(claim("a", "humanAssertion", R"("h2")", "Caf\u00e9"))); }),
              "accepted");
    // Claim ids compare as Unicode text.
    EXPECT_EQ(codeOf([&] {
                  model.decodeResponse(reply(claim("caf\u00e9", "reading", R"("v1o1")") + "," +
                                             claim("cafe\u0301", "reading", R"("v1o1")")));
              }),
              "claim_shape");
}

TEST(HourlyMemoryReplyDecodingTest, DuplicateKeysAreFoundByTheirUnicodeText) {
    const auto scan = [](const std::string& bytes) {
        try {
            Model::rejectDuplicateKeys(bytes);
        } catch (const InvalidHourlyMemoryReport& error) {
            return error.code();
        } catch (const std::exception&) {
            return std::string("undecodable");
        }
        return std::string("accepted");
    };
    std::string deep;
    for (int i = 0; i < 1'000; ++i) deep += R"({"a":)";
    deep += R"({"k":1,"k":2})";
    for (int i = 0; i < 1'000; ++i) deep += "}";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "accepted"},
        {R"({"a":1,"b":{"a":2},"c":[{"a":1},{"a":2}]})", "accepted"},
        {R"({"a":"x\":{\"a\":[","b":"}]{","a":3})", "duplicate_json_key"},
        {R"({"a":"x\":{\"a\":[","b":"}]{"})", "accepted"},
        {R"({"a" :1, "\u0061"	: 2})", "duplicate_json_key"},
        {"{\"caf\u00e9\":1,\"cafe\u0301\":2}", "duplicate_json_key"},
        {R"({"caf\u00e9":1,"cafe\u0301":2})", "duplicate_json_key"},
        {R"("a":1)", "duplicate_json_key"},
        {R"([{"a":1},"b":2])", "duplicate_json_key"},
        {R"({"a":1,"b":2)", "accepted"},
        {R"({"a":1,"b)", "accepted"},
        {R"({"\x":1})", "undecodable"},
        {deep, "duplicate_json_key"},
        {std::string(65'536, '['), "accepted"},
        {std::string(65'536, '{'), "accepted"},
    };
    for (const auto& c : cases) EXPECT_EQ(scan(c.first), c.second) << c.first.substr(0, 80);
}

TEST(HourlyMemoryReplyDecodingTest, HostileRepliesAreRefusedWithACode) {
    const auto model = Model::fromInput(correctedHour(), 280'000);
    std::string deep;
    for (int i = 0; i < 1'000; ++i) deep += R"({"chronicle":)";
    deep += R"({"k":1,"k":2})";
    for (int i = 0; i < 1'000; ++i) deep += "}";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(65'536, '['), "json_shape"},
        {std::string(32'768, '[') + std::string(32'768, ']'), "json_shape"},
        {std::string(65'536, '{'), "json_shape"},
        {deep, "json_shape"},
        {"{\"chronicle\":[],\"entityUpdates\":[],\"\xFF\":1}", "json_shape"},
        {reply(claim("a", "reading", "\"v1o1\"", "caf\xC3")), "json_shape"},
        {R"({"chronicle":[],"entityUpdates":[],"chronicl\u0065":[]})", "duplicate_json_key"},
        {reply(claim("a", "reading", R"("v1o1")", "x") + "," + claim("b", "reading", R"("v1o1")", "null")), "accepted"},
        {R"({"chronicle":[{"id":null,"kind":"reading","text":"x","citations":["v1o1"]}],"entityUpdates":[]})",
         "json_shape"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codeOf([&] { model.decodeResponse(c.first); }), c.second) << c.first.substr(0, 80);
        EXPECT_NO_THROW(model.rejectedCitationDiagnostics(c.first));
        EXPECT_EQ(codeOf([&] { HourlyMemoryReportValidator::decode(c.first); }) == "accepted", false);
    }
}
