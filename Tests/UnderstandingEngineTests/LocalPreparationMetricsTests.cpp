#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/LocalPreparationMetrics.hpp"
#include "UnderstandingEngineTests/SessionFixtures.hpp"

namespace {

using namespace UnderstandingEngine;
using namespace UnderstandingEngineTests;
namespace Metrics = UnderstandingEngine::LocalPreparationMetrics;

void expectFailure(const std::function<void()>& call, Metrics::Failure::Case expected) {
    try {
        call();
        ADD_FAILURE() << "no failure";
    } catch (const Metrics::Failure& failure) {
        EXPECT_EQ(failure.kind(), expected);
    }
}

// A captured, a repeating unchanged and an excluded observation over a 5-byte and a 6-byte text.
struct Example {
    UnderstandingCore::SessionContext original, filtered, body;

    Example() {
        auto a = observation(1, window("w"), {reference("e1"), reference("e2", "window/0/1/2/4/AXValue/utf16:0")});
        auto b = a;
        b.id = uuid(2);
        b.status = VazozerCore::VazozerStatus::unchanged;
        auto c = observation(3, std::nullopt);
        original = context({evidence("e1", "12345"), evidence("e2", "abcdef")}, {a, b, c});
        filtered = original;
        filtered.observations[0].evidence.pop_back();
        body = filtered;
        body.evidence.pop_back();
        body.observations[1].evidence.pop_back();
    }
};

TEST(LocalPreparationMetrics, ReferenceExample) {
    const Example example;
    const auto metrics = Metrics::measure(example.original, example.filtered, example.body);
    EXPECT_EQ(metrics.events, 3);
    EXPECT_EQ(metrics.inputSnapshots, 1);
    EXPECT_EQ(metrics.resolvedEventTextBytes, 22);
    EXPECT_EQ(metrics.distinctSnapshotTextBytes, 11);
    EXPECT_EQ(metrics.filteredTextBytesOnInputSnapshots, 5);
    EXPECT_EQ(metrics.bodyTextBytesOnInputSnapshots, 5);
    EXPECT_EQ(metrics.bodyEvidenceDictionaryTextBytes, 5);
    EXPECT_EQ(metrics.deduplicationReduction, 0.5);
    EXPECT_DOUBLE_EQ(*metrics.sensitiveFilteringReduction, 1 - 5.0 / 11);
    EXPECT_EQ(metrics.bodyReductionAfterFiltering, 0.0);
    EXPECT_DOUBLE_EQ(*metrics.totalReduction, 1 - 5.0 / 22);
}

TEST(LocalPreparationMetrics, SnapshotsShareKeysByContentNotByEvidenceId) {
    // Same source, completeness and references on equal evidence under other ids: one input snapshot.
    auto a = observation(1, window("w"), {reference("e1")});
    auto b = observation(2, window("w"), {reference("e2")});
    auto ambiguous = observation(3, window("w"), {reference("e1")});
    ambiguous.hasAmbiguousTerminalIdentity = true;
    const auto input = context({evidence("e1", "same"), evidence("e2", "same")}, {a, b, ambiguous});
    const auto metrics = Metrics::measure(input, input, input);
    EXPECT_EQ(metrics.inputSnapshots, 1);
    EXPECT_EQ(metrics.resolvedEventTextBytes, 12);
    EXPECT_EQ(metrics.distinctSnapshotTextBytes, 4);

    const auto empty = context({}, {});
    const auto none = Metrics::measure(empty, empty, empty);
    const auto json = Platform::JSON::encode(none);
    EXPECT_EQ(json.size(), 7u) << "absent reductions are left out";
    EXPECT_EQ(Platform::JSON::encode(Platform::JSON::decode<LocalPreparationByteMetrics>(json)), json);
}

TEST(LocalPreparationMetrics, RefusesMismatchedContextsAndUnresolvedReferences) {
    const Example example;
    auto reordered = example.filtered;
    std::swap(reordered.observations[0], reordered.observations[1]);
    expectFailure([&] { Metrics::measure(example.original, reordered, example.body); },
                  Metrics::Failure::Case::mismatchedObservations);
    auto duplicate = example.body;
    duplicate.evidence.push_back(evidence("e1", "again"));
    expectFailure([&] { Metrics::measure(example.original, example.filtered, duplicate); },
                  Metrics::Failure::Case::duplicateEvidenceID);
    auto missing = example.original;
    missing.observations[2].evidence.push_back(reference("e9"));
    expectFailure([&] { Metrics::measure(missing, missing, missing); }, Metrics::Failure::Case::missingEvidenceReference);
    expectFailure([&] { Metrics::presentation(missing); }, Metrics::Failure::Case::missingEvidenceReference);
}

TEST(LocalPreparationMetrics, PreviewWritesEachValueOnceCountingFromOne) {
    auto a = observation(1, window("w"), {reference("e1"), reference("e1")});
    a.source->documentURL = "https://example.org/a";
    a.diagnostics = {{.code = "d", .message = "m", .count = std::nullopt}};
    auto b = a;
    b.id = uuid(2);
    b.hasAmbiguousTerminalIdentity = true;
    auto input = context({evidence("e1", "caf\u00e9"), evidence("e2", "caf\u00e9", VazozerCore::TextKind::label)}, {a, b});
    input.diagnostics = {{.code = "context.x", .message = "m", .count = 2}};
    const auto preview = Platform::JSON::parse(Metrics::presentation(input));
    EXPECT_EQ(preview["version"], "local-body-preview-v2");
    EXPECT_EQ(preview["texts"].size(), 1u);
    EXPECT_EQ(preview["evidenceMetadata"].size(), 2u);
    EXPECT_EQ(preview["evidence"][1], Platform::JSON::parse(R"({"id":"e2","metadata":2,"text":1})"));
    EXPECT_EQ(preview["events"][0]["page"], 1);
    EXPECT_EQ(preview["events"][1]["page"], 2) << "the ambiguity flag makes another page";
    EXPECT_EQ(preview["pages"][0]["refs"], Platform::JSON::parse("[1,1]"));
    EXPECT_EQ(preview["contextDiagnostics"], Platform::JSON::parse("[2]"));
    EXPECT_EQ(preview["events"][0]["t"], 1001);
    const std::string bytes = Metrics::presentation(input);
    EXPECT_NE(bytes.find(R"(https:\/\/example.org\/a)"), std::string::npos);
    const auto empty = Platform::JSON::parse(Metrics::presentation(context({}, {})));
    EXPECT_EQ(empty.size(), 14u);
}

} // namespace
