#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UnderstandingCore/SessionContextDiagnostics.hpp"
#include "UnderstandingCore/SnapshotEvidenceAssembly.hpp"

namespace {

using namespace UnderstandingCore;
using namespace VazozerCore;

TextBlock block(const std::string& id, const std::string& text, TextKind kind = TextKind::reading,
                const std::string& role = "AXStaticText", const std::string& attribute = "AXValue") {
    return TextBlock{.id = id, .text = text, .kind = kind, .role = role, .attribute = attribute,
                     .visibility = TextVisibility::intersectsViewport};
}

VazozerSnapshot snapshotOf(std::vector<TextBlock> blocks) {
    return VazozerSnapshot{.source = VazozerSource{.appName = "App", .windowID = "1"}, .blocks = std::move(blocks), .isComplete = true};
}

// `count` separate blocks showing the same text under the same key.
VazozerSnapshot repeating(const std::string& text, int count) {
    std::vector<TextBlock> blocks;
    for (int i = 0; i < count; ++i) blocks.push_back(block("window/" + std::to_string(i), text));
    return snapshotOf(std::move(blocks));
}

std::vector<std::string> evidenceIDsOf(const AssembledSnapshot& assembled) {
    std::vector<std::string> ids;
    for (const auto& reference : assembled.references) ids.push_back(reference.evidenceID);
    return ids;
}

using IDs = std::vector<std::string>;

class SnapshotEvidenceAssemblyTests : public ::testing::Test {
protected:
    AssembledSnapshot assembleComputed(const VazozerSnapshot& snapshot) {
        return assemble(snapshot, nullptr, dictionary, pool);
    }

    EvidenceIndex dictionary;
    std::vector<ContextEvidence> pool;
};

TEST_F(SnapshotEvidenceAssemblyTests, APoolEntryIsAddedOnlyWhenASnapshotShowsAKeyMoreOftenThanAnyBefore) {
    EXPECT_EQ(evidenceIDsOf(assembleComputed(repeating("same", 2))), (IDs{"e1", "e2"}));
    EXPECT_EQ(evidenceIDsOf(assembleComputed(repeating("same", 1))), (IDs{"e1"}));
    EXPECT_EQ(evidenceIDsOf(assembleComputed(repeating("same", 3))), (IDs{"e1", "e2", "e3"}));
    EXPECT_EQ(evidenceIDsOf(assembleComputed(repeating("other", 1))), (IDs{"e4"}));
    ASSERT_EQ(pool.size(), 4u);
    EXPECT_EQ(pool[2], (ContextEvidence{.id = "e3", .text = "same", .kind = TextKind::reading, .role = "AXStaticText", .attribute = "AXValue"}));
    EXPECT_EQ(dictionary.size(), 2u);

    // Nothing to show adds nothing.
    const auto empty = assembleComputed(snapshotOf({}));
    EXPECT_TRUE(empty.references.empty());
    EXPECT_EQ(pool.size(), 4u);
    EXPECT_EQ(dictionary.size(), 2u);
}

TEST_F(SnapshotEvidenceAssemblyTests, KindRoleAttributeAndTextBytesAllTellEntriesApart) {
    const auto assembled = assembleComputed(snapshotOf({
        block("w/0", "caf\xC3\xA9"),
        block("w/1", "caf\xC3\xA9", TextKind::label),
        block("w/2", "caf\xC3\xA9", TextKind::reading, "AXHeading"),
        block("w/3", "caf\xC3\xA9", TextKind::reading, "AXStaticText", "AXTitle"),
        block("w/4", "cafe\xCC\x81"),
    }));
    EXPECT_EQ(evidenceIDsOf(assembled), (IDs{"e1", "e2", "e3", "e4", "e5"}));
}

TEST_F(SnapshotEvidenceAssemblyTests, AJoinedValueReferencesItsBlocksInOrderAndPoolsTheJoinedText) {
    auto snapshot = snapshotOf({
        block("w/0", "a"), block("w/1", "b"), block("w/2", "c"), block("w/3", "d"),
        block("w/9/AXValue/utf16:0", "abc"), block("w/9/AXValue/utf16:3", "de"),
    });
    snapshot.blocks[4].isFocused = snapshot.blocks[5].isFocused = true;
    const auto assembled = assembleComputed(snapshot);
    ASSERT_EQ(assembled.references.size(), 5u);
    EXPECT_EQ(assembled.references[4], (ContextEvidenceReference{
                                           .evidenceID = "e5",
                                           .blockIDs = {"w/9/AXValue/utf16:0", "w/9/AXValue/utf16:3"},
                                           .visibility = TextVisibility::intersectsViewport,
                                           .isFocused = true,
                                       }));
    EXPECT_EQ(pool[4].text, "abcde");
    EXPECT_TRUE(assembled.diagnostics.empty());
}

TEST_F(SnapshotEvidenceAssemblyTests, TerminalDataPointsIntoThePoolAndDropsWhatHasNoEvidence) {
    // A presentation as the cache would hand it back: a focused terminal whose descriptor value is
    // not among the values, a region row without a value, and the ambiguity flag.
    auto snapshot = snapshotOf({block("w/0", "row 0"), block("w/1", "row 1"), block("w/2", "Terminal 1, zsh", TextKind::label),
                                block("w/9/AXValue/utf16:4", "gap")});
    VazozerPresentation presentation(snapshot);
    ASSERT_EQ(presentation.values.size(), 4u);
    const VazozerPresentation::TerminalIdentity known{.number = "1", .descriptor = "Terminal 1, zsh", .sourceIndex = 2};
    const VazozerPresentation::TerminalIdentity unknown{.number = "7", .descriptor = "Terminal 7, zsh", .sourceIndex = 42};
    auto orphan = presentation.values[0];
    orphan.id = 99;
    presentation.focusedTerminal = unknown;
    presentation.hasAmbiguousTerminalIdentity = true;
    presentation.terminals = {
        VazozerPresentation::TerminalRegion{
            .id = "w", .identity = known, .rows = {presentation.values[1], orphan, presentation.values[0]}, .supplementary = {}},
        VazozerPresentation::TerminalRegion{.id = "v", .identity = unknown, .rows = {}, .supplementary = {presentation.values[1]},
                                            .supplementaryRepeatsRows = true},
    };

    const auto assembled = assemble(snapshot, &presentation, dictionary, pool);
    EXPECT_FALSE(assembled.focusedTerminal);
    EXPECT_TRUE(assembled.hasAmbiguousTerminalIdentity);
    EXPECT_EQ(assembled.terminalRegions,
              (std::vector{
                  ContextTerminalRegion{.id = "w",
                                        .identity = ContextTerminalIdentity{.number = "1", .descriptorEvidenceID = "e3"},
                                        .rowEvidenceIDs = {"e2", "e1"},
                                        .supplementaryEvidenceIDs = {}},
                  ContextTerminalRegion{.id = "v", .identity = std::nullopt, .rowEvidenceIDs = {},
                                        .supplementaryEvidenceIDs = {"e2"}, .supplementaryRepeatsRows = true},
              }));
    // Segment diagnostics of the blocks first, then the ambiguity, without a count.
    EXPECT_EQ(assembled.diagnostics, (std::vector{ContextDiagnostics::segmentDiscontinuity.make(1),
                                                  ContextDiagnostics::ambiguousTerminalIdentity.make()}));

    presentation.focusedTerminal = known;
    EXPECT_EQ(assemble(snapshot, &presentation, dictionary, pool).focusedTerminal,
              (ContextTerminalIdentity{.number = "1", .descriptorEvidenceID = "e3"}));
}

} // namespace
