#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "LocalMemoryRetrievalFixtures.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrieval.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"

using namespace LocalMemoryFixtures;

namespace {

using Strings = std::vector<std::string>;

// "start/end" in ISO form, or "invalidInterval".
std::string period(const std::string& question, Platform::Date asOf, const char* zone = "Europe/Paris") {
    try {
        const auto result = LocalMemoryRetrieval::interval(question, asOf, zone);
        return Platform::Date(result.start).iso8601() + "/" + Platform::Date(result.end).iso8601();
    } catch (const LocalMemoryRetrievalError& error) {
        EXPECT_EQ(error.kind(), LocalMemoryRetrievalError::Case::invalidInterval);
        return "invalidInterval";
    }
}

} // namespace

TEST(LocalMemoryIntervalTest, ResolvesTimeWordsInTheQuestionsZone) {
    struct Case {
        const char* question;
        const char* asOf;
        const char* expected;
    };
    const Case cases[] = {
        // No time word: exactly 30 × 86,400 s, across the spring clock change too.
        {"qu'ai-je fait ?", "2025-04-10T08:00:00Z", "2025-03-11T08:00:00Z/2025-04-10T08:00:00Z"},
        // Yesterday was the spring-forward day (23 h) or the fall-back day (25 h).
        {"hier", "2025-03-31T08:00:00Z", "2025-03-29T23:00:00Z/2025-03-30T22:00:00Z"},
        {"hier", "2025-10-27T09:00:00Z", "2025-10-25T22:00:00Z/2025-10-26T23:00:00Z"},
        // 18 h to the midnight that ends the day, on the short day.
        {"hier soir", "2025-03-31T08:00:00Z", "2025-03-30T16:00:00Z/2025-03-30T22:00:00Z"},
        {"hier soir", "2025-03-05T09:00:00Z", "2025-03-04T17:00:00Z/2025-03-04T23:00:00Z"},
        // The morning is cut at the moment of asking; before 5 h it has not begun.
        {"ce matin", "2025-03-04T09:30:00Z", "2025-03-04T04:00:00Z/2025-03-04T09:30:00Z"},
        {"ce matin", "2025-03-04T03:00:00Z", "invalidInterval"},
        {"avant-hier matin", "2025-03-05T14:00:00Z", "2025-03-03T04:00:00Z/2025-03-03T12:00:00Z"},
        // Weeks run Monday to Monday; the week wins over a named date.
        {"la semaine dernière", "2025-03-05T14:00:00Z", "2025-02-23T23:00:00Z/2025-03-02T23:00:00Z"},
        {"la semaine dernière", "2025-04-02T10:00:00Z", "2025-03-23T23:00:00Z/2025-03-30T22:00:00Z"},
        {"cette semaine", "2025-03-05T14:00:00Z", "2025-03-02T23:00:00Z/2025-03-05T14:00:00Z"},
        {"cette semaine le 3 mars", "2025-03-05T14:00:00Z", "2025-03-02T23:00:00Z/2025-03-05T14:00:00Z"},
        {"last week", "2025-03-05T14:00:00Z", "2025-02-23T23:00:00Z/2025-03-02T23:00:00Z"},
        // A named date in the future of this year is refused, not moved to last year.
        {"le 3 mars", "2025-03-01T12:00:00Z", "invalidInterval"},
        {"le 3 mars", "2025-03-05T12:00:00Z", "2025-03-02T23:00:00Z/2025-03-03T23:00:00Z"},
        {"le 30 février", "2025-03-05T12:00:00Z", "invalidInterval"},
        {"2025-02-30", "2025-03-05T12:00:00Z", "invalidInterval"},
    };
    for (const auto& c : cases) EXPECT_EQ(period(c.question, iso(c.asOf)), c.expected) << c.question << " @ " << c.asOf;
}

TEST(LocalMemoryIntervalTest, RefusesAsOfOutsideTheCalendar) {
    EXPECT_EQ(period("hier", Platform::Date::fromSecondsSince1970(std::numeric_limits<double>::quiet_NaN())),
              "invalidInterval");
    EXPECT_EQ(period("hier", Platform::Date::fromSecondsSince1970(253'402'300'800.0)), "invalidInterval");
    EXPECT_EQ(period("hier", Platform::Date::fromSecondsSince1970(-62'135'596'801.0)), "invalidInterval");
    EXPECT_EQ(period("quoi ?", Platform::Date::fromSecondsSince1970(253'402'300'799.0)),
              "9999-12-01T23:59:59Z/9999-12-31T23:59:59Z");
    EXPECT_EQ(period("hier", iso("2025-03-05T12:00:00Z"), "Not/AZone"), "invalidInterval");
}

TEST(LocalMemoryTermsTest, KeepsFoldedSearchWords) {
    const std::vector<std::pair<std::string, Strings>> cases{
        {"Qu'est-ce que j'ai lu sur le budget le 12 mars 2025 ?", {"budget"}},
        {"Réunion réunion REUNION", {"reunion"}},
        {"budget 2024 et 42", {"budget", "2024"}},
        {"Qu'ai-je fait hier matin ?", {}},
        {"Été, Œuvre et cafés", {"œuvre", "cafes"}},
        {"What did I read about the roadmap last week?", {"read", "about", "the", "roadmap"}},
        {"", {}},
    };
    for (const auto& [question, expected] : cases) EXPECT_EQ(LocalMemoryRetrieval::terms(question), expected) << question;
    EXPECT_EQ(LocalMemoryRetrieval::words("Budget budget, planning"), (Strings{"budget", "budget", "planning"}));
}

TEST(LocalMemoryTermsTest, RankingIdentityDropsOnlyTrailingASCIIWhiteSpace) {
    EXPECT_EQ(LocalMemoryRetrieval::rankingIdentity("abc \n\t"), "abc");
    EXPECT_EQ(LocalMemoryRetrieval::rankingIdentity(" \xC2\xA0"), " \xC2\xA0");
    EXPECT_EQ(LocalMemoryRetrieval::rankingIdentity("\v\f\r a b\r\n"), "\v\f\r a b");
    EXPECT_EQ(LocalMemoryRetrieval::rankingIdentity(" \t"), "");
}
