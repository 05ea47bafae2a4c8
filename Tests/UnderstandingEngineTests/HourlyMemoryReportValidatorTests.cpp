#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "HourlyExampleHour.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInput.hpp"

using namespace HourlyExample;

namespace {

using Kind = HourlyMemoryClaimKind;
using Mutation = std::function<void(HourlyMemoryReport&)>;

std::string codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const InvalidHourlyMemoryReport& error) {
        return error.code();
    }
    return "accepted";
}

std::string fingerprintOf(const HourlyMemoryInput& input) {
    return input.prepare(HourlyMemoryLimits::maximumArchiveBytes).fingerprint;
}

// A citation of the n-th event (0-based; 3 names the following event) as the input shows it.
HourlyMemoryCitation cite(const HourlyMemoryInput& input, std::size_t n, std::optional<std::int64_t> block = {},
                          std::optional<std::string> quote = {}) {
    if (n >= input.events.size()) return {.eventID = input.followingEvent->id};
    const auto& event = input.events[n];
    HourlyMemoryCitation citation{.eventID = event.id, .snapshotRecordID = event.snapshotRecordID,
                                  .blockIndex = block, .quote = std::move(quote)};
    if (event.snapshotID) {
        citation.snapshotKey = input.snapshots[static_cast<std::size_t>(*event.snapshotID - 1)].key;
        citation.bodyVersion = input.snapshots[static_cast<std::size_t>(*event.snapshotID - 1)].bodyVersion;
    }
    return citation;
}

HourlyMemoryClaim claim(std::string id, Kind kind, std::vector<HourlyMemoryCitation> citations,
                        std::string text = "Something happened") {
    return {.id = std::move(id), .kind = kind, .text = std::move(text), .citations = std::move(citations)};
}

HourlyMemoryReport frame(const HourlyMemoryInput& input, std::int64_t schema) {
    return {.schemaVersion = schema,
            .intervalStart = input.hourStart,
            .intervalEnd = input.hourEnd,
            .inputDigest = fingerprintOf(input),
            .coverage = HourlyMemoryCoverage(input)};
}

// A schema 2 report of the example hour that passes every rule.
HourlyMemoryReport accepted(const HourlyMemoryInput& input) {
    auto report = frame(input, 2);
    report.chronicle = {claim("c1", Kind::reading, {cite(input, 0)}), claim("c2", Kind::editing, {cite(input, 1, 1)})};
    report.entityUpdates = {{.entity = "Envoyer",
                             .category = HourlyMemoryEntityCategory::topic,
                             .claims = {claim("e1", Kind::reading, {cite(input, 1)})}}};
    return report;
}

void expectCodes(const HourlyMemoryInput& input, const HourlyMemoryReport& base,
                 const std::vector<std::pair<const char*, Mutation>>& cases,
                 const std::vector<std::string>& expected) {
    const auto fingerprint = fingerprintOf(input);
    ASSERT_EQ(cases.size(), expected.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto report = base;
        cases[i].second(report);
        EXPECT_EQ(codeOf([&] { HourlyMemoryReportValidator::validate(report, input, fingerprint); }), expected[i])
            << cases[i].first;
    }
}

HourlyMemoryEntityUpdate entity(std::string name, std::string id, std::vector<HourlyMemoryClaim> claims = {}) {
    if (claims.empty()) claims = {claim(std::move(id), Kind::reading, {cite(hour(), 1)})};
    return {.entity = std::move(name), .category = HourlyMemoryEntityCategory::topic, .claims = std::move(claims)};
}

} // namespace

TEST(HourlyMemoryReportValidatorTest, FrameRulesComeFirst) {
    const auto input = hour();
    const auto base = accepted(input);
    std::vector<std::pair<const char*, Mutation>> cases;
    std::vector<std::string> codes;
    const auto add = [&](const char* name, Mutation mutation, std::string code) {
        cases.emplace_back(name, std::move(mutation));
        codes.push_back(std::move(code));
    };
    add("the base report", [](auto&) {}, "accepted");
    add("an oversized report", [](auto& r) { r.chronicle[0].text = std::string(70'000, 'a'); }, "response_size");
    // 40,000 slashes fit raw but not once escaped as the size measure writes them.
    add("slashes counted escaped", [](auto& r) { r.chronicle[0].text = std::string(40'000, '/'); }, "response_size");
    add("schema 0", [](auto& r) { r.schemaVersion = 0; }, "input_version");
    add("schema 4", [](auto& r) { r.schemaVersion = 4; }, "input_version");
    add("schema 3 without corrections", [](auto& r) { r.schemaVersion = 3; }, "input_version");
    add("another fingerprint", [](auto& r) { r.inputDigest[0] = r.inputDigest[0] == 'a' ? 'b' : 'a'; }, "input_version");
    add("another fingerprint and a long text", [](auto& r) {
        r.inputDigest += "0";
        r.chronicle[0].text = std::string(601, 'a');
    }, "input_version");
    add("a later start", [](auto& r) { r.intervalStart = at(1); }, "hour");
    add("an earlier end", [](auto& r) { r.intervalEnd = at(3599); }, "hour");
    add("one event more", [](auto& r) { ++r.coverage.eventCount; }, "coverage");
    add("one revisit more", [](auto& r) { ++r.coverage.revisitCount; }, "coverage");
    add("rounded seconds", [](auto& r) { r.coverage.observedSeconds = 90.0; }, "coverage");
    add("eight model claims", [&](auto& r) {
        for (int i = 0; i < 6; ++i) r.chronicle.push_back(claim("x" + std::to_string(i), Kind::reading, {cite(input, 0)}));
    }, "accepted");
    add("nine model claims", [&](auto& r) {
        for (int i = 0; i < 7; ++i) r.chronicle.push_back(claim("x" + std::to_string(i), Kind::reading, {cite(input, 0)}));
    }, "report_size");
    const std::vector<std::string> names = {"S", "Su", "Sub", "Subj", "Subje", "Subjec", "Subject",
                                            "E", "En", "Env", "Envo", "Envoy", "Mess"};
    add("twelve entity updates", [&](auto& r) {
        r.entityUpdates.clear();
        for (int i = 0; i < 12; ++i) r.entityUpdates.push_back(entity(names[i], "e" + std::to_string(i)));
    }, "accepted");
    add("thirteen entity updates", [&](auto& r) {
        r.entityUpdates.clear();
        for (int i = 0; i < 13; ++i) r.entityUpdates.push_back(entity(names[i], "e" + std::to_string(i)));
    }, "report_size");
    add("an empty report", [](auto& r) {
        r.chronicle.clear();
        r.entityUpdates.clear();
    }, "accepted");
    expectCodes(input, base, cases, codes);

    auto infinite = base;
    infinite.coverage.observedSeconds = INFINITY;
    EXPECT_THROW(HourlyMemoryReportValidator::validate(infinite, input, fingerprintOf(input)),
                 Platform::JSON::EncodingError);
    EXPECT_NO_THROW(HourlyMemoryReportValidator::validate(base, input));
}

TEST(HourlyMemoryReportValidatorTest, ClaimAndCitationRulesOfSchemaTwo) {
    const auto input = hour();
    const auto base = accepted(input);
    std::vector<std::pair<const char*, Mutation>> cases;
    std::vector<std::string> codes;
    const auto add = [&](const char* name, Mutation mutation, std::string code) {
        cases.emplace_back(name, std::move(mutation));
        codes.push_back(std::move(code));
    };
    add("an empty id", [](auto& r) { r.chronicle[0].id.clear(); }, "claim_shape");
    add("an id of 64 bytes", [](auto& r) { r.chronicle[0].id = std::string(64, 'i'); }, "accepted");
    add("an id of 65 bytes", [](auto& r) { r.chronicle[0].id = std::string(65, 'i'); }, "claim_shape");
    add("a repeated id", [](auto& r) { r.chronicle[1].id = "c1"; }, "claim_shape");
    add("canonically equal ids", [](auto& r) {
        r.chronicle[0].id = "caf\u00e9";
        r.chronicle[1].id = "cafe\u0301";
    }, "claim_shape");
    add("a chronicle id reused by an entity", [](auto& r) { r.entityUpdates[0].claims[0].id = "c2"; }, "claim_shape");
    add("a blank text", [](auto& r) { r.chronicle[0].text = " \n\u2003"; }, "claim_shape");
    add("a text of 600 bytes", [](auto& r) { r.chronicle[0].text = std::string(600, 't'); }, "accepted");
    add("a text of 601 bytes", [](auto& r) { r.chronicle[0].text = std::string(601, 't'); }, "claim_shape");
    add("no citation", [](auto& r) { r.chronicle[0].citations.clear(); }, "claim_shape");
    add("nine citations", [&](auto& r) { r.chronicle[0].citations.assign(9, cite(input, 0)); }, "claim_shape");
    add("eight citations", [&](auto& r) { r.chronicle[0].citations.assign(8, cite(input, 0)); }, "accepted");
    add("an empty correction list", [](auto& r) { r.chronicle[0].correctionIDs.emplace(); }, "claim_shape");
    add("a human assertion in schema 2", [](auto& r) {
        r.chronicle[0] = {.id = "h", .kind = Kind::humanAssertion, .text = "Bonjour", .correctionIDs = {{id(9, 0xC0)}}};
    }, "human_assertion");
    add("an unknown event", [](auto& r) { r.chronicle[0].citations[0].eventID = id(77); }, "event");
    add("the following event", [&](auto& r) { r.chronicle[0].citations[0] = cite(input, 3); }, "event");
    add("another capture record", [](auto& r) { r.chronicle[0].citations[0].snapshotRecordID = id(7, 0xF0); },
        "source_version");
    add("another snapshot key", [](auto& r) { r.chronicle[0].citations[0].snapshotKey = "k"; }, "source_version");
    add("a body version the snapshot lacks", [](auto& r) { r.chronicle[0].citations[0].bodyVersion = "b"; },
        "source_version");
    add("a key on an event without snapshot", [&](auto& r) {
        r.chronicle[0] = claim("c1", Kind::unobserved, {cite(input, 2)});
        r.chronicle[0].citations[0].snapshotKey = "k";
    }, "source_version");
    add("an empty quote", [](auto& r) { r.chronicle[0].citations[0].quote = ""; }, "version_two_quote");
    add("an unobserved limit", [&](auto& r) { r.chronicle[0] = claim("c1", Kind::unobserved, {cite(input, 2)}); },
        "accepted");
    add("an unobserved field", [&](auto& r) { r.chronicle[0] = claim("c1", Kind::unobserved, {cite(input, 1, 1)}); },
        "unobserved_field");
    add("reading an excluded event", [&](auto& r) { r.chronicle[0].citations[0] = cite(input, 2); }, "source_required");
    add("editing a label", [&](auto& r) { r.chronicle[1].citations[0].blockIndex = 0; }, "editing_source_required");
    add("editing without a field", [&](auto& r) { r.chronicle[1].citations[0].blockIndex.reset(); },
        "editing_source_required");
    add("editing past the blocks", [&](auto& r) { r.chronicle[1].citations[0].blockIndex = 3; },
        "editing_source_required");
    add("editing before the blocks", [&](auto& r) { r.chronicle[1].citations[0].blockIndex = -1; },
        "editing_source_required");
    add("reading a field", [&](auto& r) { r.chronicle[0].citations[0] = cite(input, 1, 1); }, "editing_as_reading");
    add("a blank entity", [](auto& r) { r.entityUpdates[0].entity = " "; }, "entity_shape");
    add("an entity of 161 bytes", [](auto& r) { r.entityUpdates[0].entity = std::string(161, 'n'); }, "entity_shape");
    add("a repeated entity", [](auto& r) { r.entityUpdates.push_back(entity("Envoyer", "e2")); }, "entity_shape");
    add("an entity without claims", [](auto& r) { r.entityUpdates[0].claims.clear(); }, "entity_shape");
    add("an entity with five claims", [&](auto& r) {
        for (int i = 0; i < 4; ++i) r.entityUpdates[0].claims.push_back(claim("e" + std::to_string(i + 2), Kind::reading, {cite(input, 1)}));
    }, "entity_shape");
    add("a name no source holds", [](auto& r) { r.entityUpdates[0].entity = "Nowhere"; }, "entity_name_without_source");
    add("a name cited only through a limit", [&](auto& r) {
        r.entityUpdates[0].claims = {claim("e1", Kind::unobserved, {cite(input, 2)})};
    }, "entity_name_without_source");
    add("a name in letter case of its own", [](auto& r) { r.entityUpdates[0].entity = "envoyer"; },
        "entity_name_without_source");
    expectCodes(input, base, cases, codes);
}

TEST(HourlyMemoryReportValidatorTest, QuotedCitationsOfSchemaOne) {
    auto input = hour();
    input.texts.push_back({5, ""});
    input.texts.push_back({6, std::string(3'000, 'q')});
    input.snapshots[0].blocks.push_back(block("win/empty/AXValue", 5, TextKind::editing, "AXTextField", "AXValue"));
    input.snapshots[0].blocks.push_back(block("win/long/AXValue", 6, TextKind::reading, "AXStaticText", "AXValue"));
    sealKeys(input);
    auto base = frame(input, 1);
    base.chronicle = {claim("c1", Kind::reading, {cite(input, 0, 0, "Subj")})};
    std::vector<std::pair<const char*, Mutation>> cases;
    std::vector<std::string> codes;
    const auto add = [&](const char* name, Mutation mutation, std::string code) {
        cases.emplace_back(name, std::move(mutation));
        codes.push_back(std::move(code));
    };
    const auto set = [](Kind kind, std::vector<HourlyMemoryCitation> citations) {
        return [kind, citations](HourlyMemoryReport& r) { r.chronicle[0] = claim("c1", kind, citations); };
    };
    add("a quote in a label", [](auto&) {}, "accepted");
    add("a quote elsewhere", set(Kind::reading, {cite(input, 0, 0, "Subject!")}), "quote_bytes");
    add("a quote without block", set(Kind::reading, {cite(input, 0, {}, "Subj")}), "text_required");
    add("a block without quote", set(Kind::reading, {cite(input, 0, 0)}), "block");
    add("a block past the end", set(Kind::reading, {cite(input, 0, 9, "S")}), "block");
    add("a block of an excluded event", set(Kind::reading, {cite(input, 2, 0, "S")}), "block");
    add("a quote of 2,048 bytes", set(Kind::reading, {cite(input, 0, 4, std::string(2'048, 'q'))}), "accepted");
    add("a quote of 2,049 bytes", set(Kind::reading, {cite(input, 0, 4, std::string(2'049, 'q'))}), "block");
    add("reading a field", set(Kind::reading, {cite(input, 0, 1, "Bon")}), "editing_as_reading");
    add("editing a field", set(Kind::editing, {cite(input, 0, 1, "Bon")}), "accepted");
    add("unobserved in a field", set(Kind::unobserved, {cite(input, 0, 1, "Bon")}), "accepted");
    add("editing quoting a label", set(Kind::editing, {cite(input, 0, 0, "Subj")}), "editing_source_required");
    add("an empty field, editing", set(Kind::editing, {cite(input, 0, 3, "")}), "accepted");
    add("an empty field, reading", set(Kind::reading, {cite(input, 0, 3, "")}), "empty_quote");
    add("an empty quote of a full field", set(Kind::editing, {cite(input, 0, 1, "")}), "empty_quote");
    add("a bare observation alone", set(Kind::reading, {cite(input, 0)}), "observation_without_matching_evidence");
    add("a bare observation with its proof", set(Kind::reading, {cite(input, 1), cite(input, 0, 0, "Subj")}),
        "accepted");
    add("a field proof the other version lacks", set(Kind::editing, {cite(input, 1), cite(input, 0, 1, "Bon")}),
        "observation_without_matching_evidence");
    add("a bare unobserved limit", set(Kind::unobserved, {cite(input, 2)}), "accepted");
    add("a name in a quote", [&](auto& r) {
        r.entityUpdates = {entity("Subj", "e1", {claim("e1", Kind::reading, {cite(input, 0, 0, "Subject")})})};
    }, "accepted");
    add("a name outside the quote", [&](auto& r) {
        r.entityUpdates = {entity("Subject", "e1", {claim("e1", Kind::reading, {cite(input, 0, 0, "Subj")})})};
    }, "entity_name_without_source");
    expectCodes(input, base, cases, codes);
}

TEST(HourlyMemoryReportValidatorTest, HumanAssertionsRestateEveryCorrectionOnce) {
    auto input = correctedHour();
    auto context = *input.correctionContext;
    context.corrections.push_back(correction(input, "Second note", 10));
    context.corrections.push_back(correction(input, "Troisième", 11));
    input = input.replacingCorrectionContext(context);
    auto base = frame(input, 3);
    base.chronicle = UnderstandingEngine::HourlyMemoryVersionedModelInput::humanClaims(input);
    std::vector<std::pair<const char*, Mutation>> cases;
    std::vector<std::string> codes;
    const auto add = [&](const char* name, Mutation mutation, std::string code) {
        cases.emplace_back(name, std::move(mutation));
        codes.push_back(std::move(code));
    };
    const auto models = [&](int count) {
        return [&, count](HourlyMemoryReport& r) {
            for (int i = 0; i < count; ++i) {
                r.chronicle.insert(r.chronicle.begin(), claim("m" + std::to_string(i), Kind::reading, {cite(input, 0)}));
            }
        };
    };
    add("every correction once", [](auto&) {}, "accepted");
    add("eight model claims beside three notes", models(8), "accepted");
    add("nine model claims beside three notes", models(9), "report_size");
    add("a trailing space", [](auto& r) { r.chronicle[0].text += " "; }, "human_assertion");
    add("a canonically equal text", [&](auto& r) {
        r.chronicle[2].text = "Troisie\u0300me";
    }, "human_assertion");
    add("an assertion with a citation", [&](auto& r) { r.chronicle[0].citations = {cite(input, 0)}; }, "human_assertion");
    add("an assertion of two notes", [&](auto& r) { r.chronicle[0].correctionIDs->push_back(id(10, 0xC0)); },
        "human_assertion");
    add("an assertion of no note", [&](auto& r) { r.chronicle[0].correctionIDs.reset(); }, "human_assertion");
    add("an assertion of an unknown note", [&](auto& r) { r.chronicle[0].correctionIDs = {{id(12, 0xC0)}}; },
        "human_assertion");
    add("a note left out", [](auto& r) { r.chronicle.pop_back(); }, "human_assertion_coverage");
    add("a note restated twice", [](auto& r) {
        r.chronicle[2] = r.chronicle[1];
        r.chronicle[2].id = "again";
    }, "human_assertion_coverage");
    add("a name held by a note", [&](auto& r) {
        auto note = r.chronicle[1];
        note.id = "e1";
        r.entityUpdates = {entity("Second", "e1", {note})};
    }, "accepted");
    expectCodes(input, base, cases, codes);

    // Schema and correction context go together.
    auto plain = frame(input, 2);
    EXPECT_EQ(codeOf([&] { HourlyMemoryReportValidator::validate(plain, input, plain.inputDigest); }), "input_version");
    const auto empty = hour().replacingCorrectionContext(HourlyMemoryCorrectionContext({}, {}));
    const auto bare = frame(empty, 3);
    EXPECT_EQ(codeOf([&] { HourlyMemoryReportValidator::validate(bare, empty, bare.inputDigest); }), "accepted");
}

TEST(HourlyMemoryReportValidatorTest, CarriedInEventIsCitable) {
    auto input = hour();
    input.carryIn = HourlyMemoryEvent{.id = id(5), .timestamp = at(-20), .snapshotID = 1,
                                      .snapshotRecordID = id(1, 0xF0), .change = HourlyMemoryEvent::Change::newSnapshot,
                                      .observedSeconds = 10, .vuvoEventID = id(1)};
    input.timeLedger[0].seconds = 70;
    auto report = accepted(input);
    report.chronicle[0].citations[0].eventID = id(5);
    EXPECT_EQ(codeOf([&] { HourlyMemoryReportValidator::validate(report, input); }), "accepted");
}
