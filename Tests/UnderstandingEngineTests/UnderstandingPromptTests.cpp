#include <gtest/gtest.h>

#include "SmallContexts.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/UnderstandingPrompt.hpp"

namespace UnderstandingEngine {
namespace {

using namespace UnderstandingEngineTesting;
using Platform::JSON::Value;

SessionContext sample(int observations) {
    std::vector<UnderstandingCore::ContextObservation> list;
    std::vector<UnderstandingCore::ContextEvidence> pool{evidence("e1", "The same long paragraph shown again and again."),
                                                         evidence("e2", "", TextKind::editing), evidence("e3", " ", TextKind::editing)};
    for (int index = 1; index <= observations; ++index) {
        list.push_back(observation(index, {reference("e1", {"window/0/1/AXValue/utf16:0"}), reference("e2"), reference("e3"), reference("e1")}));
    }
    return context(list, pool);
}

TEST(UnderstandingPromptTest, PreparedPromptCountsInputBytesOnly) {
    PreparedUnderstandingPrompt prompt{"instructions", "\u2026", "{}", "v", "f"};
    EXPECT_EQ(inputBytes(prompt), 3);
    prompt.input.clear();
    EXPECT_EQ(inputBytes(prompt), 0);
}

TEST(UnderstandingPromptTest, EnrichedContextAddsDatesAndTextSummaries) {
    auto input = sample(2);
    input.observations[0].evidence.push_back(reference("missing")); // not counted at all
    input.observations[1].status = VazozerStatus::excluded;
    input.observations[1].diagnostics.push_back({"text.unavailable", "m", std::nullopt});
    input.observations[0].snapshotTimestamp = Platform::Date::fromMillisecondsSince1970(1'700'000'000'123);
    const Value enriched = Platform::JSON::parse(UnderstandingPrompt::enrichedContextJSON(input));
    EXPECT_EQ(enriched["intervalStartISO8601"], "2023-11-14T22:13:20.000Z");
    const auto& first = enriched["observations"][0];
    EXPECT_EQ(first["sourceVazozerdAtISO8601"], "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(first["vazozerTextSummary"], Value::parse(R"({"emptyEditingValueCount":1,"nonemptyTextCount":3,"resolvedEvidenceCount":4,"textUnavailableDiagnosticPresent":false})"));
    const auto& second = enriched["observations"][1];
    EXPECT_FALSE(second.contains("sourceVazozerdAtISO8601"));
    EXPECT_EQ(second["vazozerTextSummary"], Value::parse(R"({"emptyEditingValueCount":0,"nonemptyTextCount":0,"resolvedEvidenceCount":0,"textUnavailableDiagnosticPresent":true})"));
}

TEST(UnderstandingPromptTest, FormatIsTheFirstThatFits) {
    const auto input = sample(40);
    const auto plain = UnderstandingPrompt::prepare(input);
    EXPECT_EQ(plain.inputFormat, "expanded-v1");
    EXPECT_EQ(plain.promptVersion, "understanding-v6");
    EXPECT_EQ(plain.instructions, UnderstandingPrompt::instructions());
    EXPECT_EQ(UnderstandingPrompt::prepare(input).input, plain.input);

    const auto size = static_cast<std::int64_t>(plain.input.size());
    EXPECT_EQ(UnderstandingPrompt::prepare(input, size).inputFormat, "expanded-v1");
    const auto factored = UnderstandingPrompt::prepare(input, size - 1);
    EXPECT_EQ(factored.inputFormat, "factored-v1");
    EXPECT_EQ(factored.promptVersion, "understanding-v6-compact-v1");
    EXPECT_EQ(factored.instructions, UnderstandingPrompt::instructions() + "\n\n" + UnderstandingPrompt::compactInstructions());

    const auto readable = UnderstandingPrompt::prepare(input, 10, size - 1);
    EXPECT_EQ(readable.inputFormat, "readable-blocks-v1");
    EXPECT_EQ(readable.promptVersion, "understanding-v6-readable-blocks-v1");
    try {
        UnderstandingPrompt::prepare(input, 10);
        FAIL();
    } catch (const UnderstandingInputError& error) {
        EXPECT_EQ(error.message(), "This interval represents " + std::to_string(size) + " bytes, beyond the limit of 10. Select a shorter interval. No text was deleted or sent.");
    }
    try {
        UnderstandingPrompt::prepare(context({}, {}));
        FAIL();
    } catch (const UnderstandingInputError& error) {
        EXPECT_EQ(error.kind(), UnderstandingInputError::Case::emptyInterval);
        EXPECT_EQ(error.message(), "No observation in this interval.");
    }
}

TEST(UnderstandingPromptTest, InstructionTextsKeepTheirParagraphLayout) {
    const auto& base = UnderstandingPrompt::instructions();
    EXPECT_TRUE(base.starts_with("You analyse a work sequence observed through Accessibility on macOS."));
    EXPECT_NE(base.find("\n\nGOAL: render"), std::string::npos);
    EXPECT_NE(base.find("\n\nSOURCES: the observations are chronological."), std::string::npos);
    EXPECT_NE(base.find("\n\nSTATUSES: observed = "), std::string::npos);
    EXPECT_NE(base.back(), '\n');
    EXPECT_EQ(std::count(base.begin(), base.end(), '\n'), 17 + 3);
    EXPECT_EQ(std::count(UnderstandingPrompt::compactInstructions().begin(), UnderstandingPrompt::compactInstructions().end(), '\n'), 4);
    EXPECT_EQ(std::count(UnderstandingPrompt::readableInstructions().begin(), UnderstandingPrompt::readableInstructions().end(), '\n'), 8);
}

TEST(UnderstandingPromptTest, ReplySchemaIsStrictAndStable) {
    const std::string bytes = UnderstandingPrompt::outputSchema();
    EXPECT_EQ(bytes, UnderstandingPrompt::outputSchema());
    EXPECT_EQ(bytes.find(' '), std::string::npos);
    const Value schema = Value::parse(bytes);
    EXPECT_EQ(schema["required"], Value::parse(R"(["contextID","episodes","limitations","schemaVersion"])"));
    EXPECT_EQ(schema["additionalProperties"], false);
    EXPECT_EQ(schema["properties"]["schemaVersion"]["enum"], Value::parse("[1]"));
    const auto& claim = schema["properties"]["limitations"]["items"];
    EXPECT_EQ(claim["required"], Value::parse(R"(["citations","id","kind","status","supersedes","text","uncertainty"])"));
    EXPECT_EQ(claim["properties"]["uncertainty"]["type"], Value::parse(R"(["string","null"])"));
    EXPECT_EQ(claim["properties"]["citations"]["minItems"], 1);
    const auto& forms = claim["properties"]["citations"]["items"]["anyOf"];
    ASSERT_EQ(forms.size(), 3u);
    EXPECT_EQ(forms[1]["properties"]["diagnosticCode"]["type"], "string");
    EXPECT_EQ(forms[1]["properties"]["quote"]["type"], "null");
    EXPECT_EQ(schema["properties"]["episodes"]["items"]["required"], Value::parse(R"(["claims","id","subject"])"));
}

} // namespace
} // namespace UnderstandingEngine
