#include <gtest/gtest.h>

#include "QuestionViewFixture.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionViewModel.hpp"
#include "TarvoVuvoApp/Questions/QuestionPageContent.hpp"

using namespace TarvoVuvoApp;
using namespace QuestionViewFixtures;
namespace Content = LocalQuestionViewContent;

namespace {

const LocalQuestionSourceSelection& selectionOf(const Content::SourceButton& button) { return *button.selection; }

LocalQuestionSourceSelection observed(const std::string& alias, const LocalQuestionSourceTarget& place) {
    return {LocalQuestionSourceSelection::Observation{alias, place}};
}

} // namespace

// ---- The saved-questions screen ----

TEST(QuestionsViewContent, StatusLabelTakesTheFirstRuleThatApplies) {
    struct Case {
        std::optional<std::string> errorCode;
        std::optional<std::string> stopReason;
        std::optional<bool> answered;
        std::optional<std::string> missing;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"deadline", "partial", true, std::nullopt, "Search stopped after 60 s"},
        {"request_failed", "deadline", false, std::nullopt, "Answer unavailable"},
        {"something_new", std::nullopt, std::nullopt, std::nullopt, "Answer unavailable"},
        {std::nullopt, "deadline", true, std::nullopt, "Search stopped after 60 s"},
        {std::nullopt, "budget", false, "x", "Search limited by the budget"},
        {std::nullopt, "partial", false, "the date", "Not observed in the selected sources"},
        {std::nullopt, "partial", true, "the date", "Partial answer"},
        {std::nullopt, std::nullopt, std::nullopt, "the date", "Partial answer"},
        {std::nullopt, "answered", true, "the date", std::nullopt},
        {std::nullopt, "answered", true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = record("q");
        r.errorCode = c.errorCode;
        r.stopReason = c.stopReason;
        r.answered = c.answered;
        r.missing = c.missing;
        EXPECT_EQ(Content::statusLabel(r), c.expected) << c.errorCode.value_or("-") << " " << c.stopReason.value_or("-");
    }
}

TEST(QuestionsViewContent, ErrorMessagePerCodeWithAFallback) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"sources_unavailable", "The sources are no longer available in their expected version. Ask the question again."},
        {"budget_or_admission",
         "The budget or its admission control blocked the answer. Check the budget before asking the question again."},
        {"cancelled", "The request was cancelled."},
        {"deadline", "The 60 s deadline passed before a verified answer. Any cost it incurred is still counted."},
        {"request_failed", "The request did not succeed. Any cost it incurred is still counted."},
        {"unheard_of", "The request did not succeed. Any cost it incurred is still counted."},
    };
    for (const auto& [code, message] : cases) EXPECT_EQ(Content::errorMessage(code), message) << code;
}

TEST(QuestionsViewContent, LevelLineOnlyForTwoLevelsOrABudgetOrDeadlineStop) {
    auto one = record("q");
    one.levels = std::vector<LocalQuestionLevelSummary>{{1, 8, true, true, {}}};
    one.stopReason = "no_new_evidence";
    EXPECT_EQ(Content::levelLine(one), std::nullopt);
    one.stopReason = "budget";
    EXPECT_EQ(Content::levelLine(one), "Compact search: 8 source(s), sent · question budget insufficient to continue");
    one.stopReason = "deadline";
    EXPECT_EQ(Content::levelLine(one), "Compact search: 8 source(s), sent · deadline passed");
    one.levels.reset();
    EXPECT_EQ(Content::levelLine(one), std::nullopt);

    auto two = partial("q");
    EXPECT_EQ(Content::levelLine(two),
              "Compact search: 4 source(s), sent · Expanded search: 9 source(s), not sent · no new evidence, no second call");
    two.stopReason = "expanded_failed";
    EXPECT_EQ(Content::levelLine(two), "Compact search: 4 source(s), sent · Expanded search: 9 source(s), not sent · second "
                                       "call without a valid answer; first answer kept");
    two.stopReason = "answered";
    EXPECT_EQ(Content::levelLine(two), "Compact search: 4 source(s), sent · Expanded search: 9 source(s), not sent");
}

TEST(QuestionsViewContent, StatusLineCountsCallsAndWritesDollarsWithFourDigits) {
    auto r = partial("q");
    auto line = Content::statusLine(r, "en_US", "Europe/Paris");
    EXPECT_NE(line.askedAt.find("Mar"), std::string::npos) << line.askedAt;
    EXPECT_NE(line.askedAt.find("10:40"), std::string::npos) << line.askedAt; // 09:40 UTC in Paris
    EXPECT_EQ(line.timeZone, "Europe/Paris");
    EXPECT_EQ(line.label, "Partial answer");
    EXPECT_EQ(line.calls, std::nullopt); // one level sent
    EXPECT_EQ(line.cost, "$0.0084");
    EXPECT_EQ(line.unknownUsage, std::nullopt);
    EXPECT_EQ(line.unconfirmedProvision, std::nullopt);

    (*r.levels)[1].sent = true;
    r.admissions->push_back({Platform::UUID::random(), 2, 20'000, LocalQuestionAdmission::State::admitted, std::nullopt});
    r.admissions->push_back({Platform::UUID::random(), 2, 5'000, LocalQuestionAdmission::State::refusedByGate, std::nullopt});
    line = Content::statusLine(r, "fr_FR", "Europe/Paris");
    EXPECT_EQ(line.calls, "2 calls");
    EXPECT_EQ(line.cost, Content::usd(0.0284, "fr_FR"));
    EXPECT_NE(line.cost.find("0,0284"), std::string::npos) << line.cost;
    EXPECT_EQ(line.unknownUsage, "reserve · usage unknown");
    EXPECT_EQ(line.unconfirmedProvision, "unconfirmed provision · " + Content::usd(0.005, "fr_FR"));

    auto free = record("q");
    free.admissions->clear();
    EXPECT_EQ(Content::statusLine(free, "en_US").cost, "$0.0000");
}

TEST(QuestionsViewContent, SourceButtonsFollowTheSourceShape) {
    auto r = record("q");
    r.sources = {
        link("a1", "Delivery plan", {target(1)}),
        link("h1", "Hour 10:00", {target(5)}, Kind::hourlyClaim),
        link("c1", "My note", {target(4)}, Kind::humanCorrection),
        link("t3", "Three pages", {target(6, 0), target(7, 2), target(7, 3), target(8)}),
        link("c3", "Noted thrice", {target(9), target(10), target(11)}, Kind::humanCorrection),
        link("e0", "Nowhere", {}),
        link("m1", "Weekly sync", {target(12)}, Kind::meetingPassage),
    };
    r.sources.back().meeting = meeting("Weekly sync", "Alice");

    const auto buttons = Content::sourceButtons(r, {"a1", "zz", "h1", "c1", "t3", "c3", "e0", "m1"});
    ASSERT_EQ(buttons.size(), 6u); // no button for an unknown alias or a source without targets
    EXPECT_EQ(buttons[0].label, "a1 · Source");
    EXPECT_EQ(buttons[0].tooltip, "Delivery plan");
    EXPECT_EQ(selectionOf(buttons[0]), observed("a1", target(1)));
    EXPECT_EQ(buttons[1].label, "h1 · Chronicle");
    EXPECT_EQ(buttons[2].label, "c1 · Correction");

    ASSERT_TRUE(buttons[3].isMenu());
    EXPECT_EQ(buttons[3].label, "t3 · 3 observations");
    EXPECT_EQ(buttons[3].tooltip, "Three pages");
    ASSERT_EQ(buttons[3].entries.size(), 3u);
    EXPECT_EQ(buttons[3].entries[0].label, "Observation 1 · 1 passage(s)");
    EXPECT_EQ(buttons[3].entries[1].label, "Observation 2 · 2 passage(s)");
    EXPECT_EQ(buttons[3].entries[1].selection, observed("t3", target(7, 2)));
    EXPECT_EQ(buttons[3].entries[2].label, "Observation 3 · 1 passage(s)");
    EXPECT_EQ(buttons[4].label, "c3 · Correction · 3 observations");

    // A meeting is one meeting button, whatever its targets.
    EXPECT_EQ(buttons[5].label, "m1 · Meeting");
    EXPECT_EQ(buttons[5].tooltip, "Weekly sync · Alice");
    const auto& chosen = std::get<LocalQuestionSourceSelection::Meeting>(selectionOf(buttons[5]).value);
    EXPECT_EQ(chosen.alias, "m1");
    EXPECT_EQ(chosen.target.sessionID, LocalMemoryFixtures::uuid(900).uuidString());
    EXPECT_EQ(chosen.target.speaker, "Alice");
    EXPECT_EQ(chosen.target.turnID, "t4");
}

TEST(QuestionsViewContent, ScreenTextsDependOnModeHistoryAndLimits) {
    EXPECT_EQ(Content::title(true), "Ask Tarvo");
    EXPECT_EQ(Content::title(false), "Earlier questions");
    EXPECT_EQ(Content::emptyText(false, false, false), "Your saved questions will appear here.");
    EXPECT_NE(Content::emptyText(true, false, false), std::nullopt);
    EXPECT_EQ(Content::emptyText(true, false, true), std::nullopt);
    EXPECT_EQ(Content::emptyText(true, true, false), std::nullopt);
    EXPECT_EQ(Content::omittedFooter(0), std::nullopt);
    EXPECT_EQ(Content::omittedFooter(5), "5 older question(s) removed from this limited history.");

    auto r = partial("q");
    EXPECT_EQ(Content::limitedSelection(r), "Limited selection: 12 sources retained. Some elements were not presented to the model.");
    r.coverage->candidateLimitReached = false;
    EXPECT_EQ(Content::limitedSelection(r), std::nullopt);
    r.coverage->oversizedPayloads = 1;
    EXPECT_NE(Content::limitedSelection(r), std::nullopt);
    EXPECT_EQ(Content::consultedSourcesTitle(r), "Sources consulted (2)");
    r.missing.reset();
    EXPECT_EQ(Content::consultedSourcesTitle(r), std::nullopt);
}

// ---- The draft of the saved-questions screen ----

TEST(QuestionsViewModel, InitialQuestionSeedsOnlyAnEmptyComposerDraft) {
    Fixture f;
    LocalQuestionViewModel composer(f.coordinator, f.queue, "When is the delivery?", true);
    composer.appear();
    EXPECT_EQ(composer.draft(), "When is the delivery?");

    LocalQuestionViewModel typed(f.coordinator, f.queue, "When is the delivery?", true);
    typed.setDraft("Mine");
    typed.appear();
    EXPECT_EQ(typed.draft(), "Mine");

    LocalQuestionViewModel history(f.coordinator, f.queue, "When is the delivery?", false);
    history.appear();
    EXPECT_EQ(history.draft(), "");
}

TEST(QuestionsViewModel, SubmitSendsTheDraftAsTypedAndANewRecordErasesTheDraft) {
    Fixture f;
    f.sources = {deliverySource()};
    f.replies.push_back(answerCiting("a1"));

    LocalQuestionViewModel model(f.coordinator, f.queue, {}, true);
    model.appear();
    EXPECT_FALSE(model.canClear());
    model.setDraft(" \n ");
    EXPECT_FALSE(model.canAsk());
    model.setDraft("  When is the delivery?  ");
    EXPECT_TRUE(model.canAsk());
    model.submit();
    EXPECT_EQ(model.draft(), "");
    f.runUntil([&] { return !f.coordinator->questions().empty(); });
    ASSERT_EQ(f.asked, (std::vector<std::string>{"When is the delivery?"}));
    EXPECT_EQ(f.coordinator->questions()[0].question, "When is the delivery?");
    EXPECT_EQ(f.coordinator->questions()[0].conversationID, std::nullopt);
    f.runUntil([&] { return !f.coordinator->isAsking(); });

    // Text typed while the content changes is erased with the change.
    model.setDraft("half a thought");
    f.coordinator->clear();
    EXPECT_EQ(model.draft(), "");

    // Return on a blank draft still hands it over; the coordinator refuses it.
    model.setDraft("   ");
    model.submit();
    f.queue.runUntilIdle();
    EXPECT_EQ(model.draft(), "");
    EXPECT_EQ(f.asked.size(), 1u);
}

TEST(QuestionsViewModel, NothingIsSentWhileAQuestionRunsAndClearStaysOffered) {
    Fixture f;
    f.preparation = 5;
    LocalQuestionViewModel model(f.coordinator, f.queue, {}, true);
    model.appear();
    model.setDraft("first");
    model.submit();
    f.queue.runUntilIdle();
    ASSERT_TRUE(f.coordinator->isAsking());
    EXPECT_TRUE(model.canClear()); // empty history, but a question runs
    model.setDraft("second");
    EXPECT_FALSE(model.canAsk());
    model.submit();
    f.queue.runUntilIdle();
    EXPECT_EQ(model.draft(), "second");
    EXPECT_EQ(f.asked, (std::vector<std::string>{"first"}));

    model.clearQuestions();
    EXPECT_EQ(model.draft(), "");
    f.queue.advance(5);
    f.runUntil([&] { return !f.coordinator->isAsking(); });
    EXPECT_TRUE(f.coordinator->questions().empty());
}

// ---- The conversation page ----

TEST(QuestionsPageContent, GeneralHistoryKeepsOnlyItsRecordsOldestFirst) {
    const auto newest = answered("newest", "tarvo-general-v1", 1);
    const auto other = answered("draft", "draft:ABC", 2);
    const auto none = answered("none", std::nullopt, 3);
    const auto oldest = answered("oldest", "tarvo-general-v1", 4);
    const auto history = TarvoGeneralConversation::history({newest, other, none, oldest});
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].question, "oldest");
    EXPECT_EQ(history[1].question, "newest");
    EXPECT_TRUE(TarvoGeneralConversation::history({}).empty());
}

TEST(QuestionsPageContent, PageStateFollowsPendingAskingAndLimits) {
    Fixture f;
    auto state = questionPageState(*f.coordinator, "", std::nullopt, "en");
    EXPECT_TRUE(state.welcome);
    EXPECT_FALSE(state.canSend);
    EXPECT_FALSE(state.finishingAnother);
    EXPECT_FALSE(state.olderDropped);
    EXPECT_TRUE(questionPageState(*f.coordinator, "Hello", std::nullopt, "en").canSend);
    EXPECT_FALSE(questionPageState(*f.coordinator, " \n\t", std::nullopt, "en").canSend);
    EXPECT_FALSE(questionPageState(*f.coordinator, "Hello", "Hi", "en").canSend);

    // A question from another screen runs.
    f.preparation = 5;
    auto task = Platform::spawn(f.queue, [&](std::stop_token) -> Platform::Task<void> { co_await f.coordinator->ask("elsewhere", {}); });
    f.queue.runUntilIdle();
    ASSERT_TRUE(f.coordinator->isAsking());
    state = questionPageState(*f.coordinator, "Hello", std::nullopt, "en");
    EXPECT_TRUE(state.finishingAnother);
    EXPECT_FALSE(state.canSend);
    state = questionPageState(*f.coordinator, "Hello", "Mine", "en");
    EXPECT_FALSE(state.finishingAnother); // the pending message is shown instead
    EXPECT_TRUE(state.welcome);
    EXPECT_EQ(state.pendingMessage, "Mine");
    f.queue.advance(5);
    f.runUntil([&] { return task.isDone(); });

    // Without sources the run stored an unanswered record of no conversation: still the welcome.
    state = questionPageState(*f.coordinator, "Hello", std::nullopt, "en");
    EXPECT_TRUE(state.welcome);
    EXPECT_TRUE(state.canSend);

    Platform::runToCompletion(f.queue, f.coordinator->closeAdmission());
    EXPECT_FALSE(questionPageState(*f.coordinator, "Hello", std::nullopt, "en").canSend);
}

TEST(QuestionsPageContent, PageStateNoticesAndTranslatedMessages) {
    Fixture f;
    std::vector<LocalQuestionRecord> records;
    for (int n = 0; n < 4; ++n) records.push_back(answered("Question " + std::to_string(n), "tarvo-general-v1", n + 1));
    f.seed(records, 1);
    const auto state = questionPageState(*f.coordinator, "", std::nullopt, "fr");
    EXPECT_FALSE(state.welcome);
    ASSERT_EQ(state.history.size(), 4u);
    EXPECT_EQ(state.history.front().question, "Question 3");
    EXPECT_TRUE(state.recentPartOnly); // four exchanges make eight turns: more than a context holds
    EXPECT_TRUE(state.olderDropped);
    EXPECT_EQ(state.notice, "Réponses enregistrées ; les sources ouvertes doivent être vérifiées dans leur version actuelle.");

    f.seed({answered("Only", "tarvo-general-v1")});
    const auto single = questionPageState(*f.coordinator, "", std::nullopt, "en");
    EXPECT_FALSE(single.recentPartOnly);
    EXPECT_FALSE(single.olderDropped);
}

TEST(QuestionsPageContent, ExchangeListsSourcesByLocationAfterTheMeeting) {
    auto failedRecord = failed("Why?", "request_failed", "tarvo-general-v1");
    auto exchange = questionExchange(failedRecord);
    EXPECT_EQ(exchange.question, "Why?");
    EXPECT_TRUE(exchange.statements.empty());
    EXPECT_EQ(exchange.missing, std::nullopt);
    EXPECT_TRUE(exchange.failed);
    EXPECT_FALSE(exchange.hasSources);

    auto r = answered("When?", "tarvo-general-v1");
    r.sources = {link("a1", "Delivery plan", {target(1)}),
                 link("t3", "Thread", {target(2, 0), target(3, 0), target(3, 4), target(4)}),
                 link("m1", "Weekly sync", {target(5)}, Kind::meetingPassage), link("e0", "Nothing", {})};
    r.sources[2].meeting = meeting("Weekly sync", "Alice");
    exchange = questionExchange(r);
    EXPECT_FALSE(exchange.failed);
    EXPECT_TRUE(exchange.hasSources);
    EXPECT_EQ(exchange.statements, (std::vector<std::string>{"Delivery is on 12 March.", "Alice confirmed it in the meeting."}));
    std::vector<std::string> labels;
    for (const auto& source : exchange.sources) labels.push_back(source.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Delivery plan", "Thread · 1", "Thread · 2", "Thread · 3",
                                                "Weekly sync · Alice", "Weekly sync"}));
    EXPECT_EQ(exchange.sources[2].selection, observed("t3", target(3, 0)));
    EXPECT_TRUE(std::holds_alternative<LocalQuestionSourceSelection::Meeting>(exchange.sources[4].selection.value));
    EXPECT_EQ(exchange.sources[5].selection, observed("m1", target(5)));
}
