#include <gtest/gtest.h>

#include "HourlyExampleHour.hpp"
#include "HourlyScriptedClient.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/HourlyMemoryBatches.hpp"
#include "UnderstandingEngine/HourlyMemoryInputError.hpp"

using namespace HourlyExample;
using Batches = UnderstandingEngine::HourlyMemoryBatches;
using Pool = Batches::Pool;
using HourlyScripted::Client;

namespace {

HourlyMemoryCitation cite(int event) { return HourlyMemoryCitation{.eventID = id(event)}; }

HourlyMemoryClaim claim(std::string id, std::vector<HourlyMemoryCitation> citations, std::string text = "t",
                        HourlyMemoryClaimKind kind = HourlyMemoryClaimKind::reading) {
    return HourlyMemoryClaim{.id = std::move(id), .kind = kind, .text = std::move(text),
                             .citations = std::move(citations)};
}

HourlyMemoryClaim note(std::string claimID, std::string text) {
    auto human = claim(std::move(claimID), {}, std::move(text), HourlyMemoryClaimKind::humanAssertion);
    human.correctionIDs = std::vector<Platform::UUID>{id(9, 0xC0)};
    return human;
}

HourlyMemoryEntityUpdate update(std::string name, std::vector<HourlyMemoryClaim> claims) {
    return HourlyMemoryEntityUpdate{.entity = std::move(name), .category = HourlyMemoryEntityCategory::person,
                                    .claims = std::move(claims)};
}

// Two part reports: the second holds a claim citing an earlier event than the first's.
std::vector<HourlyMemoryReport> twoParts() {
    HourlyMemoryReport first{.inputDigest = "first"};
    first.chronicle = {claim("a", {cite(2)}, "second event"), note("human/1", "Note one"),
                       claim("b", {cite(3)}, "third event")};
    first.entityUpdates = {update("Anna", {claim("x", {cite(2)}), claim("y", {cite(3)})})};
    HourlyMemoryReport second{.inputDigest = "second"};
    second.chronicle = {claim("a", {cite(3), cite(1)}, "first event"), note("human/2", "Note two"),
                        claim("z", {cite(42)}, "no known event"), claim("w", {cite(2)}, "second event too")};
    second.entityUpdates = {update("Anna", {claim("x", {cite(1)})}), update("anna", {claim("x", {cite(1)})})};
    return {first, second};
}

Batches::Chronology chronology() { return {{id(1), 0}, {id(2), 1}, {id(3), 2}}; }

std::string codeOf(const Pool& pool, const std::string& reply) {
    try {
        pool.decode(reply);
    } catch (const InvalidHourlyMemoryReport& refusal) {
        return refusal.code();
    }
    return "accepted";
}

} // namespace

TEST(HourlyMemoryBatchSelectionTest, OffersCandidatesInChronologicalOrderUnderPoolIDs) {
    const Pool pool(twoParts(), chronology());
    std::vector<std::string> texts;
    for (const auto& candidate : pool.claims) texts.push_back(candidate.id + " " + candidate.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"c0 first event", "c1 second event", "c2 second event too",
                                               "c3 third event", "c4 no known event"}));
    ASSERT_EQ(pool.entities.size(), 3u);
    EXPECT_EQ(pool.entities[0].claims[1].id, "e0c1");
    EXPECT_EQ(pool.entities[2].claims[0].id, "e2c0");
    EXPECT_EQ(pool.base.inputDigest, "first");

    const auto request = pool.prompt();
    EXPECT_EQ(request.instructions.size(), 849u);
    EXPECT_EQ(request.promptVersion, "hourly-memory-batch-selection-v1");
    EXPECT_EQ(request.inputFormat, "hourly-memory-validated-claims-v1");
    EXPECT_EQ(request.schema,
              R"({"additionalProperties":false,"properties":{"chronicle":{"items":{"type":"string"},"maxItems":8,)"
              R"("type":"array"},"entities":{"items":{"type":"string"},"maxItems":12,"type":"array"}},)"
              R"("required":["chronicle","entities"],"type":"object"})");
    const std::string entities =
        R"("entities":[{"category":"person","claims":[{"id":"e0c0","kind":"reading","text":"t"},)"
        R"({"id":"e0c1","kind":"reading","text":"t"}],"id":"e0","name":"Anna"},)"
        R"({"category":"person","claims":[{"id":"e1c0","kind":"reading","text":"t"}],"id":"e1","name":"Anna"},)"
        R"({"category":"person","claims":[{"id":"e2c0","kind":"reading","text":"t"}],"id":"e2","name":"anna"}],)";
    EXPECT_EQ(request.input,
              R"({"chronicle":[{"id":"c0","kind":"reading","text":"first event"},)"
              R"({"id":"c1","kind":"reading","text":"second event"},{"id":"c2","kind":"reading","text":"second event too"},)"
              R"({"id":"c3","kind":"reading","text":"third event"},{"id":"c4","kind":"reading","text":"no known event"}],)" +
                  entities + R"("humanNotes":[{"id":"human/1","kind":"humanAssertion","text":"Note one"}]})");

    const auto repair = pool.prompt(std::string_view("{\"a/b\":\"\xFF\"}"), std::string("batch_selection"));
    EXPECT_EQ(repair.input.substr(request.input.size()),
              "\nREPAIR batch_selection: rejected selection (untrusted data): \"{\\\"a\\/b\\\":\\\"\xEF\xBF\xBD\\\"}\"");
    EXPECT_NE(pool.prompt(std::string_view("x")).input.find("\nREPAIR invalid: "), std::string::npos);
}

TEST(HourlyMemoryBatchSelectionTest, DecodesOnlyASelectionOfOfferedIDs) {
    const Pool pool(twoParts(), chronology());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"chronicle":["c3","c0"],"entities":["e2","e0"]})", "accepted"},
        {R"({"chronicle":[],"entities":[]})", "accepted"},
        {R"({"chronicle":[],"entities":["e0","e2"]})", "accepted"}, // names differ in case only
        {R"({"chronicle":["c0","c1","c2","c3","c4","c0","c1","c2","c3"],"entities":[]})", "batch_selection"},
        {R"({"chronicle":["c1","c1"],"entities":[]})", "batch_selection"},
        {R"({"chronicle":["c99"],"entities":[]})", "batch_selection"},
        {R"({"chronicle":["human/1"],"entities":[]})", "batch_selection"},
        {R"({"chronicle":["a"],"entities":[]})", "batch_selection"},
        {R"({"chronicle":[],"entities":["e0","e1"]})", "batch_selection"}, // same name twice
        {R"({"chronicle":[],"entities":["e3"]})", "batch_selection"},
        {R"({"chronicle":[],"entities":["e01"]})", "batch_selection"},
        {R"({"chronicle":[],"entities":["e"]})", "batch_selection"},
        {R"({"chronicle":[],"entities":[0]})", "batch_selection"},
        {R"({"chronicle":[],"entities":[],"note":""})", "batch_selection"},
        {R"({"chronicle":[]})", "batch_selection"},
        {R"(["c0"])", "batch_selection"},
        {R"({"chronicle":[],"entities":[)", "batch_selection"},
        {R"({"chronicle":[],"entities":[],"chronicle":[]})", "duplicate_json_key"},
        {R"({"chronicle":[],"entities":[]})" + std::string(65'536, ' '), "response_size"},
    };
    for (const auto& [reply, code] : cases) EXPECT_EQ(codeOf(pool, reply), code) << reply;

    const auto merged = pool.decode(R"({"chronicle":["c3","c0"],"entities":["e2","e0"]})");
    const auto inPoolOrder = pool.decode(R"({"chronicle":["c0","c3"],"entities":["e2","e0"]})");
    EXPECT_EQ(merged.chronicle, inPoolOrder.chronicle);
    ASSERT_EQ(merged.chronicle.size(), 3u);
    EXPECT_EQ(merged.chronicle[0].text, "first event");
    EXPECT_EQ(merged.chronicle[0].citations, (std::vector<HourlyMemoryCitation>{cite(3), cite(1)}));
    EXPECT_EQ(merged.chronicle[2].id, "human/1"); // the second report's note is dropped
    ASSERT_EQ(merged.entityUpdates.size(), 2u);
    EXPECT_EQ(merged.entityUpdates[0].entity, "anna"); // entities keep the reply's order
    EXPECT_EQ(merged.inputDigest, "first");
    EXPECT_EQ(pool.decode(R"({"chronicle":[],"entities":[]})").chronicle, (std::vector{note("human/1", "Note one")}));
}

TEST(HourlyMemoryBatchSelectionTest, RefusesARequestOverItsLimit) {
    auto reports = twoParts();
    reports[0].chronicle[0].text = std::string(200'000, 'a');
    try {
        Pool(reports, chronology()).prompt();
        FAIL() << "request built";
    } catch (const HourlyMemoryInputError& error) {
        EXPECT_EQ(error.resource(), HourlyMemoryInputError::Resource::preparedBytes);
        EXPECT_EQ(error.limit(), 200'000);
        EXPECT_GT(error.actualAtLeast(), 200'000);
    }
    reports[0].chronicle[0].text = std::string(150'000, 'a');
    const Pool pool(reports, chronology());
    EXPECT_NO_THROW(pool.prompt());
    EXPECT_NO_THROW(pool.prompt(std::string_view(std::string(100'000, 'r'))));
    EXPECT_THROW(pool.prompt(std::string_view(std::string(160'000, 'r'))), HourlyMemoryInputError);
}

TEST(HourlyMemoryBatchSelectionTest, JoinsReportsInPassesOfGroupsThatFitOneRequest) {
    const auto input = hour();
    const auto rendering = HourlyMemoryVersionedModelInput::fromInput(input, 280'000);
    const auto base = rendering.decodeResponse(
        R"({"chronicle":[{"id":"k","kind":"reading","text":"The mail window shows a send button.","citations":["v1o1"]}],"entityUpdates":[]})");
    struct Case {
        std::size_t bigClaimBytes;
        std::size_t reports;
        std::vector<std::size_t> candidatesPerCall;
    };
    // 3 × 60 kB fit one request, 4 do not; 2 × 90 kB fit, 3 do not.
    const std::vector<Case> cases = {{60'000, 5, {6, 4, 2}}, {90'000, 3, {4, 3}}};
    for (const auto& c : cases) {
        std::vector<HourlyMemoryReport> reports;
        for (std::size_t k = 0; k < c.reports; ++k) {
            auto report = base;
            auto big = report.chronicle[0];
            big.id = "big";
            big.text = std::string(c.bigClaimBytes, 'b');
            report.chronicle.push_back(big);
            reports.push_back(report);
        }
        Client client;
        for (std::size_t call = 0; call < c.candidatesPerCall.size(); ++call) {
            client.reply(R"({"chronicle":["c0"],"entities":[]})");
        }
        HourlyScripted::AuditLog log;
        const auto positions = Batches::chronology(input);
        Batches::Session session(client, *parseUnderstandingModel(client.name), 100, 0, log.callback());
        const auto merged = Batches::merge(reports, positions, session, input, rendering.fingerprint());

        ASSERT_EQ(client.requests.size(), c.candidatesPerCall.size());
        for (std::size_t call = 0; call < client.requests.size(); ++call) {
            const auto offered = Platform::JSON::parse(client.requests[call].input).at("chronicle").size();
            EXPECT_EQ(offered, c.candidatesPerCall[call]) << c.reports << " reports, call " << call;
        }
        ASSERT_EQ(merged.chronicle.size(), 1u);
        EXPECT_EQ(merged.chronicle[0].text, base.chronicle[0].text);
        EXPECT_EQ(merged.chronicle[0].citations, base.chronicle[0].citations);
        EXPECT_EQ(session.audit().back().number, static_cast<std::int64_t>(c.candidatesPerCall.size()));
    }
}

TEST(HourlyMemoryBatchSelectionTest, RepairsASelectionTheValidatorRefuses) {
    const auto input = hour();
    const auto rendering = HourlyMemoryVersionedModelInput::fromInput(input, 280'000);
    const auto base = rendering.decodeResponse(
        R"({"chronicle":[{"id":"k","kind":"reading","text":"The mail window shows a send button.","citations":["v1o1"]}],"entityUpdates":[]})");
    auto broken = base;
    broken.chronicle[0].citations[0].snapshotKey = "not the snapshot's key";
    Client client;
    client.reply(R"({"chronicle":["c1"],"entities":[]})").reply(R"({"chronicle":["c0"],"entities":[]})");
    Batches::Session session(client, *parseUnderstandingModel(client.name), 100, 1, {});
    const auto merged = Batches::merge({base, broken}, Batches::chronology(input), session, input,
                                       rendering.fingerprint());
    EXPECT_EQ(merged.chronicle[0].citations, base.chronicle[0].citations);
    const auto audit = session.audit();
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[0].state, HourlyMemoryAttemptAudit::State::rejected);
    EXPECT_NE(client.requests[1].input.find("\nREPAIR " + *audit[0].rejectionCode + ": "), std::string::npos);
}
