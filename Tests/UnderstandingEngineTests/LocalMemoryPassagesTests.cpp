#include <gtest/gtest.h>

#include "LocalMemoryRetrievalFixtures.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryPassages.hpp"

using namespace LocalMemoryFixtures;
using Passage = LocalMemoryPassages::Passage;
using VazozerCore::TextKind;

namespace {

using Indices = std::vector<std::int64_t>;

// A block at an element path ("3/1" → "window/3/1/AXValue").
LocalVazozerBlock at(const std::string& path, std::string text, TextKind kind = TextKind::reading,
                     std::string role = "AXStaticText", std::string attribute = "AXValue") {
    const auto id = (path.empty() ? std::string("window") : "window/" + path) + "/" + attribute;
    return block(std::move(text), kind, std::move(role), {id}, attribute);
}

LocalVazozerContent content(std::vector<LocalVazozerBlock> blocks, VazozerCore::VazozerSource source = window()) {
    LocalVazozerContent result;
    result.source = std::move(source);
    result.blocks = std::move(blocks);
    return result;
}

} // namespace

TEST(LocalMemoryPassagesTest, EmptyContentAndEmptyTextsGiveNothing) {
    EXPECT_TRUE(LocalMemoryPassages::prepare(content({})).empty());
    EXPECT_TRUE(LocalMemoryPassages::prepare(content({at("1", ""), at("2", "", TextKind::label)})).empty());
}

TEST(LocalMemoryPassagesTest, ElementPathsOrderTheNeighbourhood) {
    auto ambiguous = at("4", "ambiguous");
    ambiguous.blockIDs.push_back("window/5/AXValue");
    const auto passages = LocalMemoryPassages::prepare(content({
        at("3/10", "later sibling"),
        block("utf16 range", TextKind::reading, "AXStaticText", {"window/3/2/AXValue/utf16:2048"}),
        at("3", "parent"),
        block("bad part", TextKind::reading, "AXStaticText", {"window/3/x/AXValue"}),
        at("", "window title", TextKind::label, "AXWindow", "AXTitle"),
        ambiguous,
    }));
    EXPECT_EQ(passages, (std::vector<Passage>{
                            {{4, 2, 1, 0}, "windowNeighborhood"},
                            {{3}, "reading"},
                            {{5}, "reading"},
                        }));
}

TEST(LocalMemoryPassagesTest, EmptyInputFieldGetsItsLabels) {
    const auto passages = LocalMemoryPassages::prepare(content({
        at("1", "Name", TextKind::label, "AXTextField", "AXTitle"),
        at("1", "", TextKind::editing, "AXTextField", "AXValue"),
        at("2", "Other"),
        block("", TextKind::editing, "AXTextField", {}),
    }));
    EXPECT_EQ(passages, (std::vector<Passage>{
                            {{0, 1, 2}, "windowNeighborhood"},
                            {{3}, "editing"},
                            {{0, 1}, "fieldState"},
                        }));
}

TEST(LocalMemoryPassagesTest, LongPagesAreChunkedWithOverlapAndTheirHeader) {
    std::vector<LocalVazozerBlock> blocks{at("1", "Page", TextKind::reading, "AXWebArea")};
    for (int i = 0; i < 193; ++i) {
        char text[11];
        std::snprintf(text, sizeof text, "line %05d", i);
        blocks.push_back(at("1/" + std::to_string(i), text));
    }
    const auto passages = LocalMemoryPassages::prepare(content(blocks));
    ASSERT_EQ(passages.size(), 2u);
    EXPECT_EQ(passages[0].nature, "page");
    EXPECT_EQ(passages[0].indices.size(), 193u); // header + 192 blocks
    EXPECT_EQ(passages[0].indices.front(), 0);
    EXPECT_EQ(passages[1].indices, (Indices{0, 190, 191, 192, 193}));

    // Distinct text over 8,192 bytes cuts earlier; carried blocks over 4,096 bytes are not carried.
    std::vector<LocalVazozerBlock> large{at("1", "Page", TextKind::reading, "AXWebArea")};
    for (int i = 0; i < 3; ++i) large.push_back(at("1/" + std::to_string(i), std::string(3'000, char('a' + i))));
    const auto cut = LocalMemoryPassages::prepare(content(large));
    EXPECT_EQ(cut, (std::vector<Passage>{{{0, 1, 2}, "page"}, {{0, 3}, "page"}}));

    // A repeated text counts once towards the bytes.
    std::vector<LocalVazozerBlock> repeated{at("1", "Page", TextKind::reading, "AXWebArea")};
    for (int i = 0; i < 4; ++i) repeated.push_back(at("1/" + std::to_string(i), std::string(3'000, 'r')));
    EXPECT_EQ(LocalMemoryPassages::prepare(content(repeated)).size(), 1u);
}

TEST(LocalMemoryPassagesTest, NestedWebAreasAreTheirOwnPages) {
    const auto passages = LocalMemoryPassages::prepare(content({
        at("1", "Outer", TextKind::reading, "AXWebArea"),
        at("1/1", "outer text"),
        at("1/2", "Inner", TextKind::reading, "AXWebArea"),
        at("1/2/1", "inner text"),
        at("2", "toolbar"),
    }));
    EXPECT_EQ(passages, (std::vector<Passage>{
                            {{0, 1}, "page"},
                            {{2, 3}, "page"},
                            {{4}, "windowNeighborhood"},
                        }));
}

TEST(LocalMemoryPassagesTest, TerminalRegionsComeFirst) {
    auto value = content({at("1", "user@host"), at("2", "$ make"), at("3", "ok"), at("4", "extra"), at("5", "rest")});
    LocalVazozerTerminalRegion region;
    region.id = "term";
    region.identity = LocalVazozerTerminalIdentity{.number = "1", .descriptor = {.blockIndices = {0}, .auxiliary = {}}};
    region.rows = {{.blockIndices = {1, 2}, .auxiliary = {}}, {.blockIndices = {5, -1}, .auxiliary = {}}};
    region.supplementary = {{.blockIndices = {2, 3}, .auxiliary = {}}};
    value.terminalRegions = {region};
    EXPECT_EQ(LocalMemoryPassages::prepare(value), (std::vector<Passage>{
                                                       {{0, 1, 2}, "terminalRows"},
                                                       {{0, 3}, "terminalSupplement"},
                                                       {{4}, "windowNeighborhood"},
                                                   }));
}

TEST(LocalMemoryPassagesTest, ChatConversationsOnlyInTheChatApplication) {
    const std::vector<LocalVazozerBlock> blocks{
        at("1", "Channel", TextKind::reading, "AXList", "AXDescription"),
        at("1/1", "Ana", TextKind::reading, "AXGroup", "AXTitle"),
        at("1/1/1", "Shipping Friday"),
        at("2", "sidebar"),
    };
    const std::vector<Passage> conversation{{{0, 1, 2}, "conversationList"}, {{3}, "windowNeighborhood"}};
    EXPECT_EQ(LocalMemoryPassages::prepare(content(blocks, window("com.tinyspeck.slackmacgap"))), conversation);
    EXPECT_EQ(LocalMemoryPassages::prepare(content(blocks, window("slack"))), conversation);
    EXPECT_EQ(LocalMemoryPassages::prepare(
                  content(blocks, window("org.mozilla.firefox", "https://" + std::string(LocalMemoryPassages::chatWebClientHost) + "/client/T1"))),
              conversation);
    EXPECT_EQ(LocalMemoryPassages::prepare(content(blocks, window("org.mozilla.firefox", "https://example.com/"))),
              (std::vector<Passage>{{{0, 1, 2, 3}, "windowNeighborhood"}}));
}

TEST(LocalMemoryPassagesTest, LargeConversationsAreCutIntoMessages) {
    std::vector<LocalVazozerBlock> blocks{at("1", "Channel", TextKind::reading, "AXList", "AXDescription")};
    for (int message = 0; message < 2; ++message) {
        const auto group = "1/" + std::to_string(message);
        blocks.push_back(at(group, "Author " + std::to_string(message), TextKind::reading, "AXGroup", "AXTitle"));
        blocks.push_back(at(group + "/0", std::string(5'000, char('a' + message))));
    }
    blocks.push_back(at("1/9", "loose member"));
    const auto passages = LocalMemoryPassages::prepare(content(blocks, window("com.tinyspeck.slackmacgap")));
    EXPECT_EQ(passages, (std::vector<Passage>{
                            {{0, 1, 2}, "conversationMessage"},
                            {{0, 3, 4}, "conversationMessage"},
                            {{0, 5}, "conversationList"},
                        }));
}
