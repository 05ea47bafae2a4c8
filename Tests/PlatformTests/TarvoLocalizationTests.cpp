#include <gtest/gtest.h>

#include <string>

#include "Platform/TarvoLocalization.hpp"
#include "Platform/UserDefaults.hpp"

namespace Localization = Platform::TarvoLocalization;
using Platform::TarvoLocalizedMessage;
using Platform::TarvoLocalizedText;

namespace {

const std::string changedImage = "L’image a changé. Vérifiez à nouveau le post avant de publier.";

TarvoLocalizedMessage lineMessage(std::size_t line) {
    TarvoLocalizedMessage message("Domain, line ");
    message.value(std::to_string(line)).literal(": enter a valid domain or URL, without wildcard.");
    return message;
}

} // namespace

TEST(TarvoLocalizationTests, StoredLanguageIsExactlyEnOrFr) {
    Platform::InMemoryUserDefaults defaults;
    EXPECT_EQ(Localization::language(nullptr), "en");
    EXPECT_EQ(Localization::language(&defaults), "en");
    for (const char* stored : {"de", "EN", "fr-FR", "Fr", ""}) {
        defaults.setString(Localization::interfaceLanguageKey, stored);
        EXPECT_EQ(Localization::language(&defaults), "en") << stored;
    }
    defaults.setBoolean(Localization::interfaceLanguageKey, true);
    EXPECT_EQ(Localization::language(&defaults), "en");
    defaults.setString(Localization::interfaceLanguageKey, "fr");
    EXPECT_EQ(Localization::language(&defaults), "fr");
    // Read again at every call.
    EXPECT_EQ(Localization::message("Cancel", &defaults), "Annuler");
    defaults.setString(Localization::interfaceLanguageKey, "en");
    EXPECT_EQ(Localization::message("Cancel", &defaults), "Cancel");
}

TEST(TarvoLocalizationTests, MessageLookUps) {
    EXPECT_EQ(Localization::message(changedImage, "en"), "The image changed. Review the post again before publishing.");
    // French keys stand for themselves in French, and the English forms are only for "en".
    EXPECT_EQ(Localization::message(changedImage, "fr"), changedImage);
    EXPECT_EQ(Localization::message(changedImage, "de"), changedImage);
    EXPECT_EQ(Localization::message("Not a known key.", "en"), "Not a known key.");
    EXPECT_EQ(Localization::message("Not a known key.", "fr"), "Not a known key.");
    // Any language other than "fr" reads the English table.
    EXPECT_EQ(Localization::message("Apply", "de"), "Apply");
    EXPECT_EQ(Localization::message("Apply", "fr"), "Appliquer");
    EXPECT_EQ(Localization::message("Vazozer exclusions", "en"), "Capture exclusions");
    EXPECT_EQ(Localization::message("Vazozer exclusions", "de"), "Capture exclusions");
}

TEST(TarvoLocalizationTests, FormattedFillsPlaceholdersInOrderWithFallbacks) {
    EXPECT_EQ(Localization::formatted(lineMessage(3), "en"),
              "Domain, line 3: enter a valid domain or URL, without wildcard.");
    EXPECT_EQ(Localization::formatted(lineMessage(3), "fr"),
              "Domaine, ligne 3\u00a0: saisissez un domaine ou une URL valide, sans caractère générique.");

    // A value holding the placeholder is inserted as it is and does not take the next value's place.
    TarvoLocalizedMessage two;
    two.literal("From ").value("%@").literal(" to ").value("b").literal(".");
    EXPECT_EQ(two.key, "From %@ to %@.");
    EXPECT_EQ(Localization::formatted(two, "en"), "From %@ to b.");

    // More values than placeholders: the filling fails for the key too, and the key is shown.
    TarvoLocalizedMessage broken("Only %@ here");
    broken.arguments = {{"%@", "one"}, {"%@", "two"}};
    EXPECT_EQ(Localization::formatted(broken, "en"), "Only %@ here");

    TarvoLocalizedMessage plain("Tarvo is always excluded.");
    EXPECT_EQ(Localization::formatted(plain, "fr"), "Tarvo est toujours exclu.");
}

TEST(TarvoLocalizationTests, TextWritesNumbersTheWayTheLanguageDoes) {
    TarvoLocalizedText count("Exported ");
    count.value(std::int64_t{12345}).literal(" items");
    EXPECT_EQ(Localization::text(count, "en"), "Exported 12,345 items");
    EXPECT_EQ(Localization::text(count, "fr"), "Exported 12\u202f345 items"); // no French entry: the key, French digits
    TarvoLocalizedText fraction("Ratio ");
    fraction.value(0.5);
    EXPECT_EQ(Localization::text(fraction, "fr"), "Ratio 0,5");
    EXPECT_EQ(Localization::text(fraction, "en"), "Ratio 0.5");
    // The French-to-English error texts are for message() only.
    EXPECT_EQ(Localization::text(changedImage, "en"), changedImage);
    EXPECT_EQ(Localization::text("Applications", "fr"), "Applications");
    EXPECT_EQ(Localization::text("Domains", "fr"), "Domaines");
}

TEST(TarvoLocalizationTests, LocalizedPairPicksFrenchOnlyForFr) {
    const Platform::Localized pair{"Start", "Démarrer"};
    EXPECT_EQ(pair.in("fr"), "Démarrer");
    EXPECT_EQ(pair.in("en"), "Start");
    EXPECT_EQ(pair.in("fr-FR"), "Start");
}
