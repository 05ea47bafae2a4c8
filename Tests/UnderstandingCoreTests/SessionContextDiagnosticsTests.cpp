#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UnderstandingCore/SessionContextDiagnostics.hpp"

namespace {

using namespace UnderstandingCore;
using namespace VazozerCore;

// A segment block of element `path` whose id ends with `suffix` (the text after "/utf16:").
TextBlock segment(const std::string& path, const std::string& suffix, const std::string& text,
                  const std::string& attribute = "AXValue") {
    return TextBlock{.id = path + "/" + attribute + "/utf16:" + suffix, .text = text, .role = "AXTextArea", .attribute = attribute};
}

std::string units(std::size_t count) { return std::string(count, 'x'); }

struct Counts {
    std::int64_t discontinuous;
    std::int64_t malformed;
};

std::vector<VazozerDiagnostic> expected(Counts counts) {
    std::vector<VazozerDiagnostic> result;
    if (counts.discontinuous > 0) result.push_back(ContextDiagnostics::segmentDiscontinuity.make(counts.discontinuous));
    if (counts.malformed > 0) result.push_back(ContextDiagnostics::malformedSegment.make(counts.malformed));
    return result;
}

TEST(SessionContextDiagnosticsTests, UniqueDiagnosticsKeepsTheFirstOfEqualOnes) {
    const auto a = VazozerDiagnostic{.code = "a", .message = "A"};
    const auto b = VazozerDiagnostic{.code = "b", .message = "B"};
    const auto counted = VazozerDiagnostic{.code = "a", .message = "A", .count = 2};
    EXPECT_EQ(uniqueDiagnostics({a, b, a, counted, counted}), (std::vector{a, b, counted}));
    EXPECT_EQ(uniqueDiagnostics({}), std::vector<VazozerDiagnostic>{});

    // Canonically equivalent texts are equal, and the first spelling is the one kept; texts that
    // only run together the same bytes differently are not.
    const auto composed = VazozerDiagnostic{.code = "caf\u00e9", .message = "R\u00e9sum\u00e9"};
    const auto decomposed = VazozerDiagnostic{.code = "cafe\u0301", .message = "Re\u0301sume\u0301"};
    const auto split = VazozerDiagnostic{.code = std::string("a\0b", 3), .message = "c"};
    const auto joined = VazozerDiagnostic{.code = "a", .message = std::string("b\0c", 3)};
    const auto unique = uniqueDiagnostics({decomposed, a, composed, split, joined, split});
    ASSERT_EQ(unique.size(), 4u);
    EXPECT_EQ(unique[0].code, decomposed.code);
    EXPECT_EQ(unique[1].code, "a");
    EXPECT_EQ(unique[2].code, split.code);
    EXPECT_EQ(unique[3].message, joined.message);
}

TEST(SessionContextDiagnosticsTests, SegmentContinuityIsCountedInUTF16UnitsPerStream) {
    const std::string astral = "\xF0\x9F\x99\x82\xF0\x9F\x99\x82"; // two emoji: 4 UTF-16 units, 2 scalars, 8 bytes
    const std::string maximum = "9223372036854775807";
    struct Case {
        const char* name;
        std::vector<TextBlock> blocks;
        Counts counts;
    };
    const Case cases[] = {
        {"contiguous", {segment("w/0", "0", units(10)), segment("w/0", "10", units(5)), segment("w/0", "15", "z")}, {0, 0}},
        {"missing prefix", {segment("w/0", "10", units(3))}, {1, 0}},
        {"overlap", {segment("w/0", "0", units(10)), segment("w/0", "8", units(3))}, {1, 0}},
        {"gap", {segment("w/0", "0", units(10)), segment("w/0", "12", units(3))}, {1, 0}},
        {"out of order", {segment("w/0", "10", units(3)), segment("w/0", "0", units(10))}, {2, 0}},
        {"astral characters count two units", {segment("w/0", "0", astral), segment("w/0", "4", "z")}, {0, 0}},
        {"not scalars", {segment("w/0", "0", astral), segment("w/0", "2", "z")}, {1, 0}},
        {"not bytes", {segment("w/0", "0", astral), segment("w/0", "8", "z")}, {1, 0}},
        {"interleaved streams",
         {segment("w/0", "0", units(3)), segment("w/1", "0", units(2)), segment("w/0", "0", units(4), "AXTitle"),
          segment("w/0", "3", "z"), segment("w/1", "2", "z"), segment("w/0", "4", "z", "AXTitle")},
         {0, 0}},
        {"empty offset", {segment("w/0", "", "z")}, {0, 1}},
        {"letters", {segment("w/0", "1a", "z")}, {0, 1}},
        {"negative", {segment("w/0", "-1", "z")}, {0, 1}},
        {"beyond 64 bits", {segment("w/0", "9223372036854775808", "z")}, {0, 1}},
        {"id is only the suffix", {TextBlock{.id = "/AXValue/utf16:0", .text = "z", .attribute = "AXValue"}}, {0, 1}},
        {"another attribute's suffix", {TextBlock{.id = "w/0/AXValue/utf16:5", .text = "z", .attribute = "AXTitle"}}, {0, 0}},
        {"no suffix", {TextBlock{.id = "w/0/AXValue", .text = "z", .attribute = "AXValue"}}, {0, 0}},
        // The end overflows: malformed, and the stream starts over.
        {"end overflows", {segment("w/0", maximum, "z"), segment("w/0", "0", "z")}, {1, 1}},
        {"empty text at the largest offset", {segment("w/0", maximum, "")}, {1, 0}},
        {"both, discontinuity first", {segment("w/0", "5", "z"), segment("w/1", "x", "z")}, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(segmentDiagnostics(c.blocks), expected(c.counts));
    }
}

ContextObservation observation(VazozerStatus status, bool resolved, std::optional<bool> isComplete = std::nullopt,
                               std::size_t references = 0) {
    ContextObservation result{.status = status};
    if (resolved) {
        result.snapshotRecordID = Platform::UUID();
        result.isComplete = isComplete.value_or(true);
    }
    result.evidence.resize(references);
    return result;
}

TEST(SessionContextDiagnosticsTests, CoverageCountsWhatTheObservationsLeaveUncovered) {
    using namespace ContextDiagnostics;
    struct Case {
        const char* name;
        std::vector<ContextObservation> observations;
        std::vector<VazozerDiagnostic> diagnostics;
    };
    const Case cases[] = {
        {"empty", {}, {emptyInterval.make(0)}},
        {"fully covered", {observation(VazozerStatus::captured, true, true, 2)}, {}},
        {"one excluded", {observation(VazozerStatus::excluded, false)}, {excludedObservations.make(1)}},
        {"incomplete and empty count under both",
         {observation(VazozerStatus::captured, true, false, 0)},
         {incompleteObservations.make(1), emptySnapshots.make(1)}},
        {"a failed chain is unresolved, not empty", {observation(VazozerStatus::unchanged, false)}, {unresolvedObservations.make(1)}},
        {"every count, in catalogue order",
         {observation(VazozerStatus::error, false), observation(VazozerStatus::captured, true, false, 1),
          observation(VazozerStatus::unavailable, false), observation(VazozerStatus::captured, false),
          observation(VazozerStatus::unchanged, true, true, 0), observation(VazozerStatus::excluded, false),
          observation(VazozerStatus::excluded, false)},
         {excludedObservations.make(2), unavailableObservations.make(1), errorObservations.make(1),
          unresolvedObservations.make(1), incompleteObservations.make(1), emptySnapshots.make(1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coverageDiagnostics(c.observations), c.diagnostics);
    }
}

} // namespace
