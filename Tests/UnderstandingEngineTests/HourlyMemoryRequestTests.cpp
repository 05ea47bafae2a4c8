#include <gtest/gtest.h>

#include "HourlyExampleHour.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"
#include "UnderstandingEngine/HourlyMemoryService.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"

using namespace HourlyExample;
using Model = UnderstandingEngine::HourlyMemoryVersionedModelInput;

struct UnderstandingEngine::HourlyMemoryServiceTestAccess {
    static std::string schema(const std::optional<std::vector<std::string>>& aliases) {
        return HourlyMemoryService::schema(aliases);
    }
};

namespace {

using Access = UnderstandingEngine::HourlyMemoryServiceTestAccess;

constexpr std::string_view noteSHA256 = "c45e83b9af80dd71193e1c6bd0035ebe9bec5e6a10a365f2f3cc97f0c1c2de8c";
constexpr std::string_view note = "\nAn empty complete editing-field list means this observation has NO editing field.";

std::string claimSchema(const std::string& kind, const std::string& citation, int maximum) {
    return R"({"additionalProperties":false,"properties":{"citations":{"items":)" + citation +
           R"(,"maxItems":)" + std::to_string(maximum) + R"(,"minItems":1,"type":"array"},"id":{"type":"string"},)" +
           R"("kind":{"enum":[")" + kind + R"("],"type":"string"},"text":{"type":"string"}},)" +
           R"("required":["citations","id","kind","text"],"type":"object"})";
}

std::string pattern(const std::string& body) { return R"({"pattern":"^)" + body + R"($","type":"string"})"; }

// The reply schema written out by hand from its definition, `editing` being the editing variant.
std::string expectedSchema(const std::optional<std::string>& editing) {
    std::string variants = claimSchema("reading", pattern("v[1-9][0-9]*o[1-9][0-9]*"), 8) + ",";
    if (editing) variants += *editing + ",";
    variants += claimSchema("unobserved", pattern("(v[1-9][0-9]*o[1-9][0-9]*|limite-o[1-9][0-9]*)"), 8) + "," +
                claimSchema("humanAssertion", pattern("h[1-9][0-9]*"), 1);
    const std::string claim = R"({"anyOf":[)" + variants + "]}";
    const std::string entity =
        R"({"additionalProperties":false,"properties":{"category":{"enum":["person","organization","project","topic"],)"
        R"("type":"string"},"claims":{"items":)" + claim + R"(,"maxItems":4,"type":"array"},"entity":{"type":"string"}},)"
        R"("required":["category","claims","entity"],"type":"object"})";
    return R"({"additionalProperties":false,"properties":{"chronicle":{"items":)" + claim +
           R"(,"maxItems":8,"type":"array"},"entityUpdates":{"items":)" + entity +
           R"(,"maxItems":12,"type":"array"}},"required":["chronicle","entityUpdates"],"type":"object"})";
}

std::string reply(const std::string& citations) {
    return R"({"chronicle":[{"id":"a","kind":"reading","text":"x","citations":[)" + citations +
           R"(]}],"entityUpdates":[]})";
}

// The editing citation item of a schema.
Platform::JSON::Value editingItem(const std::string& schema) {
    const auto document = Platform::JSON::parse(schema);
    const auto& variants = document.at("properties").at("chronicle").at("items").at("anyOf");
    for (const auto& variant : variants) {
        if (variant.at("properties").at("kind").at("enum").at(0) == "editing") {
            return variant.at("properties").at("citations").at("items");
        }
    }
    return nullptr;
}

} // namespace

TEST(HourlyMemoryRequestTest, FirstRequestCarriesTheFixedTextsAndTheOpenSchema) {
    const auto model = Model::fromInput(hour(), 280'000);
    const auto prompt = HourlyMemoryService::prompt(model, 280'000);
    EXPECT_EQ(prompt.instructions.size(), 6'765u);
    EXPECT_EQ(std::count(prompt.instructions.begin(), prompt.instructions.end(), '\n'), 17);
    EXPECT_EQ(Platform::sha256Hex(prompt.instructions),
              "451250f890e25bb63ee2bbe2b82919ef524904940cbc3cde073ad36ae225a904");
    EXPECT_TRUE(prompt.instructions.starts_with("Write a short, useful chronicle in English"));
    EXPECT_NE(prompt.instructions.find(R"(\n, \r, \t, \" and \\ there are)"), std::string::npos);
    EXPECT_NE(prompt.instructions.find("HUMAN DECLARATIONS \u2014 if an hN section"), std::string::npos);
    EXPECT_EQ(prompt.input, model.input());
    EXPECT_EQ(prompt.schema,
              expectedSchema(claimSchema("editing", pattern("v[1-9][0-9]*o[1-9][0-9]*f(0|[1-9][0-9]*)"), 8)));
    EXPECT_EQ(prompt.promptVersion, "hourly-memory-prompt-v16");
    EXPECT_EQ(prompt.inputFormat, "hourly-memory-versioned-model-input-v6");
    EXPECT_EQ(HourlyMemoryService::prepare(hour(), 280'000), prompt);
}

TEST(HourlyMemoryRequestTest, RepairAddsTheRejectedReplyAndItsDiagnostics) {
    const auto model = Model::fromInput(hour(), 280'000);
    const std::string header = "\nREPAIR \u2014 local code: evidence\nRejected response, untrusted JSON data: ";

    // A reply whose citations all resolve has no diagnostics: the input ends with its JSON string,
    // the quotation mark, backslash and line feed escaped, the slash and é left as they are.
    const std::string clean = "{\"a\":\"q\\\"/\n\u00e9\"}";
    const auto plain = HourlyMemoryService::prompt(model, 280'000, clean, std::string("evidence"));
    EXPECT_EQ(plain.input, model.input() + header + R"("{\"a\":\"q\\\"/\né\"}")");
    EXPECT_EQ(plain.instructions.size(), 7'375u);
    EXPECT_EQ(Platform::sha256Hex(plain.instructions),
              "3d45671f4762abe3b963d570b1b89127ab2b3d00fc5c6239190981e2b53158f2");
    EXPECT_EQ(plain.promptVersion, "hourly-memory-prompt-v16-citation-constraints-v1");
    EXPECT_EQ(plain.schema, expectedSchema(claimSchema(
                                "editing", R"({"enum":["v1o1f1","v2o2f1"],"type":"string"})", 8)));

    const auto rejected = reply(R"("v1o1f0")");
    const auto diagnostics = model.rejectedCitationDiagnostics(rejected);
    ASSERT_TRUE(diagnostics);
    const auto repair = HourlyMemoryService::prompt(model, 280'000, rejected, std::string("evidence"));
    const auto tail = "\nLOCAL CITATION DIAGNOSTICS (first 16 invalid canonical references): " + *diagnostics;
    ASSERT_TRUE(repair.input.starts_with(model.input() + header));
    const auto noteAt = repair.input.find(tail);
    ASSERT_NE(noteAt, std::string::npos);
    const auto written = repair.input.substr(noteAt + tail.size());
    EXPECT_EQ(written.size(), 371u);
    EXPECT_TRUE(written.starts_with(note));
    EXPECT_EQ(Platform::sha256Hex(written), noteSHA256);

    // A rejected reply alone changes instructions, schema and version but adds nothing to the input.
    const auto bare = HourlyMemoryService::prompt(model, 280'000, rejected);
    EXPECT_EQ(bare.input, model.input());
    EXPECT_EQ(bare.instructions, repair.instructions);

    // Invalid UTF-8 in a refused reply is read as U+FFFD, one per ill-formed sequence, never passed on raw.
    const auto broken =
        HourlyMemoryService::prompt(model, 280'000, std::string("x\xC3(\xFF a\xE2\x82" "b"), std::string("json_shape"));
    EXPECT_TRUE(broken.input.ends_with("\"x\xEF\xBF\xBD(\xEF\xBF\xBD a\xEF\xBF\xBD" "b\""));
}

TEST(HourlyMemoryRequestTest, RepairOfAnHourWithoutFieldsLeavesOutTheEditingVariant) {
    auto input = hour();
    for (auto& snapshot : input.snapshots) snapshot.blocks[1].kind = TextKind::reading;
    sealKeys(input);
    const auto model = Model::fromInput(input, 280'000);
    ASSERT_TRUE(model.printedEditingAliases().empty());
    const auto repair = HourlyMemoryService::prompt(model, 280'000, reply(R"("v1o1")"), std::string("report_size"));
    EXPECT_EQ(repair.schema, expectedSchema(std::nullopt));
}

TEST(HourlyMemoryRequestTest, EditingAliasesAreEnumeratedWithinTheirBounds) {
    // `count` aliases, the first `long` of them `longBytes` long, the others `shortBytes`.
    const auto aliases = [](std::size_t count, std::size_t longCount, std::size_t longBytes, std::size_t shortBytes) {
        std::vector<std::string> list;
        for (std::size_t i = 0; i < count; ++i) {
            std::string alias = "v" + std::to_string(i + 1) + "o1f0";
            alias.resize(i < longCount ? longBytes : shortBytes, '0');
            list.push_back(alias);
        }
        return list;
    };
    struct Case {
        const char* name;
        std::vector<std::string> aliases;
        bool enumerated;
    };
    const std::vector<Case> cases = {
        {"250 long aliases", aliases(250, 250, 100, 100), true},
        {"251 aliases of 15,001 bytes", aliases(251, 250, 60, 1), false},
        {"251 aliases of 15,000 bytes", aliases(251, 249, 60, 30), true},
        {"490 aliases of 15,000 bytes", aliases(490, 300, 31, 30), true},
        {"490 aliases of 15,001 bytes", aliases(490, 301, 31, 30), false},
        {"491 short aliases", aliases(491, 0, 8, 8), false},
    };
    for (const auto& c : cases) {
        std::size_t bytes = 0;
        for (const auto& alias : c.aliases) bytes += alias.size();
        const auto item = editingItem(Access::schema(c.aliases));
        if (c.enumerated) {
            ASSERT_TRUE(item.contains("enum")) << c.name << " " << bytes;
            EXPECT_EQ(item.at("enum").get<std::vector<std::string>>(), c.aliases) << c.name;
        } else {
            std::string alternation;
            for (const auto& alias : c.aliases) alternation += (alternation.empty() ? "" : "|") + alias;
            ASSERT_TRUE(item.contains("pattern")) << c.name << " " << bytes;
            EXPECT_EQ(item.at("pattern"), "^(" + alternation + ")$") << c.name;
        }
    }
}

TEST(HourlyMemoryRequestTest, InputIsBoundedAfterTheRepairSection) {
    const auto model = Model::fromInput(hour(), 280'000);
    const auto size = static_cast<std::int64_t>(model.input().size());
    EXPECT_NO_THROW(HourlyMemoryService::prompt(model, size));
    const auto refusal = [&](std::int64_t limit, const std::optional<std::string>& rejected) {
        try {
            HourlyMemoryService::prompt(model, limit, rejected, rejected);
        } catch (const HourlyMemoryInputError& error) {
            return std::optional(error);
        }
        return std::optional<HourlyMemoryInputError>();
    };
    using Error = HourlyMemoryInputError;
    EXPECT_EQ(refusal(size - 1, std::nullopt), Error::limitExceeded(Error::Resource::preparedBytes, size - 1, size));
    const std::string code = "x";
    const auto repaired = HourlyMemoryService::prompt(model, 1 << 20, code, code).input.size();
    EXPECT_NO_THROW(HourlyMemoryService::prompt(model, static_cast<std::int64_t>(repaired), code, code));
    EXPECT_EQ(refusal(size, code), Error::limitExceeded(Error::Resource::preparedBytes, size,
                                                        static_cast<std::int64_t>(repaired)));
}
