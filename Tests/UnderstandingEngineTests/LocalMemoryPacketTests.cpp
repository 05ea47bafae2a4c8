#include <functional>

#include <gtest/gtest.h>

#include "LocalMemoryRetrievalFixtures.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryCorrectionContext.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryAnswerError.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCanonicalJSON.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCompactInput.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryConversationContext.hpp"

using namespace LocalMemoryFixtures;

namespace {

using Kind = LocalMemoryQuestionSource::Kind;

LocalMemoryQuestionSource plainSource() {
    LocalMemoryVisit visit{.entry = entry(1, "2025-03-04T08:15:00Z"),
                           .source = window("org.gnome.TextEditor", "https://example.com/a/b")};
    return {.alias = "a1", .kind = Kind::sourceBlock, .nature = "reading", .text = "Order 27", .visits = {visit}};
}

LocalMemoryCorrection correction() {
    LocalMemoryCorrection result;
    result.assertion.id = uuid(7);
    result.assertion.text = "The delivery moved to 14 March.";
    result.assertion.createdAt = iso("2025-03-04T09:00:00Z");
    result.assertion.provenance.interventionID = uuid(7);
    result.targets = {HourlyMemoryCitation{.eventID = uuid(1)}};
    return result;
}

LocalMemoryPassageSegment segment(std::string text, VazozerCore::TextKind kind, std::string attribute,
                                  std::vector<std::int64_t> citations = {0}) {
    return {.text = std::move(text), .kind = kind, .role = "AXStaticText", .attribute = std::move(attribute),
            .visibility = VazozerCore::TextVisibility::intersectsViewport, .isFocused = false,
            .citationIndices = std::move(citations)};
}

} // namespace

TEST(LocalMemoryQuestionPacketTest, CanonicalBytesSortKeysKeepSlashesAndWriteMilliseconds) {
    auto value = packet({plainSource()});
    value.asOf = Platform::Date::fromSecondsSince1970(1);
    value.queryTerms = {};
    const auto bytes = value.encoded();
    EXPECT_EQ(bytes,
              R"({"asOf":1000,"coverage":{"candidateLimitReached":false,"candidateVisits":0,"consideredSources":0,)"
              R"("decodedPayloadBytes":0,"omittedSources":0,"oversizedPayloads":0,"selectedSources":0,"selectedVisits":0,)"
              R"("skippedHourlyRecords":0,"staleSources":0},"intervalEnd":1741082400000,"intervalStart":1741042800000,)"
              R"("queryTerms":[],"question":"When is the delivery planned?","sources":[{"alias":"a1","citations":[],)"
              R"("kind":"sourceBlock","nature":"reading","text":"Order 27","visits":[{"entry":{"bodyVersion":"body-1",)"
              R"("id":"00000000-0000-4000-8000-000000000001","snapshotKey":"K1",)"
              R"("snapshotRecordID":"00000000-0000-4000-8000-000000000101","status":"captured",)"
              R"("timestamp":1741076100000},"source":{"appName":"Editor","bundleID":"org.gnome.TextEditor",)"
              R"("documentURL":"https://example.com/a/b","processID":812,"windowID":"77"}}]}],)"
              R"("timeZoneIdentifier":"Europe/Paris","version":"local-memory-retrieval-v11"})");
    EXPECT_EQ(Platform::JSON::decodeBytes<LocalMemoryQuestionPacket>(bytes, {.dates = Platform::JSON::DateStrategy::millisecondsSince1970}),
              value);
}

TEST(LocalMemoryQuestionPacketTest, MeetingTurnKeysSortByBytes) {
    auto source = plainSource();
    source.meeting = VelnorMeetingSource{.sessionID = uuid(3), .revisionDigest = "d", .title = "Sync",
                                         .startedAt = Platform::Date::fromSecondsSince1970(2),
                                         .endedAt = Platform::Date::fromSecondsSince1970(3), .turnID = "t1",
                                         .track = "mic", .speaker = "Ana", .speakerID = std::nullopt,
                                         .startSeconds = 1.5, .endSeconds = 4, .warnings = {}};
    EXPECT_EQ(LocalMemoryRetrieval::encode(*source.meeting),
              R"({"endSeconds":4,"endedAt":3000,"revisionDigest":"d","sessionID":"00000000-0000-4000-8000-000000000003",)"
              R"("speaker":"Ana","startSeconds":1.5,"startedAt":2000,"title":"Sync","track":"mic","turnID":"t1","warnings":[]})");
}

TEST(LocalMemoryQuestionPacketTest, DecodingChecksKeysAndTypesOnly) {
    const Platform::JSON::Decoder decoder{.dates = Platform::JSON::DateStrategy::millisecondsSince1970};
    const auto bytes = packet({plainSource()}).encoded();
    const auto replaced = [&](const std::string& from, const std::string& to) {
        auto copy = bytes;
        copy.replace(copy.find(from), from.size(), to);
        return copy;
    };
    // Another version is read; only revalidation compares it.
    EXPECT_EQ(Platform::JSON::decodeBytes<LocalMemoryQuestionPacket>(replaced("retrieval-v11", "retrieval-v1"), decoder)
                  .version,
              "local-memory-retrieval-v1");
    const std::vector<std::string> refused{
        replaced("\"kind\":\"sourceBlock\"", "\"kind\":\"SourceBlock\""),
        replaced(",\"staleSources\":0", ""),
        replaced("\"nature\":\"reading\",", ""),
        replaced("\"asOf\":1741082400000", "\"asOf\":\"2025-03-04\""),
    };
    for (const auto& text : refused) {
        EXPECT_THROW(Platform::JSON::decodeBytes<LocalMemoryQuestionPacket>(text, decoder), Platform::JSON::DecodingError)
            << text;
    }
}

TEST(LocalMemoryQuestionPacketTest, ReplacingSourcesKeepsTheRestAndOrderMatters) {
    auto first = plainSource();
    auto second = plainSource().withAlias("a2");
    const auto original = packet({first, second});
    const auto emptied = original.replacingSources({}, {.candidateVisits = 3});
    EXPECT_TRUE(emptied.sources.empty());
    EXPECT_EQ(emptied.coverage.candidateVisits, 3);
    EXPECT_EQ(emptied.replacingSources(original.sources, original.coverage), original);
    EXPECT_NE(original.replacingSources({second, first}, original.coverage), original);
}

TEST(LocalMemoryRetrievalLimitsTest, AcceptsEachFieldOnlyWithinItsRange) {
    const LocalMemoryRetrievalLimits defaults;
    EXPECT_TRUE(defaults.isAccepted());
    EXPECT_EQ(defaults.maximumPacketBytes, 49'152);
    EXPECT_EQ(defaults.maximumArchiveBytes, 4'194'304);
    EXPECT_TRUE(LocalMemoryRetrievalLimits::compact().isAccepted());
    using Field = std::int64_t LocalMemoryRetrievalLimits::*;
    const std::vector<std::pair<Field, std::int64_t>> uppers{
        {&LocalMemoryRetrievalLimits::maximumEntries, 256},
        {&LocalMemoryRetrievalLimits::maximumPayloadBytes, 33'554'432},
        {&LocalMemoryRetrievalLimits::maximumDecodedBytes, 67'108'864},
        {&LocalMemoryRetrievalLimits::maximumSources, 64},
        {&LocalMemoryRetrievalLimits::maximumCandidateSources, 4'096},
        {&LocalMemoryRetrievalLimits::maximumPacketBytes, 49'152},
        {&LocalMemoryRetrievalLimits::maximumArchiveBytes, 4'194'304},
    };
    for (const auto& [field, upper] : uppers) {
        for (const auto& [value, accepted] :
             std::vector<std::pair<std::int64_t, bool>>{{0, false}, {1, true}, {upper, true}, {upper + 1, false}}) {
            auto limits = defaults;
            limits.*field = value;
            EXPECT_EQ(limits.isAccepted(), accepted) << upper << " " << value;
        }
    }
}

TEST(LocalMemoryCorrectionTest, ValidityRules) {
    const std::vector<std::pair<std::string, std::function<void(LocalMemoryCorrection&)>>> cases{
        {"valid", [](auto&) {}},
        {"text of 4096 bytes", [](auto& c) { c.assertion.text = std::string(4'096, 'x'); }},
        {"32 targets", [](auto& c) { c.targets.assign(32, c.targets.front()); }},
        {"quote with its block and snapshot",
         [](auto& c) {
             c.targets[0] = {.eventID = uuid(1), .snapshotRecordID = uuid(2), .snapshotKey = "k", .bodyVersion = "b",
                             .blockIndex = 0, .quote = std::string(262'144 - 600, 'q')};
         }},
        {"last moment", [](auto& c) { c.assertion.createdAt = Platform::Date::fromSecondsSince1970(253'402'300'799.0); }},
    };
    const std::vector<std::pair<std::string, std::function<void(LocalMemoryCorrection&)>>> invalid{
        {"other intervention", [](auto& c) { c.assertion.provenance.interventionID = uuid(8); }},
        {"after 9999", [](auto& c) { c.assertion.createdAt = Platform::Date::fromSecondsSince1970(253'402'300'800.0); }},
        {"not finite", [](auto& c) { c.assertion.createdAt = Platform::Date::fromSecondsSince1970(INFINITY); }},
        {"blank text", [](auto& c) { c.assertion.text = " \n\t "; }},
        {"text of 4097 bytes", [](auto& c) { c.assertion.text = std::string(4'097, 'x'); }},
        {"no target", [](auto& c) { c.targets.clear(); }},
        {"33 targets", [](auto& c) { c.targets.assign(33, c.targets.front()); }},
        {"quote without block", [](auto& c) { c.targets[0] = {.eventID = uuid(1), .snapshotRecordID = uuid(2), .snapshotKey = "k", .quote = "q"}; }},
        {"negative block", [](auto& c) { c.targets[0] = {.eventID = uuid(1), .snapshotRecordID = uuid(2), .snapshotKey = "k", .blockIndex = -1, .quote = "q"}; }},
        {"quote without record", [](auto& c) { c.targets[0] = {.eventID = uuid(1), .snapshotKey = "k", .blockIndex = 0, .quote = "q"}; }},
        {"block without quote", [](auto& c) { c.targets[0] = {.eventID = uuid(1), .blockIndex = 0}; }},
        {"empty snapshot key", [](auto& c) { c.targets[0].snapshotKey = ""; }},
        {"long body version", [](auto& c) { c.targets[0].bodyVersion = std::string(4'097, 'v'); }},
        {"quote over 262144", [](auto& c) { c.targets[0] = {.eventID = uuid(1), .snapshotRecordID = uuid(2), .snapshotKey = "k", .blockIndex = 0, .quote = std::string(262'145, 'q')}; }},
        {"encoding over 262144", [](auto& c) { c.targets.assign(2, {.eventID = uuid(1), .snapshotRecordID = uuid(2), .snapshotKey = "k", .blockIndex = 0, .quote = std::string(140'000, 'q')}); }},
    };
    for (const auto& [name, change] : cases) {
        auto value = correction();
        change(value);
        EXPECT_TRUE(value.isValid()) << name;
    }
    for (const auto& [name, change] : invalid) {
        auto value = correction();
        change(value);
        EXPECT_FALSE(value.isValid()) << name;
    }
}

TEST(LocalMemoryCorrectionTest, StoredAndPacketFormsDifferOnlyInTheDate) {
    const auto value = correction();
    const auto stored = encodeCorrectionPayload(value);
    const auto inPacket = LocalMemoryRetrieval::encode(value);
    const std::string tail =
        R"(,"id":"00000000-0000-4000-8000-000000000007","provenance":{"interventionID":"00000000-0000-4000-8000-000000000007",)"
        R"("kind":"humanAssertion"},"text":"The delivery moved to 14 March."},"targets":[{"blockIndex":null,)"
        R"("bodyVersion":null,"eventID":"00000000-0000-4000-8000-000000000001","quote":null,"snapshotKey":null,)"
        R"("snapshotRecordID":null}]})";
    EXPECT_EQ(stored, R"({"assertion":{"createdAt":762771600)" + tail);
    EXPECT_EQ(inPacket, R"({"assertion":{"createdAt":1741078800000)" + tail);
    auto reordered = value;
    reordered.targets.push_back({.eventID = uuid(2)});
    auto swapped = reordered;
    std::swap(swapped.targets[0], swapped.targets[1]);
    EXPECT_NE(reordered, swapped);
}

TEST(LocalMemoryCompactInputTest, WritesTheAliasedDocument) {
    LocalMemoryVisit visitA{.entry = entry(1, "2025-03-04T08:15:00Z", "K1"), .source = window("com.apple.mail")};
    visitA.entry.snapshotTimestamp = iso("2025-03-04T08:14:30Z");
    visitA.source->appName = "Mail";
    visitA.source->windowTitle = "Order 27";
    LocalMemoryVisit visitB = visitA;
    visitB.entry = entry(2, "2025-03-04T09:40:00Z", "K2");
    visitB.entry.status = VazozerCore::VazozerStatus::unchanged;
    visitB.entry.snapshotTimestamp = iso("2025-03-04T09:39:10Z");

    LocalMemoryQuestionSource a1{.alias = "a1", .kind = Kind::sourcePassage, .nature = "page",
                                 .text = "Delivery planned for 12 March\nOrder 27", .visits = {visitA}};
    a1.segments = std::vector{segment("Delivery planned for 12 March", VazozerCore::TextKind::reading, "AXValue"),
                              segment("Order 27", VazozerCore::TextKind::label, "AXTitle", {1})};
    LocalMemoryQuestionSource a2{.alias = "a2", .kind = Kind::sourceBlock, .nature = "reading",
                                 .text = "Delivery planned for 12 March", .visits = {visitB}};
    a2.citations = {HourlyMemoryCitation{.eventID = uuid(2), .quote = "Delivery planned for 12 March"}};
    auto value = packet({a1, a2});
    value.coverage = {.candidateVisits = 2, .decodedPayloadBytes = 5'120, .consideredSources = 3, .omittedSources = 1,
                      .selectedSources = 2, .selectedVisits = 2};

    const std::string expected =
        R"({"asOf":1741082400000,)"
        R"("contexts":[{"id":"c0","source":{"appName":"Mail","bundleID":"com.apple.mail","processID":812,"windowID":"77","windowTitle":"Order 27"}}],)"
        R"("coverage":{"candidateLimitReached":false,"candidateVisits":2,"consideredSources":3,"decodedPayloadBytes":5120,"omittedSources":1,"oversizedPayloads":0,"selectedSources":2,"selectedVisits":2,"skippedHourlyRecords":0,"staleSources":0},)"
        R"("intervalEnd":1741082400000,)"
        R"("intervalStart":1741042800000,)"
        R"("question":"When is the delivery planned?",)"
        R"("sharedTexts":[["t0","Delivery planned for 12 March"]],)"
        R"("sources":[{"alias":"a1","kind":"sourcePassage","nature":"page","segments":[[0,"r","t0"],[1,"t","Order 27"]],"visits":["v0"]},{"alias":"a2","kind":"sourceBlock","nature":"reading","text":{"r":"t0"},"visits":["v1"]}],)"
        R"("styles":[{"attribute":"AXValue","id":0,"isFocused":false,"kind":"reading","role":"AXStaticText","visibility":"intersectsViewport"},{"attribute":"AXTitle","id":1,"isFocused":false,"kind":"label","role":"AXStaticText","visibility":"intersectsViewport"}],)"
        R"("timeZoneIdentifier":"Europe/Paris",)"
        R"("version":"local-memory-prompt-input-v6",)"
        R"("visits":[{"context":"c0","id":"v0","origin":"o0","snapshotTimestamp":1741076070000,"status":"captured","timestamp":1741076100000,"version":"ver0"},{"context":"c0","id":"v1","origin":"o1","snapshotTimestamp":1741081150000,"status":"unchanged","timestamp":1741081200000,"version":"ver1"}]})";
    EXPECT_EQ(LocalMemoryCompactInput::encode(value, LocalMemoryCompactInput::Format::current), expected);
    EXPECT_EQ(value.modelInputBytes(), static_cast<std::int64_t>(expected.size()));

    const auto legacy = LocalMemoryCompactInput::encode(value, LocalMemoryCompactInput::Format::legacy);
    EXPECT_NE(legacy.find(R"("segments":[{"r":"t0","s":"s0"},{"s":"s1","t":"Order 27"}])"), std::string::npos);
    EXPECT_NE(legacy.find(R"("version":"local-memory-prompt-input-v5")"), std::string::npos);
    EXPECT_NE(legacy.find(R"("id":"s1")"), std::string::npos);
}

TEST(LocalMemoryCompactInputTest, EmptyPacketKeepsEveryTable) {
    const auto bytes = LocalMemoryCompactInput::encode(packet(), LocalMemoryCompactInput::Format::current);
    for (const auto* key : {R"("contexts":[])", R"("sharedTexts":[])", R"("sources":[])", R"("styles":[])", R"("visits":[])"}) {
        EXPECT_NE(bytes.find(key), std::string::npos) << key;
    }
    EXPECT_EQ(bytes.find("queryTerms"), std::string::npos);
}

TEST(LocalMemoryCompactInputTest, EvidenceAndCorrectionTargetsMustCiteTheirOwnVisits) {
    const LocalMemoryVisit visitA{.entry = entry(1, "2025-03-04T08:15:00Z"), .source = std::nullopt};
    const LocalMemoryVisit visitB{.entry = entry(2, "2025-03-04T08:20:00Z"), .source = std::nullopt};
    LocalMemoryQuestionSource other{.alias = "a1", .kind = Kind::sourceBlock, .nature = "reading", .text = "x", .visits = {visitB}};
    LocalMemoryQuestionSource claim{.alias = "a2", .kind = Kind::hourlyClaim, .nature = "reading", .text = "Claim",
                                    .visits = {visitA}};
    claim.citations = {HourlyMemoryCitation{.eventID = uuid(1)}, HourlyMemoryCitation{.eventID = uuid(1)}};
    claim.hourlyEvidence = std::vector{segment("quoted", VazozerCore::TextKind::reading, "AXValue", {0, 1})};
    const auto accepted = LocalMemoryCompactInput::encode(packet({other, claim}), LocalMemoryCompactInput::Format::current);
    EXPECT_NE(accepted.find(R"("quotedEvidenceSegments":[{"s":0,"t":"quoted","visits":["v1"]}])"), std::string::npos);
    EXPECT_NE(accepted.find(R"({"id":"c0"})"), std::string::npos); // visits without a window share one context

    const std::vector<std::pair<std::string, std::function<void(LocalMemoryQuestionSource&)>>> refused{
        {"no citation index", [](auto& s) { s.hourlyEvidence->front().citationIndices.clear(); }},
        {"index past the citations", [](auto& s) { s.hourlyEvidence->front().citationIndices = {2}; }},
        {"negative index", [](auto& s) { s.hourlyEvidence->front().citationIndices = {-1}; }},
        {"visit of another source", [](auto& s) { s.citations[1].eventID = uuid(2); }},
        {"unknown event", [](auto& s) { s.citations[1].eventID = uuid(9); }},
        {"correction of another visit",
         [](auto& s) {
             s.hourlyEvidence.reset();
             s.kind = Kind::humanCorrection;
             s.correction = correction();
             s.correction->targets = {HourlyMemoryCitation{.eventID = uuid(2)}};
         }},
    };
    for (const auto& [name, change] : refused) {
        auto source = claim;
        change(source);
        try {
            LocalMemoryCompactInput::encode(packet({other, source}), LocalMemoryCompactInput::Format::current);
            ADD_FAILURE() << name;
        } catch (const LocalMemoryAnswerError& error) {
            EXPECT_EQ(error.kind(), LocalMemoryAnswerError::Case::invalidPacket) << name;
        }
    }
}

TEST(LocalMemoryCompactInputTest, SharesOnlyTextsCountedTwice) {
    const LocalMemoryVisit visit{.entry = entry(1, "2025-03-04T08:15:00Z"), .source = std::nullopt};
    LocalMemoryQuestionSource fix{.alias = "a1", .kind = Kind::humanCorrection, .nature = "explicitHumanAssertion",
                                  .text = "Moved", .visits = {visit}};
    fix.correction = correction();
    fix.correction->targets = {HourlyMemoryCitation{.eventID = uuid(1), .quote = "Quoted once"}};
    fix.citations = {HourlyMemoryCitation{.eventID = uuid(1), .quote = "Q"}, HourlyMemoryCitation{.eventID = uuid(1), .quote = "Q"}};
    LocalMemoryQuestionSource block{.alias = "a2", .kind = Kind::sourceBlock, .nature = "reading", .text = "Quoted once",
                                    .visits = {visit}};
    const auto bytes = LocalMemoryCompactInput::encode(packet({fix, block}), LocalMemoryCompactInput::Format::current);
    // The two equal quotes are counted and shared, but a correction never writes quotedEvidence; the
    // target's quote is counted only through the other source's text, so it stays inline.
    EXPECT_NE(bytes.find(R"("sharedTexts":[["t0","Q"]])"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("quotedEvidence"), std::string::npos);
    EXPECT_NE(bytes.find(R"("humanIntervention":{"createdAt":1741078800000,"targets":[{"quote":{"t":"Quoted once"},"visit":"v0"}]})"),
              std::string::npos) << bytes;
    EXPECT_NE(bytes.find(R"("text":{"t":"Quoted once"})"), std::string::npos);
    // One event listed by both sources is one visit row that both cite.
    EXPECT_NE(bytes.find(R"("visits":["v0"])"), bytes.rfind(R"("visits":["v0"])"));
    EXPECT_EQ(bytes.find(R"("id":"v1")"), std::string::npos);
}

TEST(LocalMemoryConversationContextTest, Limits) {
    using Turn = LocalMemoryConversationContext::Turn;
    const auto turns = [](std::size_t count, const std::string& text) {
        return std::vector<Turn>(count, Turn{.role = Turn::Role::user, .text = text});
    };
    const std::string e1000 = [] { std::string s; for (int i = 0; i < 1'000; ++i) s += "\xC3\xA9"; return s; }();
    struct Case {
        const char* name;
        LocalMemoryConversationContext context;
        bool valid;
    };
    const Case cases[] = {
        {"empty", {}, true},
        {"spaces as draft", {{}, "   "}, true},
        {"six turns", {turns(6, "ok"), {}}, true},
        {"seven turns", {turns(7, "ok"), {}}, false},
        {"blank turn", {turns(1, " \n "), {}}, false},
        {"2000 bytes", {turns(1, std::string(2'000, 'a')), {}}, true},
        {"2001 bytes ending in a space", {turns(1, std::string(2'000, 'a') + " "), {}}, false},
        {"1000 e-acute", {turns(1, e1000), {}}, true},
        {"1001 e-acute", {turns(1, e1000 + "\xC3\xA9"), {}}, false},
        {"draft of 8000", {{}, std::string(8'000, 'd')}, true},
        {"draft of 8001", {{}, std::string(8'001, 'd')}, false},
        {"six full turns", {turns(6, std::string(2'000, 'a')), {}}, true},
        {"six full turns and a draft", {turns(6, std::string(2'000, 'a')), std::string(4'000, 'd')}, false},
        // 8,400 bytes of slashes, but each is written "\/".
        {"slashes count escaped", {turns(6, std::string(1'400, '/')), {}}, false},
        {"fewer slashes", {turns(5, std::string(1'400, '/')), {}}, true},
    };
    for (const auto& c : cases) {
        if (c.valid) {
            EXPECT_NO_THROW(c.context.validate()) << c.name;
        } else {
            EXPECT_THROW(c.context.validate(), LocalMemoryAnswerError) << c.name;
        }
    }
    EXPECT_TRUE((LocalMemoryConversationContext{{}, ""}).isEmpty());
    EXPECT_FALSE((LocalMemoryConversationContext{{}, "   "}).isEmpty());
    EXPECT_EQ(Platform::JSON::encodeBytes(LocalMemoryConversationContext{{}, ""}, {}, {}),
              R"({"turns":[],"provisionalDraft":""})");
    const auto decoded = Platform::JSON::decodeBytes<LocalMemoryConversationContext>(
        R"({"turns":[{"role":"assistant","text":"hi"}],"provisionalDraft":null})");
    EXPECT_EQ(decoded, (LocalMemoryConversationContext{{Turn{Turn::Role::assistant, "hi"}}, std::nullopt}));
    EXPECT_THROW(Platform::JSON::decodeBytes<LocalMemoryConversationContext>(R"({"provisionalDraft":"x"})"),
                 Platform::JSON::DecodingError);
    EXPECT_THROW(Platform::JSON::decodeBytes<LocalMemoryConversationContext>(R"({"turns":[{"role":"system","text":"x"}]})"),
                 Platform::JSON::DecodingError);
}
