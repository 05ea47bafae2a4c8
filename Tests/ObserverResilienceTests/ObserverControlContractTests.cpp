#include "ObserverResilience/ObserverControlContract.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ObserverOwnerTestSupport.hpp"
#include "ObserverResilience/BenchJSON.hpp"
#include "Platform/JSON.hpp"

namespace {

using namespace ObserverOwnerTesting;
using Platform::Date;

const Platform::UUID commandID = uuid("0C0C0C0C-0000-4000-8000-00000000000A");
const Platform::UUID ownerID = uuid("0A0A0A0A-0000-4000-8000-00000000000B");
const Platform::UUID lineageID = uuid("11111111-0000-4000-8000-00000000000C");
const Platform::UUID storeID = uuid("5702E000-0000-4000-8000-00000000000D");
const Platform::UUID observationID = uuid("0B5E0000-0000-4000-8000-00000000000E");

TEST(ObserverControlContract, CommandGoldenBytesAndRoundTrip) {
    const auto plain =
        ObserverCommand::make(commandID, ObserverCommandKind::pause, Date{1704067200.1234}, std::nullopt, std::nullopt,
                              std::nullopt);
    EXPECT_EQ(BenchJSON::encode(plain),
              R"({"contractVersion":2,"id":"0C0C0C0C-0000-4000-8000-00000000000A","issuedAt":1704067200123,"kind":"pause"})");
    EXPECT_EQ(BenchJSON::decode<ObserverCommand>(BenchJSON::encode(plain)), plain);

    const auto mutation = ObserverCommand::make(commandID, ObserverCommandKind::mutation, Date{1704067200.0005}, -3,
                                                storeID, std::string("sha256/ab"));
    EXPECT_EQ(BenchJSON::encode(mutation),
              R"({"contractVersion":2,"expectedRevision":-3,"expectedStoreID":"5702E000-0000-4000-8000-00000000000D",)"
              R"("id":"0C0C0C0C-0000-4000-8000-00000000000A","issuedAt":1704067200001,"kind":"mutation",)"
              R"("payloadDigest":"sha256/ab"})");
    EXPECT_EQ(BenchJSON::decode<ObserverCommand>(BenchJSON::encode(mutation)), mutation);
}

TEST(ObserverControlContract, IssueTimeIsWholeMillisecondsAndNamesTheFile) {
    struct Case {
        double seconds;
        std::string json;
        std::string prefix;
    };
    const Case cases[] = {
        {1.2344, "1234", "0000000000001234-"},
        {0.0025, "3", "0000000000000003-"}, // halves away from zero
        {-5.0, "-5000", "0000000000000000-"},
        // 1079219372366 / 1000 * 1000 is 1079219372365.9999 in double arithmetic.
        {1079219372.366, "1079219372366", "0001079219372366-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const auto command = ObserverCommand::make(commandID, ObserverCommandKind::status, Date{c.seconds},
                                                   std::nullopt, std::nullopt, std::nullopt);
        const auto bytes = BenchJSON::encode(command);
        EXPECT_NE(bytes.find("\"issuedAt\":" + c.json + ","), std::string::npos) << bytes;
        EXPECT_EQ(command.fileName(), c.prefix + "0C0C0C0C-0000-4000-8000-00000000000A.json");
        EXPECT_EQ(command.fileName().size(), 58u);
        EXPECT_EQ(BenchJSON::decode<ObserverCommand>(bytes).issuedAt, command.issuedAt);
    }
}

TEST(ObserverControlContract, AcknowledgementGoldenBytes) {
    ObserverAck ack{2,  commandID, ObserverCommandKind::clear, ObserverAckOutcome::interrupted, ownerID, 4, 5, 9, storeID,
                    ObserverOwnerState::paused, 3, Date::fromMillisecondsSince1970(1704067200000.25),
                    std::string("effect_outcome_unknown")};
    EXPECT_EQ(BenchJSON::encode(ack),
              R"({"appliedAt":1704067200000.25,"commandID":"0C0C0C0C-0000-4000-8000-00000000000A","contractVersion":2,)"
              R"("epochAfter":5,"epochBefore":4,"incarnation":3,"kind":"clear","outcome":"interrupted",)"
              R"("ownerID":"0A0A0A0A-0000-4000-8000-00000000000B","reason":"effect_outcome_unknown","revision":9,)"
              R"("state":"paused","storeID":"5702E000-0000-4000-8000-00000000000D"})");
    EXPECT_EQ(BenchJSON::decode<ObserverAck>(BenchJSON::encode(ack)), ack);

    ack.storeID.reset();
    ack.reason.reset();
    const auto bytes = BenchJSON::encode(ack);
    EXPECT_EQ(bytes.find("storeID"), std::string::npos);
    EXPECT_EQ(bytes.find("reason"), std::string::npos);
    EXPECT_EQ(BenchJSON::decode<ObserverAck>(bytes), ack);
}

TEST(ObserverControlContract, StatusGoldenBytes) {
    ObserverStatus status{2,
                          ownerID,
                          lineageID,
                          3,
                          4242,
                          7,
                          12,
                          9,
                          storeID,
                          ObserverOwnerState::capturing,
                          ObserverPendingEffect{commandID, ObserverCommandKind::mutation, 12, 3,
                                                Date::fromMillisecondsSince1970(1704067200500),
                                                HourlyMemoryCorrectionRevision{storeID, 8}},
                          5,
                          1,
                          observationID,
                          observationID,
                          2,
                          commandID,
                          lineageID,
                          Date::fromMillisecondsSince1970(1704067201000.5),
                          ProcessResources{52428800, 1.5, 0.25}};
    EXPECT_EQ(BenchJSON::encode(status),
              R"({"contractVersion":2,"epoch":12,"inFlightObservationID":"0B5E0000-0000-4000-8000-00000000000E",)"
              R"("incarnation":3,"indexGenerationID":"11111111-0000-4000-8000-00000000000C",)"
              R"("lastCommandID":"0C0C0C0C-0000-4000-8000-00000000000A",)"
              R"("lastRefusedObservationID":"0B5E0000-0000-4000-8000-00000000000E","lateResultsRefused":1,)"
              R"("lineageID":"11111111-0000-4000-8000-00000000000C","ownerID":"0A0A0A0A-0000-4000-8000-00000000000B",)"
              R"("pendingEffect":{"commandID":"0C0C0C0C-0000-4000-8000-00000000000A","epoch":12,"incarnation":3,)"
              R"("kind":"mutation","startedAt":1704067200500,)"
              R"("storeRevisionBefore":{"epoch":8,"storeID":"5702E000-0000-4000-8000-00000000000D"}},)"
              R"("processID":4242,"purges":2,)"
              R"("resources":{"maximumResidentBytes":52428800,"systemCPUSeconds":0.25,"userCPUSeconds":1.5},)"
              R"("revision":9,"sequence":7,"state":"capturing","storeID":"5702E000-0000-4000-8000-00000000000D",)"
              R"("updatedAt":1704067201000.5,"writes":5})");
    EXPECT_EQ(BenchJSON::decode<ObserverStatus>(BenchJSON::encode(status)), status);

    // A status of another contract version is still a record; only the client's read refuses it.
    EXPECT_EQ(BenchJSON::decode<ObserverStatus>(
                  R"({"contractVersion":3,"epoch":1,"incarnation":1,"lateResultsRefused":0,)"
                  R"("lineageID":"11111111-0000-4000-8000-00000000000C","ownerID":"0A0A0A0A-0000-4000-8000-00000000000B",)"
                  R"("processID":1,"purges":0,"revision":0,"sequence":1,"state":"paused","updatedAt":0,"writes":0})")
                  .contractVersion,
              3);
}

TEST(ObserverControlContract, PendingEffectWithoutStoreRevisionRoundTrips) {
    const ObserverPendingEffect effect{commandID, ObserverCommandKind::clear, 2, 1, Date{1704067200}, std::nullopt};
    const auto bytes = BenchJSON::encode(effect);
    EXPECT_EQ(bytes, R"({"commandID":"0C0C0C0C-0000-4000-8000-00000000000A","epoch":2,"incarnation":1,"kind":"clear",)"
                     R"("startedAt":1704067200000})");
    EXPECT_EQ(BenchJSON::decode<ObserverPendingEffect>(bytes), effect);
}

TEST(ObserverControlContract, OwnerLeaseIdentityHasFiveTextValues) {
    EXPECT_EQ(ObserverControlContract::ownerLeaseIdentity(ownerID, 42, lineageID, 3),
              R"({"contractVersion":"2","incarnation":"3","lineageID":"11111111-0000-4000-8000-00000000000C",)"
              R"("ownerID":"0A0A0A0A-0000-4000-8000-00000000000B","pid":"42"})");
}

TEST(ObserverControlContract, DecodingIsStrictAboutValuesAndLenientAboutUnknownKeys) {
    const std::string valid = R"({"contractVersion":2,"id":"0c0c0c0c-0000-4000-8000-00000000000a","issuedAt":5,)"
                              R"("kind":"resume","extra":{"x":1}})";
    const auto command = BenchJSON::decode<ObserverCommand>(valid);
    EXPECT_EQ(command.id, commandID); // lower-case UUID text accepted
    EXPECT_EQ(command.kind, ObserverCommandKind::resume);
    EXPECT_FALSE(command.expectedRevision || command.expectedStoreID || command.payloadDigest);

    const char* invalid[] = {
        R"({"contractVersion":2,"id":"0C0C0C0C-0000-4000-8000-00000000000A","issuedAt":5,"kind":"Resume"})",
        R"({"contractVersion":2,"id":"0C0C0C0C-0000-4000-8000-00000000000A","issuedAt":5,"kind":"purge"})",
        R"({"contractVersion":2,"id":"not-a-uuid","issuedAt":5,"kind":"resume"})",
        R"({"contractVersion":"2","id":"0C0C0C0C-0000-4000-8000-00000000000A","issuedAt":5,"kind":"resume"})",
        R"({"contractVersion":2,"id":"0C0C0C0C-0000-4000-8000-00000000000A","kind":"resume"})",
        R"([])",
    };
    for (const char* bytes : invalid) {
        SCOPED_TRACE(bytes);
        EXPECT_THROW(BenchJSON::decode<ObserverCommand>(bytes), Platform::JSON::DecodingError);
    }
}

TEST(ObserverControlContract, RawValuesAreExact) {
    EXPECT_EQ(parseObserverCommandKind("mutation"), ObserverCommandKind::mutation);
    EXPECT_EQ(parseObserverCommandKind("Mutation"), std::nullopt);
    EXPECT_EQ(parseObserverOwnerState("stopped"), ObserverOwnerState::stopped);
    EXPECT_EQ(parseObserverAckOutcome("alreadyApplied"), ObserverAckOutcome::alreadyApplied);
    EXPECT_EQ(parseObserverAckOutcome("already_applied"), std::nullopt);
    std::vector<std::string> kinds;
    for (auto kind : allObserverCommandKinds) kinds.emplace_back(toString(kind));
    EXPECT_EQ(kinds, (std::vector<std::string>{"status", "pause", "resume", "stop", "clear", "mutation"}));
}

// The peak resident set must come out in bytes: Linux reports kilobytes.
TEST(ObserverControlContract, ProcessResourcesReportsBytes) {
    std::ifstream statusFile("/proc/self/status");
    std::string line;
    long long peakKilobytes = -1;
    while (std::getline(statusFile, line))
        if (line.rfind("VmHWM:", 0) == 0) peakKilobytes = std::stoll(line.substr(6));
    ASSERT_GT(peakKilobytes, 0);

    const auto resources = ProcessResources::current();
    EXPECT_GE(resources.maximumResidentBytes, peakKilobytes * 1024 / 2);
    EXPECT_LE(resources.maximumResidentBytes, peakKilobytes * 1024 * 2);
    EXPECT_GE(resources.userCPUSeconds, 0);
    EXPECT_GE(resources.systemCPUSeconds, 0);
}

TEST(ObserverControlContract, ControlErrorEquality) {
    EXPECT_EQ(ObserverControlError::unsupportedVersion(1), ObserverControlError::unsupportedVersion(1));
    EXPECT_FALSE(ObserverControlError::unsupportedVersion(1) == ObserverControlError::unsupportedVersion(3));
    EXPECT_FALSE(ObserverControlError::timeout() == ObserverControlError::ownerAbsent());
}

} // namespace
