#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "UnderstandingCore/SessionContextBuilder.hpp"
#include "UnderstandingCore/SessionContextDiagnostics.hpp"
#include "UnderstandingCore/SessionContextPresentationCache.hpp"

namespace {

using namespace UnderstandingCore;
using namespace VazozerCore;
using BuildError = SessionContextBuilder::BuildError;
namespace Diagnostics = ContextDiagnostics;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

Platform::UUID uuid(int n) {
    Platform::UUID::Bytes bytes{};
    bytes[14] = std::uint8_t(n >> 8);
    bytes[15] = std::uint8_t(n);
    return Platform::UUID(bytes);
}
Platform::Date at(double seconds) { return Platform::Date::fromSecondsSince1970(seconds); }
DateInterval between(double start, double end) { return DateInterval{at(start), at(end)}; }
VazozerDiagnostic note(const char* code) { return VazozerDiagnostic{.code = code, .message = code}; }

TextBlock block(const std::string& id, const std::string& text) {
    return TextBlock{.id = id, .text = text, .role = "AXStaticText", .attribute = "AXValue", .visibility = TextVisibility::offscreen};
}

VazozerRecord captured(int id, double seconds, std::vector<TextBlock> blocks = {block("window/0", "hello")}) {
    return VazozerRecord{
        .id = uuid(id),
        .timestamp = at(seconds),
        .status = VazozerStatus::captured,
        .snapshot = VazozerSnapshot{
            .startedAt = at(seconds - 1),
            .finishedAt = at(seconds),
            .source = VazozerSource{.processID = id, .appName = "App", .windowID = "w"},
            .blocks = std::move(blocks),
            .isComplete = true,
        },
    };
}

VazozerRecord unchanged(int id, double seconds, int reference) {
    return VazozerRecord{.id = uuid(id), .timestamp = at(seconds), .status = VazozerStatus::unchanged, .referenceID = uuid(reference)};
}

VazozerRecord withStatus(VazozerStatus status, int id, double seconds) {
    return VazozerRecord{.id = uuid(id), .timestamp = at(seconds), .status = status};
}

std::vector<Platform::UUID> idsOf(const SessionContext& context) {
    std::vector<Platform::UUID> ids;
    for (const auto& observation : context.observations) ids.push_back(observation.id);
    return ids;
}

std::optional<BuildError> buildErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const BuildError& error) {
        return error;
    }
    return std::nullopt;
}

const SessionContextBuilder builder;

TEST(SessionContextBuilderTests, ABadIntervalOrADuplicateIDFailsTheBuild) {
    const std::vector records = {captured(1, 10)};
    for (const auto& interval : {between(20, 10), between(0, infinity), between(-infinity, 10), between(nan, 10), between(0, nan)}) {
        EXPECT_EQ(buildErrorOf([&] { builder.build(records, interval); }), BuildError::invalidInterval());
    }

    // Identical or not, inside the interval or not.
    const std::vector<std::vector<VazozerRecord>> duplicates = {
        {captured(1, 10), captured(2, 500), captured(2, 500)},
        {captured(2, 500), captured(1, 10), withStatus(VazozerStatus::error, 2, 600)},
    };
    for (const auto& input : duplicates) {
        EXPECT_EQ(buildErrorOf([&] { builder.build(input, between(0, 100)); }), BuildError::duplicateRecordID(uuid(2)));
    }
}

TEST(SessionContextBuilderTests, TheIntervalIncludesItsStartExcludesItsEndAndTheSelectionNarrowsIt) {
    const std::vector records = {captured(1, 10), captured(2, 20), captured(3, 15), captured(4, 30), captured(5, 5)};
    const auto context = builder.build(records, between(10, 30));
    EXPECT_EQ(idsOf(context), (std::vector{uuid(1), uuid(3), uuid(2)}));
    EXPECT_EQ(context.schemaVersion, 1);
    EXPECT_EQ(context.startedAt, at(10));
    EXPECT_EQ(context.endedAt, at(30));

    const std::unordered_set selection = {uuid(2), uuid(5)};
    EXPECT_EQ(idsOf(builder.build(records, between(10, 30), selection)), (std::vector{uuid(2)}));
    EXPECT_TRUE(builder.build(records, between(0, 100), std::unordered_set<Platform::UUID>{}).observations.empty());
}

TEST(SessionContextBuilderTests, AZeroLengthIntervalHasOnlyCoverageAndTimestampDiagnostics) {
    auto unplaceable = captured(2, 10);
    unplaceable.timestamp = at(nan);
    auto infinite = captured(3, 10);
    infinite.timestamp = at(infinity);
    const std::vector records = {captured(1, 10), unplaceable, infinite};

    const auto empty = builder.build(records, between(10, 10));
    EXPECT_TRUE(empty.observations.empty());
    EXPECT_TRUE(empty.evidence.empty());
    EXPECT_EQ(empty.diagnostics, (std::vector{Diagnostics::emptyInterval.make(0), Diagnostics::invalidTimestamps.make(2)}));

    // Unplaceable records are never admitted, even by an interval that spans everything.
    const auto wide = builder.build(records, between(-1e300, 1e300));
    EXPECT_EQ(idsOf(wide), std::vector{uuid(1)});
    EXPECT_EQ(wide.diagnostics, std::vector{Diagnostics::invalidTimestamps.make(2)});
}

TEST(SessionContextBuilderTests, EqualTimestampsKeepTheInputOrder) {
    const std::vector records = {captured(3, 10), captured(1, 10), captured(2, 10), captured(4, 5)};
    EXPECT_EQ(idsOf(builder.build(records, between(0, 100))), (std::vector{uuid(4), uuid(3), uuid(1), uuid(2)}));
}

TEST(SessionContextBuilderTests, UnchangedRecordsResolveToTheOriginalAndShareItsEvidence) {
    auto original = captured(1, 10, {block("window/0", "hello"), block("window/1", "world")});
    original.diagnostics = {note("read.original")};
    original.snapshot->diagnostics = {note("snapshot.note")};
    auto middle = unchanged(2, 20, 1);
    middle.diagnostics = {note("read.middle")};
    auto last = unchanged(3, 30, 2);
    last.diagnostics = {note("read.last"), note("read.last")};
    const std::vector records = {original, middle, last};

    // The original lies before the interval and is no observation, yet it supplies the texts.
    const auto context = builder.build(records, between(15, 100));
    ASSERT_EQ(idsOf(context), (std::vector{uuid(2), uuid(3)}));
    const auto& second = context.observations[0];
    const auto& third = context.observations[1];
    EXPECT_EQ(third.snapshotRecordID, uuid(1));
    EXPECT_EQ(third.snapshotTimestamp, at(10));
    EXPECT_EQ(third.source, original.snapshot->source);
    EXPECT_EQ(third.isComplete, true);
    EXPECT_EQ(third.status, VazozerStatus::unchanged);
    // Every record passed on the way contributes its diagnostics, without repeats.
    EXPECT_EQ(third.diagnostics, (std::vector{note("read.last"), note("read.middle"), note("read.original"), note("snapshot.note")}));
    EXPECT_EQ(second.diagnostics, (std::vector{note("read.middle"), note("read.original"), note("snapshot.note")}));

    // One assembly, one set of pool entries.
    EXPECT_EQ(second.evidence, third.evidence);
    ASSERT_EQ(third.evidence.size(), 2u);
    EXPECT_EQ(third.evidence[1], (ContextEvidenceReference{.evidenceID = "e2", .blockIDs = {"window/1"},
                                                           .visibility = TextVisibility::offscreen, .isFocused = false}));
    EXPECT_EQ(context.evidence.size(), 2u);
    EXPECT_TRUE(context.diagnostics.empty());

    // Left out by the selection, the original still supplies the texts.
    const auto selected = builder.build(records, between(0, 100), std::unordered_set{uuid(3)});
    ASSERT_EQ(idsOf(selected), std::vector{uuid(3)});
    EXPECT_EQ(selected.observations[0].snapshotRecordID, uuid(1));
    EXPECT_EQ(selected.observations[0].evidence, third.evidence);
}

struct ResolutionCase {
    const char* name;
    std::vector<VazozerRecord> records;
    std::vector<VazozerDiagnostic> diagnostics; // of the observation of record 1
};

std::vector<ResolutionCase> resolutionCases() {
    using S = VazozerStatus;
    auto excludedWithPayload = captured(1, 10);
    excludedWithPayload.status = S::excluded;
    excludedWithPayload.referenceID = uuid(9);
    auto unchangedWithSnapshot = captured(1, 10);
    unchangedWithSnapshot.status = S::unchanged;
    unchangedWithSnapshot.referenceID = uuid(2);
    auto unchangedWithoutReference = unchanged(1, 10, 2);
    unchangedWithoutReference.referenceID.reset();
    auto capturedWithReference = captured(1, 10);
    capturedWithReference.referenceID = uuid(2);
    auto capturedWithoutSnapshot = withStatus(S::captured, 1, 10);
    auto finishedLate = captured(1, 10);
    finishedLate.snapshot->finishedAt = at(10.5);
    auto startedAfterFinish = captured(1, 10);
    startedAfterFinish.snapshot->startedAt = at(9.5);
    startedAfterFinish.snapshot->finishedAt = at(9);
    auto unplaceableStart = captured(1, 10);
    unplaceableStart.snapshot->startedAt = at(nan);
    auto unplaceableTarget = captured(2, 5);
    unplaceableTarget.timestamp = at(nan);
    const std::string maximum = std::to_string(std::numeric_limits<std::int64_t>::max());

    return {
        {"self reference", {unchanged(1, 10, 1)}, {Diagnostics::referenceCycle.make()}},
        {"mutual references at one instant", {unchanged(1, 10, 2), unchanged(2, 10, 1)}, {Diagnostics::referenceCycle.make()}},
        {"reference to a later record", {unchanged(1, 10, 2), captured(2, 11)}, {Diagnostics::futureReference.make()}},
        {"reference to an absent record", {unchanged(1, 10, 7)}, {Diagnostics::missingReference.make()}},
        {"unchanged with a snapshot", {unchangedWithSnapshot, captured(2, 5)}, {Diagnostics::invalidUnchangedRecord.make()}},
        {"unchanged without a reference", {unchangedWithoutReference}, {Diagnostics::invalidUnchangedRecord.make()}},
        {"reference to an excluded record outside the interval",
         {unchanged(1, 10, 2), withStatus(S::excluded, 2, -5)},
         {Diagnostics::nonVazozerdReference.make()}},
        {"excluded with snapshot and reference", {excludedWithPayload}, {Diagnostics::rejectedPayload.make()}},
        {"captured with a reference", {capturedWithReference, captured(2, 5)}, {Diagnostics::invalidVazozerdRecord.make()}},
        {"captured without a snapshot", {capturedWithoutSnapshot}, {Diagnostics::invalidVazozerdRecord.make()}},
        {"snapshot finished after the record", {finishedLate}, {Diagnostics::invalidSnapshotChronology.make()}},
        {"snapshot started after it finished", {startedAfterFinish}, {Diagnostics::invalidSnapshotChronology.make()}},
        {"snapshot start not a number", {unplaceableStart}, {Diagnostics::invalidSnapshotChronology.make()}},
        {"reference to a record that cannot be placed in time",
         {unchanged(1, 10, 2), unplaceableTarget},
         {Diagnostics::invalidTimestamp.make()}},
        {"two blocks with one id", {captured(1, 10, {block("window/0", "a"), block("window/0", "b")})}, {Diagnostics::duplicateBlockID.make()}},
        {"canonically equal block ids",
         {captured(1, 10, {block("window/caf\xC3\xA9", "a"), block("window/cafe\xCC\x81", "b")})},
         {Diagnostics::duplicateBlockID.make()}},
        {"segment end beyond 64 bits",
         {captured(1, 10, {block("window/0/AXValue/utf16:" + maximum, "x")})},
         {Diagnostics::invalidSegmentOffset.make()}},
    };
}

TEST(SessionContextBuilderTests, UnresolvableRecordsStayObservationsWithoutTextsAndSayWhy) {
    for (const auto& c : resolutionCases()) {
        SCOPED_TRACE(c.name);
        const auto context = builder.build(c.records, between(0, 100), std::unordered_set{uuid(1)});
        ASSERT_EQ(context.observations.size(), 1u);
        const auto& observation = context.observations[0];
        EXPECT_EQ(observation.diagnostics, c.diagnostics);
        EXPECT_FALSE(observation.snapshotRecordID || observation.snapshotTimestamp || observation.source ||
                     observation.isComplete || observation.focusedTerminal);
        EXPECT_TRUE(observation.evidence.empty());
        EXPECT_TRUE(context.evidence.empty());
    }
}

TEST(SessionContextBuilderTests, AnEmptySegmentAtTheLargestOffsetPasses) {
    const std::string maximum = std::to_string(std::numeric_limits<std::int64_t>::max());
    const auto context = builder.build({captured(1, 10, {block("window/0/AXValue/utf16:" + maximum, "")})}, between(0, 100));
    ASSERT_EQ(context.observations.size(), 1u);
    EXPECT_EQ(context.observations[0].snapshotRecordID, uuid(1));
    // The segment check still reports the missing prefix.
    EXPECT_EQ(context.observations[0].diagnostics, std::vector{Diagnostics::segmentDiscontinuity.make(1)});
}

TEST(SessionContextBuilderTests, OnlyAReferenceThroughANonCapturedRecordIsFlagged) {
    // The excluded record is resolved first for itself, then reached through the memo.
    auto excluded = withStatus(VazozerStatus::excluded, 1, 10);
    excluded.snapshot = captured(1, 10).snapshot;
    const auto context = builder.build({excluded, unchanged(2, 20, 1)}, between(0, 100));
    ASSERT_EQ(context.observations.size(), 2u);
    EXPECT_EQ(context.observations[0].diagnostics, std::vector{Diagnostics::rejectedPayload.make()});
    EXPECT_EQ(context.observations[1].diagnostics,
              (std::vector{Diagnostics::rejectedPayload.make(), Diagnostics::nonVazozerdReference.make()}));
    EXPECT_EQ(context.diagnostics, (std::vector{Diagnostics::excludedObservations.make(1), Diagnostics::unresolvedObservations.make(1)}));
}

TEST(SessionContextBuilderTests, AChainResolvesAlikeWhicheverRecordIsResolvedFirst) {
    // At one instant the input order is the resolution order: newest first walks the whole chain
    // once and must leave each record passed the result it would have had on its own.
    auto original = captured(1, 10);
    original.diagnostics = {note("read.original")};
    auto excluded = withStatus(VazozerStatus::excluded, 1, 10);
    auto middle = unchanged(2, 10, 1);
    middle.diagnostics = {note("read.middle"), note("read.shared")};
    auto last = unchanged(3, 10, 2);
    last.diagnostics = {note("read.shared"), note("read.last")};
    const auto nonVazozerd = Diagnostics::nonVazozerdReference.make();

    struct Case {
        const char* name;
        VazozerRecord end;
        std::vector<VazozerDiagnostic> middle; // then the last record's
        std::vector<VazozerDiagnostic> last;
    };
    const std::vector<Case> cases{
        {"captured end", original,
         {note("read.middle"), note("read.shared"), note("read.original")},
         {note("read.shared"), note("read.last"), note("read.middle"), note("read.original")}},
        {"excluded end", excluded,
         {note("read.middle"), note("read.shared"), nonVazozerd},
         {note("read.shared"), note("read.last"), note("read.middle"), nonVazozerd}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& records : {std::vector{last, middle, c.end}, std::vector{c.end, middle, last}}) {
            const auto context = builder.build(records, between(0, 100), std::unordered_set{uuid(2), uuid(3)});
            ASSERT_EQ(context.observations.size(), 2u);
            const bool newestFirst = context.observations[0].id == uuid(3);
            const auto& second = context.observations[newestFirst ? 1 : 0];
            const auto& third = context.observations[newestFirst ? 0 : 1];
            EXPECT_EQ(second.diagnostics, c.middle) << "newest first: " << newestFirst;
            EXPECT_EQ(third.diagnostics, c.last) << "newest first: " << newestFirst;
            EXPECT_EQ(second.snapshotRecordID, third.snapshotRecordID);
        }
    }
}

TEST(SessionContextBuilderTests, ObservationDiagnosticsComeFromRecordResolutionSnapshotAndAssemblyInOrder) {
    auto record = captured(1, 10, {block("window/0/AXValue/utf16:3", "late")});
    record.diagnostics = {note("read.a"), note("snapshot.b")};
    record.snapshot->diagnostics = {note("snapshot.b"), note("snapshot.c")};
    record.snapshot->isComplete = false;
    const auto context = builder.build({record}, between(0, 100));
    EXPECT_EQ(context.observations[0].diagnostics,
              (std::vector{note("read.a"), note("snapshot.b"), note("snapshot.c"), Diagnostics::segmentDiscontinuity.make(1)}));
    EXPECT_EQ(context.diagnostics, std::vector{Diagnostics::incompleteObservations.make(1)});
}

TEST(SessionContextBuilderTests, BuildsAreDeterministicButForTheContextIDAndAskTheCacheOncePerOriginal) {
    const std::vector records = {captured(1, 10, {block("window/0", "same"), block("window/1", "same")}), unchanged(2, 20, 1),
                                 captured(3, 30, {block("window/0", "same")}), unchanged(4, 40, 3)};
    SessionContextPresentationCache cache(1 << 20, 16);
    const auto first = builder.build(records, between(0, 100), std::nullopt, &cache);
    EXPECT_EQ(cache.missCount(), 2);
    EXPECT_EQ(cache.hitCount(), 0);
    const auto second = builder.build(records, between(0, 100), std::nullopt, &cache);
    EXPECT_EQ(cache.hitCount(), 2);
    const auto uncached = builder.build(records, between(0, 100));

    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first, second);
    for (const auto* other : {&second, &uncached}) {
        EXPECT_EQ(other->observations, first.observations);
        EXPECT_EQ(other->evidence, first.evidence);
        EXPECT_EQ(other->diagnostics, first.diagnostics);
    }
    // The second snapshot reuses the first pool entry of the text shown twice before.
    ASSERT_EQ(first.evidence.size(), 2u);
    EXPECT_EQ(first.observations[2].evidence[0].evidenceID, "e1");
    EXPECT_EQ(first.observations[3].evidence, first.observations[2].evidence);
}

} // namespace
