#include <functional>

#include <gtest/gtest.h>

#include "HourlyExampleHour.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryCorrectionContext.hpp"
#include "UnderstandingEngine/HourlyMemoryEvidenceIdentity.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"

using namespace HourlyExample;

namespace {

using Context = HourlyMemoryCorrectionContext;
using Revision = HourlyMemorySourceCorrectionRevision;

// "accepted", "invalidInput" or "limitExceeded".
std::string outcome(const Context& context, const HourlyMemoryInput& input = hour()) {
    try {
        context.validate(input);
        return "accepted";
    } catch (const HourlyMemoryInputError& error) {
        return error.kind() == HourlyMemoryInputError::Case::limitExceeded ? "limitExceeded" : "invalidInput";
    }
}

Context withCorrection(const std::function<void(LocalMemoryCorrection&)>& change) {
    auto correction = HourlyExample::correction(hour(), "Bonjour");
    change(correction);
    Context context;
    context.corrections = {correction};
    context.sourceRevisions = {{.sourceID = id(1), .revision = 1}};
    return context;
}

} // namespace

TEST(HourlyMemoryCorrectionContextTest, ValidatesCorrectionsAgainstTheHour) {
    const auto input = hour();
    const auto key = input.snapshots[0].key;
    const std::vector<std::pair<const char*, std::pair<Context, std::string>>> cases = {
        {"empty context", {Context(), "accepted"}},
        {"the example correction", {withCorrection([](auto&) {}), "accepted"}},
        {"revision of a foreign source", {Context({}, {{.sourceID = id(77), .revision = 1}}), "invalidInput"}},
        {"revision of the following event", {Context({}, {{.sourceID = id(4), .revision = 1}}), "accepted"}},
        {"revision zero", {Context({}, {{.sourceID = id(1), .revision = 0}}), "invalidInput"}},
        {"intervention of another assertion",
         {withCorrection([](auto& c) { c.assertion.provenance.interventionID = id(5); }), "invalidInput"}},
        {"blank text", {withCorrection([](auto& c) { c.assertion.text = " \n\u00A0"; }), "invalidInput"}},
        {"text of 4,096 bytes", {withCorrection([](auto& c) { c.assertion.text = std::string(4'096, 'x'); }), "accepted"}},
        {"text of 4,097 bytes",
         {withCorrection([](auto& c) { c.assertion.text = std::string(4'097, 'x'); }), "invalidInput"}},
        {"latest creation time",
         {withCorrection([](auto& c) { c.assertion.createdAt = Platform::Date::fromSecondsSince1970(253402300799.0); }),
          "accepted"}},
        {"creation time a second later",
         {withCorrection([](auto& c) { c.assertion.createdAt = Platform::Date::fromSecondsSince1970(253402300800.0); }),
          "invalidInput"}},
        {"earliest creation time",
         {withCorrection([](auto& c) { c.assertion.createdAt = Platform::Date::fromSecondsSince1970(-253402300799.0); }),
          "accepted"}},
        {"no target", {withCorrection([](auto& c) { c.targets.clear(); }), "invalidInput"}},
        {"32 targets", {withCorrection([](auto& c) { c.targets.resize(32, c.targets[0]); }), "accepted"}},
        {"33 targets", {withCorrection([](auto& c) { c.targets.resize(33, c.targets[0]); }), "invalidInput"}},
        {"only targets of other hours",
         {withCorrection([](auto& c) { c.targets = {{.eventID = id(50)}}; }), "invalidInput"}},
        {"a foreign target beside one of the hour",
         {withCorrection([](auto& c) { c.targets.push_back({.eventID = id(50), .snapshotKey = "other"}); }), "accepted"}},
        {"target found by its snapshot record, whose source is not revised",
         {withCorrection([](auto& c) { c.targets[0].eventID = id(60); }), "invalidInput"}},
        {"target found by its snapshot record",
         {[] {
              auto context = withCorrection([](auto& c) { c.targets[0].eventID = id(60); });
              context.sourceRevisions = {{.sourceID = id(1, 0xF0), .revision = 3}};
              return context;
          }(),
          "accepted"}},
        {"wrong snapshot key", {withCorrection([](auto& c) { c.targets[0].snapshotKey = "other"; }), "invalidInput"}},
        {"a block without quote", {withCorrection([](auto& c) { c.targets[0].blockIndex = 1; }), "invalidInput"}},
        {"a quote inside the block's text",
         {withCorrection([](auto& c) {
              c.targets[0].blockIndex = 1;
              c.targets[0].quote = "onj";
          }),
          "accepted"}},
        {"a quote not in the text",
         {withCorrection([](auto& c) {
              c.targets[0].blockIndex = 1;
              c.targets[0].quote = "bonjour";
          }),
          "invalidInput"}},
        {"an empty quote on a non-empty text",
         {withCorrection([](auto& c) {
              c.targets[0].blockIndex = 1;
              c.targets[0].quote = "";
          }),
          "invalidInput"}},
        {"a block past the end",
         {withCorrection([](auto& c) {
              c.targets[0].blockIndex = 3;
              c.targets[0].quote = "B";
          }),
          "invalidInput"}},
        {"a whole event without snapshot",
         {withCorrection([](auto& c) { c.targets = {c.targets[0], {.eventID = id(3)}}; }), "accepted"}},
        {"a snapshot key on an event without snapshot",
         {withCorrection([key](auto& c) { c.targets = {c.targets[0], {.eventID = id(3), .snapshotKey = key}}; }),
          "invalidInput"}},
    };
    for (const auto& [name, test] : cases) EXPECT_EQ(outcome(test.first, input), test.second) << name;
}

TEST(HourlyMemoryCorrectionContextTest, RequiresCanonicalOrderAndUniqueIdentifiers) {
    const auto input = hour();
    auto first = correction(input, "Bonjour", 1);
    auto second = correction(input, "Salut", 2);
    Context descending;
    descending.corrections = {second, first};
    descending.sourceRevisions = {{.sourceID = id(1), .revision = 1}};
    EXPECT_EQ(outcome(descending), "invalidInput");
    EXPECT_EQ(outcome(Context({second, first}, {{.sourceID = id(1), .revision = 1}})), "accepted");
    EXPECT_EQ(outcome(Context({first, first}, {{.sourceID = id(1), .revision = 1}})), "invalidInput");
    EXPECT_EQ(outcome(Context({}, {{.sourceID = id(1), .revision = 1}, {.sourceID = id(1), .revision = 2}})),
              "invalidInput");
    EXPECT_EQ(outcome(Context({}, {{.sourceID = id(2), .revision = 1}, {.sourceID = id(1), .revision = 1}})),
              "accepted");
}

TEST(HourlyMemoryCorrectionContextTest, TravelsInTheInputAndItsFingerprint) {
    const auto plain = hour();
    const auto corrected = correctedHour();
    EXPECT_EQ(corrected.version, "hourly-memory-input-v2");
    const auto prepared = corrected.prepare(HourlyMemoryLimits::maximumArchiveBytes);
    EXPECT_NE(prepared.fingerprint, plain.prepare(HourlyMemoryLimits::maximumArchiveBytes).fingerprint);
    EXPECT_NE(prepared.input.find(R"("createdAtReferenceSeconds":736254000)"), std::string::npos);
    EXPECT_EQ(HourlyMemoryInput::decodePrepared(prepared.input), corrected);

    auto wrongVersion = corrected;
    wrongVersion.version = "hourly-memory-input-v1";
    EXPECT_THROW(wrongVersion.prepare(HourlyMemoryLimits::maximumArchiveBytes), HourlyMemoryInputError);
    auto plainV2 = plain;
    plainV2.version = "hourly-memory-input-v2";
    EXPECT_THROW(plainV2.prepare(HourlyMemoryLimits::maximumArchiveBytes), HourlyMemoryInputError);
    EXPECT_EQ(corrected.replacingCorrectionContext(std::nullopt), plain);

    // A stored correction names its own intervention; another one is refused when read back.
    auto text = prepared.input;
    const auto intervention = corrected.correctionContext->corrections[0].assertion.id.uuidString();
    text.replace(text.find("\"interventionID\":\"" + intervention), 18 + intervention.size(),
                 "\"interventionID\":\"" + id(1).uuidString());
    EXPECT_THROW(HourlyMemoryInput::decodePrepared(text), HourlyMemoryInputError);
}

TEST(HourlyMemoryCorrectionContextTest, RefusesMoreRevisionsThanTheLimit) {
    Context context;
    auto input = hour();
    for (int i = 0; i < 65'537; ++i) {
        Platform::UUID::Bytes bytes{};
        bytes[0] = 0x10;
        bytes[14] = static_cast<std::uint8_t>(i >> 8);
        bytes[15] = static_cast<std::uint8_t>(i);
        bytes[13] = static_cast<std::uint8_t>(i >> 16);
        context.sourceRevisions.push_back({.sourceID = Platform::UUID(bytes), .revision = 1});
    }
    EXPECT_EQ(outcome(context, input), "invalidInput"); // 65,537 entries
}

TEST(HourlyMemoryEvidenceIdentityTest, KeepsWindowAndTerminalEvidenceOnly) {
    const auto input = hour();
    const auto texts = input.textValues();
    auto a = input.snapshots[0];
    auto b = input.snapshots[1]; // another id, key and field text
    EXPECT_EQ(HourlyMemoryEvidenceIdentity::context(a, texts), HourlyMemoryEvidenceIdentity::context(b, texts));
    EXPECT_EQ(HourlyMemoryEvidenceIdentity::context(a, texts),
              R"({"hasAmbiguousTerminalIdentity":false,"isComplete":true,"source":{"appName":"Message","processID":7,)"
              R"("windowID":"w1"},"terminalBlocks":[],"terminalRegions":[],"terminalTexts":[]})");
    b.isComplete.reset();
    EXPECT_NE(HourlyMemoryEvidenceIdentity::context(a, texts), HourlyMemoryEvidenceIdentity::context(b, texts));

    HourlyMemoryTerminalRegion region{
        .id = "r",
        .identity = HourlyMemoryTerminalIdentity{.number = "1", .descriptor = {.blockIndices = {2, 0}}},
        .rows = {{.blockIndices = {1}, .auxiliary = HourlyMemoryEvidenceLink::Auxiliary{.textID = 4}}}};
    a.terminalRegions = {region};
    const auto identified = HourlyMemoryEvidenceIdentity::context(a, texts);
    const auto blocks = Platform::JSON::parse(identified).at("terminalBlocks");
    ASSERT_EQ(blocks.size(), 2u); // descriptor blocks in position order; the row's stay out
    EXPECT_EQ(blocks[0].at("text"), "Subject");
    EXPECT_EQ(blocks[1].at("text"), "Envoyer");
    EXPECT_TRUE(Platform::JSON::parse(identified).at("terminalTexts").empty());
    a.hasAmbiguousTerminalIdentity = true;
    const auto ambiguous = Platform::JSON::parse(HourlyMemoryEvidenceIdentity::context(a, texts));
    EXPECT_EQ(ambiguous.at("terminalBlocks").size(), 3u);
    EXPECT_EQ(ambiguous.at("terminalTexts").size(), 1u);

    a.focusedTerminal = HourlyMemoryTerminalIdentity{.number = "2", .descriptor = {.blockIndices = {3}}};
    EXPECT_THROW(HourlyMemoryEvidenceIdentity::context(a, texts), HourlyMemoryInputError);
    a.focusedTerminal.reset();
    EXPECT_THROW(HourlyMemoryEvidenceIdentity::context(a, {}), HourlyMemoryInputError);
}
