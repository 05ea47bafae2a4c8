#include <gtest/gtest.h>

#include "TarvoVuvoApp/Questions/LocalQuestionHostServices.hpp"
#include "TarvoVuvoApp/Questions/WritingChatContext.hpp"

using namespace TarvoVuvoApp;
using Role = UnderstandingEngine::LocalMemoryConversationContext::Turn::Role;

namespace {

LocalQuestionRecord exchange(std::string question, std::vector<std::string> statements, std::optional<std::string> missing = {},
                             std::optional<std::string> errorCode = {}) {
    LocalQuestionRecord record;
    record.question = std::move(question);
    for (auto& text : statements) record.statements.push_back({std::move(text), {}});
    record.missing = std::move(missing);
    record.errorCode = std::move(errorCode);
    return record;
}

} // namespace

TEST(QuestionsWritingChatContext, NewestExchangesThatFitOldestFirst) {
    const auto selection = WritingChatContext::select(
        {exchange("q1", {"a1"}), exchange("q2", {"a2", "b2"}, "m2"), exchange("q3", {"a3"}), exchange("q4", {"a4"})}, "draft");
    EXPECT_TRUE(selection.omitted);
    ASSERT_EQ(selection.context.turns.size(), 6u);
    EXPECT_EQ(selection.context.turns[0].text, "q2");
    EXPECT_EQ(selection.context.turns[1].role, Role::assistant);
    EXPECT_EQ(selection.context.turns[1].text, "a2\n\nb2\n\nm2");
    EXPECT_EQ(selection.context.turns[5].text, "a4");
    EXPECT_EQ(selection.context.provisionalDraft, "draft");
}

TEST(QuestionsWritingChatContext, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<LocalQuestionRecord> history;
        std::string draft;
        std::size_t turns;
        bool omitted;
        bool hasDraft;
    };
    std::vector<LocalQuestionRecord> sevenQuestionsOnly;
    for (int index = 0; index < 7; ++index) sevenQuestionsOnly.push_back(exchange("q" + std::to_string(index), {}));
    const std::vector<Case> cases = {
        {"empty history", {}, "", 0, false, false},
        {"draft over 8,000 bytes is dropped whole", {}, std::string(8'001, 'd'), 0, false, false},
        {"failed records neither enter nor count", {exchange("q", {"a"}, {}, "deadline")}, "", 0, false, false},
        {"question-only records: six fit, a seventh is left out", sevenQuestionsOnly, "", 6, true, false},
        {"a long newest answer stops the walk", {exchange("old", {"short"}), exchange("new", {std::string(2'001, 'x')})}, "",
         0, true, false},
    };
    for (const auto& c : cases) {
        const auto selection = WritingChatContext::select(c.history, c.draft);
        EXPECT_EQ(selection.context.turns.size(), c.turns) << c.name;
        EXPECT_EQ(selection.omitted, c.omitted) << c.name;
        EXPECT_EQ(selection.context.provisionalDraft.has_value(), c.hasDraft) << c.name;
    }
}

TEST(QuestionsWritingChatContext, GeneralHistoryKeepsItsConversationOldestFirst) {
    auto newest = exchange("newest", {"a"});
    newest.conversationID = "tarvo-general-v1";
    auto other = exchange("other", {"a"});
    other.conversationID = "draft:1";
    auto standalone = exchange("standalone", {"a"});
    auto oldest = exchange("oldest", {"a"});
    oldest.conversationID = "tarvo-general-v1";
    const auto history = generalConversationHistory({newest, other, standalone, oldest});
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].question, "oldest");
    EXPECT_EQ(history[1].question, "newest");
}
