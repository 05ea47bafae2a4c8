#include <cmath>

#include <gtest/gtest.h>

#include "MemoryFixtures.hpp"
#include "UnderstandingEngine/Retrieval/MemoryRetrieval.hpp"

namespace {

using namespace MemoryTesting;
using Hint = MemoryTimeHint;
using Strings = std::vector<std::string>;

Hint hint(std::optional<Hint::Day> day, std::optional<Hint::HourRange> hours, bool yesterday, bool before, bool today,
          std::optional<std::int64_t> week) {
    return Hint{day, hours, yesterday, before, today, week};
}

TEST(MemoryTimeHintTest, QuestionsReadIntoHints) {
    const std::vector<std::pair<std::string, Hint>> cases{
        {"What did I do?", Hint{}},
        {"Qu'ai-je fait hier soir ?", hint({}, Hint::HourRange{18, 23}, true, false, false, {})},
        {"avant-hier", hint({}, {}, true, true, false, {})},
        {"the day before yesterday", hint({}, {}, true, true, false, {})},
        {"ce matin", hint({}, Hint::HourRange{5, 12}, false, false, true, {})},
        {"cet après-midi", hint({}, Hint::HourRange{12, 18}, false, false, true, {})},
        {"this evening", hint({}, Hint::HourRange{18, 23}, false, false, true, {})},
        {"ce soir", hint({}, Hint::HourRange{18, 23}, false, false, false, {})},
        {"en début d'après-midi", hint({}, Hint::HourRange{12, 15}, false, false, false, {})},
        {"fin d\u2019après-midi", hint({}, Hint::HourRange{16, 19}, false, false, false, {})},
        {"vers midi", hint({}, Hint::HourRange{11, 14}, false, false, false, {})},
        {"minuit", hint({}, Hint::HourRange{18, 23}, false, false, false, {})},
        {"aujourd'hui", hint({}, {}, false, false, true, {})},
        {"Aujourd\u2019hui", hint({}, {}, false, false, true, {})},
        {"la semaine dernière", hint({}, {}, false, false, false, -1)},
        {"cette semaine", hint({}, {}, false, false, false, 0)},
        {"this week or last week", hint({}, {}, false, false, false, -1)},
        {"le 3 mars 2024", hint(Hint::Day{2024, 3, 3}, {}, false, false, false, {})},
        {"le 3 mars 1999", hint(Hint::Day{{}, 3, 3}, {}, false, false, false, {})},
        {"3 mails", hint(Hint::Day{{}, 5, 3}, {}, false, false, false, {})},
        {"32 mars", Hint{}},
        {"du 2 au 5 avril", hint(Hint::Day{{}, 4, 5}, {}, false, false, false, {})},
        {"le 2 mai et le 7 juin", hint(Hint::Day{{}, 6, 7}, {}, false, false, false, {})},
        {"2024-03-05 cette semaine", hint(Hint::Day{2024, 3, 5}, {}, false, false, false, {})},
        {"le 5 mars cette semaine", hint(Hint::Day{{}, 3, 5}, {}, false, false, false, 0)},
        {"X2024-03-05 and 2024-03-051", Hint{}},
    };
    for (const auto& [question, expected] : cases) {
        EXPECT_EQ(MemoryRetrieval::timeHint(question), expected) << question;
    }
    EXPECT_TRUE(Hint{}.isEmpty());
    EXPECT_FALSE(MemoryRetrieval::timeHint("hier").isEmpty());
    EXPECT_EQ(MemoryRetrieval::removingCalendarDates("Réunion du 12 Décembre 2024 ou le 2024-12-13 ?"),
              "reunion du   ou le   ?");
}

TEST(MemoryRetrievalTokensTest, WordsFoldAndCutToSixCharacters) {
    const std::vector<std::pair<std::string, Strings>> cases{
        {"Réunions", {"reunio"}},
        {"documentation document", {"docume", "docume"}},
        {"email emails", {"email", "emails"}},
        {"Qu'est-ce que j'ai fait ?", {}},
        {"ＡＢＣＤ Été", {"abcd"}},
        {"septembre le 12 journée de 2024", {"2024"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(MemoryRetrieval::tokens(text), expected) << text;
}

MemoryClaimView claimView(std::string id, std::string text, std::vector<int> observations = {},
                          MemoryClaimDisposition disposition = MemoryClaimDisposition::active) {
    std::vector<SourceCitation> citations;
    for (const int observation : observations) citations.push_back(SourceCitation{.observationID = uuid(observation)});
    const MemoryClaimRef reference{MemoryReportRef{uuid(1), uuid(2), "v"}, id};
    return MemoryClaimView{MemoryClaimRecord{reference, memoryClaim(id, ClaimKind::result, std::move(text), citations), {}},
                           disposition};
}

MemoryRetrievalResult run(std::string_view question, std::vector<MemoryClaimView> views, bool historical = false,
                          std::unordered_map<Platform::UUID, Platform::Date> dates = {}, std::int64_t limit = 12) {
    MemorySnapshot snapshot;
    snapshot.claims = std::move(views);
    // Wednesday 6 March 2024, 12:00 in Paris.
    const auto now = *Platform::Date::parseISO8601("2024-03-06T11:00:00Z");
    return MemoryRetrieval::search(question, snapshot, limit, historical, {}, dates, now, "Europe/Paris");
}

double scoreOf(const MemoryRetrievalResult& result, const std::string& id) {
    for (const auto& candidate : result.candidates) {
        if (candidate.view.record.reference.claimID == id) return candidate.score;
    }
    return 0;
}

TEST(MemoryRetrievalTest, ScoresFollowBM25WithSynonymsAndDispositions) {
    const auto result = run("Kubernetes", {claimView("a", "Kubernetes deploy"), claimView("b", "budget review")});
    ASSERT_EQ(result.candidates.size(), 1u);
    EXPECT_NEAR(result.candidates[0].score, std::log(2.0) * 4.4 / 3.2, 1e-12);
    EXPECT_EQ(result.candidates[0].matchedTokens, Strings{"kubern"});
    EXPECT_TRUE(result.isWeak());

    EXPECT_EQ(run("mail mail", {}).queryTokens,
              (Strings{"mail", "mail", "courri", "messag", "gmail", "courri", "messag", "gmail"}));
    const auto stop = run("Qu'est-ce que j'ai fait ?", {claimView("a", "anything")});
    EXPECT_TRUE(stop.queryTokens.empty());
    EXPECT_TRUE(stop.isWeak());
    EXPECT_TRUE(run("budget", {claimView("a", "budget")}, false, {}, 0).candidates.empty());

    const auto synonym = run("mail", {claimView("a", "Gmail inbox"), claimView("b", "other words")});
    ASSERT_EQ(synonym.candidates.size(), 1u);
    EXPECT_TRUE(synonym.candidates[0].matchedTokens.empty());
    EXPECT_TRUE(synonym.isWeak());

    const std::vector<MemoryClaimView> views{
        claimView("c2", "budget plan"), claimView("c10", "budget plan"),
        claimView("h", "budget plan", {}, MemoryClaimDisposition::historical),
        claimView("p", "budget plan", {}, MemoryClaimDisposition::pendingHumanReview),
        claimView("x", "budget plan", {}, MemoryClaimDisposition::corrected)};
    const auto ids = [](const MemoryRetrievalResult& r) {
        Strings out;
        for (const auto& candidate : r.candidates) out.push_back(candidate.view.record.reference.claimID);
        return out;
    };
    EXPECT_EQ(ids(run("budget plan", views)), (Strings{"c10", "c2", "x"}));
    EXPECT_EQ(ids(run("budget plan", views, true)), (Strings{"c10", "c2", "h", "x"}));
    EXPECT_FALSE(run("budget plan", views).isWeak());
}

TEST(MemoryRetrievalTest, TimeWordsDoubleFittingClaimsAndHalveTheOthers) {
    const auto at = [](const char* text) { return *Platform::Date::parseISO8601(text); };
    const std::unordered_map<Platform::UUID, Platform::Date> dates{
        {uuid(1), at("2024-03-05T09:00:00Z")},  // yesterday 10:00 Paris
        {uuid(2), at("2024-03-06T09:00:00Z")},  // today
        {uuid(3), at("2024-03-05T22:59:00Z")},  // yesterday 23:59 Paris
        {uuid(4), at("2024-02-25T23:00:00Z")},  // Monday 26 February 00:00 Paris
        {uuid(5), at("2024-03-03T22:59:00Z")},  // Sunday 3 March 23:59 Paris
        {uuid(6), at("2024-03-03T23:00:00Z")},  // Monday 4 March 00:00 Paris
    };
    std::vector<MemoryClaimView> views;
    for (int n = 1; n <= 6; ++n) views.push_back(claimView("d" + std::to_string(n), "budget", {n}));
    views.push_back(claimView("undated", "budget"));
    auto withLateQuote = claimView("late", "budget");
    for (int n = 0; n < 24; ++n) withLateQuote.record.claim.citations.push_back(SourceCitation{.observationID = uuid(90)});
    withLateQuote.record.claim.citations.push_back(SourceCitation{.observationID = uuid(1), .evidenceID = "e", .quote = "kubernetes"});
    views.push_back(withLateQuote);

    const auto plain = scoreOf(run("budget", views, false, dates), "undated");
    const auto yesterday = run("budget hier", views, false, dates);
    EXPECT_NEAR(scoreOf(yesterday, "d1"), 4 * scoreOf(yesterday, "d2"), 1e-9);
    EXPECT_NEAR(scoreOf(yesterday, "undated"), scoreOf(yesterday, "d1") / 2, 1e-9);
    EXPECT_NEAR(scoreOf(yesterday, "undated"), plain, 1e-9);
    EXPECT_NEAR(scoreOf(yesterday, "late"), scoreOf(yesterday, "d1"), 1e-9); // dated by its 25th citation

    const auto evening = run("budget hier soir", views, false, dates);
    EXPECT_NEAR(scoreOf(evening, "d3"), 4 * scoreOf(evening, "d1"), 1e-9);
    const auto lastWeek = run("budget la semaine dernière", views, false, dates);
    EXPECT_NEAR(scoreOf(lastWeek, "d4"), 2 * plain, 1e-9);
    EXPECT_NEAR(scoreOf(lastWeek, "d5"), 2 * plain, 1e-9);
    EXPECT_NEAR(scoreOf(lastWeek, "d6"), plain / 2, 1e-9);
    EXPECT_EQ(scoreOf(run("kubernetes", views, false, dates), "late"), 0); // the 25th quote is not indexed
}

} // namespace
