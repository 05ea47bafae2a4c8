// What the activity page writes: durations, cards, source labels, the bottom bar, the empty list,
// a correction's start, the detail's section previews and the dates.

#include <gtest/gtest.h>

#include <cmath>

#include "Platform/Text.hpp"
#include "TarvoVuvoApp/ActivityPage/ActivityDates.hpp"
#include "TarvoVuvoApp/ActivityPage/JournalPresentationTexts.hpp"
#include "TarvoVuvoApp/ActivityPage/ObservationDetailTexts.hpp"

namespace {

namespace J = TarvoVuvoApp::JournalPresentationTexts;
namespace D = TarvoVuvoApp::ObservationDetailTexts;
using TarvoVuvoApp::TarvoJournalGroup;
using UnderstandingEngine::LocalVazozerEntry;
using VazozerCore::VazozerStatus;

const TarvoVuvoApp::ActivityDates::Context paris{"fr_FR", "Europe/Paris"};
const TarvoVuvoApp::ActivityDates::Context newYork{"en_US", "America/New_York"};
// 2026-03-02 13:02:07 UTC: 14:02:07 in Paris, 8:02:07 AM in New York.
constexpr double at = 1772456527;

LocalVazozerEntry entry(int n, double timestamp, VazozerStatus status = VazozerStatus::captured,
                        std::optional<std::string> app = "Terminal") {
    LocalVazozerEntry made;
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    made.id = *Platform::UUID::parse(text);
    made.timestamp = Platform::Date::fromSecondsSince1970(timestamp);
    made.status = status;
    made.app = std::move(app);
    made.title = "build";
    return made;
}

TEST(ActivityPageTexts, DurationsDropSecondsFromOneHour) {
    const std::vector<std::pair<double, std::string>> table{
        {0, "0 min 0 s"},      {42, "0 min 42 s"},   {59.9, "0 min 59 s"}, {725, "12 min 5 s"},
        {3599, "59 min 59 s"}, {3600, "1 h 0 min"},  {7322, "2 h 2 min"},  {7500, "2 h 5 min"},
        {-5, "0 min 0 s"},     {std::nan(""), "0 min 0 s"}, {1e300, "0 min 0 s"},
    };
    for (const auto& [seconds, text] : table) EXPECT_EQ(J::duration(seconds), text) << seconds;
}

TEST(ActivityPageTexts, CardsShowTheRangeAndVisitsOfAGroupAndMarkARevisit) {
    struct Case {
        const char* name;
        std::vector<LocalVazozerEntry> entries;
        std::string language;
        std::vector<std::string> secondLine;
        bool chooser;
    };
    const std::vector<Case> cases{
        {"captured", {entry(1, at)}, "en", {"Terminal"}, false},
        {"without application", {entry(1, at, VazozerStatus::captured, std::nullopt)}, "en", {}, false},
        {"revisit", {entry(1, at, VazozerStatus::unchanged)}, "en", {"Terminal", "· Revisit"}, false},
        {"revisit in French", {entry(1, at, VazozerStatus::unchanged)}, "fr", {"Terminal", "· Nouvelle visite"}, false},
        {"three sightings",
         {entry(1, at + 240), entry(2, at + 100), entry(3, at)},
         "en",
         {"Terminal", "·", "3 visits", "·", "14:02", "–", "14:06"},
         true},
        {"two without application",
         {entry(1, at + 60, VazozerStatus::captured, std::nullopt), entry(2, at, VazozerStatus::captured, std::nullopt)},
         "fr",
         {"·", "2 visites", "·", "14:02", "–", "14:03"},
         true},
    };
    for (const auto& c : cases) {
        const TarvoJournalGroup group{c.entries.front().id, c.entries};
        const auto card = J::card(group, c.language, paris);
        EXPECT_EQ(card.secondLine, c.secondLine) << c.name;
        EXPECT_EQ(card.hasSourceChooser, c.chooser) << c.name;
        EXPECT_EQ(card.time, "14:02") << c.name;
        EXPECT_EQ(card.title, "build") << c.name;
        EXPECT_EQ(card.opens, c.entries.front().id) << c.name;
    }
    const TarvoJournalGroup one{entry(1, at).id, {entry(1, at)}};
    EXPECT_EQ(J::card(one, "en", newYork).time, "8:02\u202fAM");
}

TEST(ActivityPageTexts, SourceItemsListEverySightingAndCheckOnlyTheSelectedOne) {
    const TarvoJournalGroup group{entry(1, at + 2).id,
                                  {entry(1, at + 2), entry(2, at + 1, VazozerStatus::unchanged), entry(3, at)}};
    auto items = J::sourceItems(group, entry(3, at).id, "en", paris);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, "Saved observation · 14:02:09");
    EXPECT_EQ(items[1].label, "Revisit · 14:02:08");
    EXPECT_EQ((std::vector<bool>{items[0].isChecked, items[1].isChecked, items[2].isChecked}),
              (std::vector<bool>{false, false, true}));
    items = J::sourceItems(group, entry(9, at).id, "fr", newYork);
    EXPECT_EQ(items[0].label, "Observation enregistrée · 08:02:09");
    for (const auto& item : items) EXPECT_FALSE(item.isChecked);
}

TEST(ActivityPageTexts, FooterSumsTimePerApplicationAndShowsMessagesAndTheCut) {
    J::FooterInput input;
    input.summary = UnderstandingEngine::LocalVazozerIndexSummary{208, 1532, 11520};
    const auto time = [](const char* app, double seconds, std::optional<std::string> title = std::nullopt) {
        return UnderstandingEngine::LocalTimeEntry{Platform::Date(), app, std::nullopt, std::move(title), seconds};
    };
    input.time = {time("alpha", 5), time("Beta", 60), time("Alpha", 30, "a"), time("Alpha", 40, "b"), time("Beta", 3600)};
    input.entryCount = 99;
    auto footer = J::footer(input, "en");
    EXPECT_EQ(footer.summary, "1532 visits · 208 distinct texts · 3 h 12 min of observed presence");
    EXPECT_EQ(footer.searchNote, "Search on this computer · no AI call");
    const std::vector<std::pair<std::string, std::string>> rows{
        {"Alpha", "1 min 10 s"}, {"Beta", "1 h 1 min"}, {"alpha", "0 min 5 s"}};
    EXPECT_EQ(footer.timeRows, rows);
    EXPECT_FALSE(footer.cutNotice);
    EXPECT_FALSE(footer.error);
    EXPECT_FALSE(footer.diagnosticsWarning);

    input.entryCount = 100;
    input.query = " \n";
    input.summary.reset();
    input.error = "The local search did not succeed. Try a few shorter words or refresh the activity.";
    input.diagnostics = {{"index.catchupPending", "waiting", std::nullopt}};
    footer = J::footer(input, "fr");
    EXPECT_FALSE(footer.summary);
    EXPECT_EQ(footer.cutNotice, "Les 100 observations les plus récentes sont affichées.");
    EXPECT_EQ(footer.error, "La recherche locale n’a pas abouti. Essayez quelques mots plus courts ou actualisez l’activité.");
    EXPECT_TRUE(footer.diagnosticsWarning);
    input.query = "build";
    EXPECT_EQ(J::footer(input, "en").cutNotice,
              "The 100 most relevant results are shown. Refine the search to find another text.");
    // An error text the tables do not know shows as it is.
    input.error = "Something else.";
    EXPECT_EQ(J::footer(input, "fr").error, "Something else.");
}

TEST(ActivityPageTexts, EmptyListPanelTestsTheQueryUntrimmed) {
    struct Case {
        bool refreshing;
        std::string query;
        J::Panel panel;
    };
    const std::vector<Case> cases{
        {false, "", {"No observation", "Activity appears here after the first observations."}},
        {false, "  ", {"No observation", "Try a word present in the text, the title or the application name."}},
        {true, "", {"Reading the journal…", "Activity appears here after the first observations."}},
        {true, "?!", {"Reading the journal…", "Try a word present in the text, the title or the application name."}},
    };
    for (const auto& c : cases) EXPECT_EQ(J::emptyPanel(false, c.refreshing, c.query, "en"), c.panel) << c.query;
    EXPECT_FALSE(J::emptyPanel(true, true, "", "en"));
    EXPECT_EQ(J::emptyPanel(false, false, "", "fr")->title, "Aucune observation");
}

TEST(ActivityPageTexts, ACorrectionCitesTheWholeObservation) {
    auto source = entry(1, at);
    source.snapshotRecordID = Platform::UUID::random();
    source.snapshotKey = "key";
    source.bodyVersion = "v2";
    auto draft = J::correctionDraft(source, "en");
    EXPECT_EQ(draft.title, "build");
    ASSERT_EQ(draft.targets.size(), 1u);
    EXPECT_EQ(draft.targets[0], (UnderstandingEngine::HourlyMemoryCitation{source.id, source.snapshotRecordID, "key", "v2",
                                                                    std::nullopt, std::nullopt}));
    EXPECT_TRUE(draft.text.empty());
    EXPECT_FALSE(draft.replacingID);
    EXPECT_NE(draft.id, J::correctionDraft(source, "en").id);
    source.title.reset();
    EXPECT_EQ(J::correctionDraft(source, "en").title, "Terminal");
    source.app.reset();
    EXPECT_EQ(J::correctionDraft(source, "fr").title, "Observation");
}

TEST(ActivityPageTexts, ALongSectionShowsAPreviewOfTwelveParagraphsAndEighteenHundredCharacters) {
    const auto section = [](std::size_t paragraphs, std::size_t characters) {
        TarvoVuvoApp::LocalActivityReadingLayout::Section made;
        // Line feeds count as characters of the joined text.
        const std::size_t each = (characters - (paragraphs - 1)) / paragraphs;
        for (std::size_t i = 0; i < paragraphs; ++i) {
            made.paragraphs.push_back({static_cast<std::int64_t>(i), std::string(each, 'x'), false});
        }
        made.paragraphs.back().text += std::string(characters - (paragraphs - 1) - each * paragraphs, 'x');
        return made;
    };
    struct Case {
        std::size_t paragraphs, characters;
        bool isLong;
    };
    for (const auto& c : std::vector<Case>{{12, 1800, false}, {12, 1801, true}, {13, 100, true}, {3, 5000, true}}) {
        const auto text = D::sectionText(section(c.paragraphs, c.characters));
        EXPECT_EQ(Platform::Text::graphemeCount(text.text), c.characters);
        EXPECT_EQ(text.isLong, c.isLong) << c.paragraphs << " " << c.characters;
        if (c.isLong && c.paragraphs <= 12) EXPECT_EQ(text.preview, text.text.substr(0, 1800));
    }
    // The preview stops after the twelfth paragraph.
    const auto many = D::sectionText(section(13, 25));
    EXPECT_EQ(many.preview, many.text.substr(0, 23));
}

TEST(ActivityPageTexts, BlankFieldsAndElementsShowPlaceholders) {
    using Field = TarvoVuvoApp::LocalActivityReadingLayout::Field;
    EXPECT_EQ(D::fieldValue(Field{0, " \n", std::nullopt, true}), (D::Shown{"Empty active field", true}));
    EXPECT_EQ(D::fieldValue(Field{0, "", std::nullopt, false}), (D::Shown{"Empty field", true}));
    EXPECT_EQ(D::fieldValue(Field{0, " a ", std::nullopt, false}), (D::Shown{" a ", false}));
    EXPECT_EQ(D::fieldLabel(Field{0, "", std::nullopt, true}).text, "Active field");
    EXPECT_EQ(D::fieldLabel(Field{0, "", std::nullopt, false}).text, "Text field");
    UnderstandingEngine::LocalVazozerBlock block;
    block.kind = VazozerCore::TextKind::editing;
    EXPECT_EQ(D::blockItem(block).text, "Empty field");
    block.kind = VazozerCore::TextKind::label;
    EXPECT_EQ(D::blockItem(block).text, "Empty element");
    EXPECT_EQ(D::observedTimes(1), "Observed 1 times; each visit keeps its date.");
}

TEST(ActivityPageTexts, DayHeadingsFollowTheLocaleWithoutYear) {
    EXPECT_EQ(TarvoVuvoApp::ActivityDates::dayHeading(Platform::Date::fromSecondsSince1970(at), paris), "lundi 2 mars");
    EXPECT_EQ(TarvoVuvoApp::ActivityDates::dayHeading(Platform::Date::fromSecondsSince1970(at), newYork), "Monday, March 2");
}

} // namespace
