#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "Platform/TarvoLocalization.hpp"
#include "VazozerRuntime/ExclusionsSheetModel.hpp"

using VazozerRuntime::ExclusionLists;
namespace Model = VazozerRuntime::ExclusionsSheetModel;

namespace {

// The message an apply shows in `language`, or "" when it would send.
std::string messageOf(std::string_view applications, std::string_view domains, std::string_view language = "en") {
    const auto outcome = Model::validate(applications, domains);
    if (const auto* message = std::get_if<Platform::TarvoLocalizedMessage>(&outcome)) {
        return Platform::TarvoLocalization::formatted(*message, language);
    }
    return "";
}

ExclusionLists sent(std::string_view applications, std::string_view domains) {
    const auto outcome = Model::validate(applications, domains);
    EXPECT_TRUE(std::holds_alternative<ExclusionLists>(outcome)) << messageOf(applications, domains);
    return std::holds_alternative<ExclusionLists>(outcome) ? std::get<ExclusionLists>(outcome) : ExclusionLists{};
}

} // namespace

TEST(ExclusionsSheetModelTests, LinesSplitAtEveryNewlineAndDropBlankPieces) {
    EXPECT_EQ(Model::lines("  \n  com.apple.Safari  \n"), std::vector<std::string>{"com.apple.Safari"});
    EXPECT_EQ(Model::lines("a.b\r\nc.d\u2028e.f\u0085g.h\u2029i.j\x0bk.l\x0cm.n\ro.p"),
              (std::vector<std::string>{"a.b", "c.d", "e.f", "g.h", "i.j", "k.l", "m.n", "o.p"}));
    EXPECT_EQ(Model::lines("\t \u00a0\n\n"), std::vector<std::string>{});
    EXPECT_EQ(Model::lines(""), std::vector<std::string>{});
}

TEST(ExclusionsSheetModelTests, ApplicationIdentifierRules) {
    const struct {
        const char* line;
        bool valid;
    } cases[] = {
        {"com.apple.Safari", true},
        {"org.mozilla.firefox", true},
        {"org.gnome.Text-Editor", true},
        {"fr.société.Éditeur", true},   // letters of any script
        {"jp.例え.アプリ2", true},
        {"e\u0301.x", true},            // a combining mark
        {"keepassxc", true},            // desktop-file ids need no dot
        {"org.kde.kscreenlocker_greet", true},
        {".com.apple", false},
        {"com.apple.", false},
        {"com..apple", false},
        {"", false},
        {"_", true},
        {"com.apple Safari", false},
        {"com.apple.*", false},
        {"com.apple/Safari", false},
        {"a.b\xff", false}, // ill-formed UTF-8
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(Model::isValidApplicationIdentifier(testCase.line), testCase.valid) << testCase.line;
    }
}

TEST(ExclusionsSheetModelTests, ApplyReportsTheFirstInvalidLineCountingOnlyKeptLines) {
    EXPECT_EQ(messageOf("Safari.", ""), "Application, line 1: use an identifier like com.apple.Safari.");
    EXPECT_EQ(messageOf("com.apple.Safari\n\n   \nSafari.", ""),
              "Application, line 2: use an identifier like com.apple.Safari.");
    EXPECT_EQ(messageOf("", "example.org\n*.example.com"),
              "Domain, line 2: enter a valid domain or URL, without wildcard.");
    // Applications are checked first and the domains only when they all pass.
    EXPECT_EQ(messageOf("bad app", "*.example.com"), "Application, line 1: use an identifier like com.apple.Safari.");
}

TEST(ExclusionsSheetModelTests, MessagesFollowTheInterfaceLanguage) {
    EXPECT_EQ(messageOf("ok.app\nbad app", "", "fr"),
              "Application, ligne 2\u00a0: utilisez un identifiant comme com.apple.Safari.");
    EXPECT_EQ(messageOf("", "*.example.com", "fr"),
              "Domaine, ligne 1\u00a0: saisissez un domaine ou une URL valide, sans caractère générique.");
    EXPECT_EQ(Model::applicationMessage(12).key, "Application, line %@: use an identifier like com.apple.Safari.");
    EXPECT_EQ(Model::domainMessage(3).key, "Domain, line %@: enter a valid domain or URL, without wildcard.");
}

TEST(ExclusionsSheetModelTests, ApplySendsTrimmedIdentifiersAndNormalizedDomains) {
    const ExclusionLists lists = sent("\n  com.apple.Safari  \nCom.Example.App\ncom.apple.Safari",
                                      "https://WWW.Example.org/path?q=1\nEXAMPLE.COM\n\nexample.com");
    EXPECT_EQ(lists.bundleIDs, (std::set<std::string>{"Com.Example.App", "com.apple.Safari"}));
    EXPECT_EQ(lists.domains, (std::set<std::string>{"example.com", "www.example.org"}));
    EXPECT_EQ(sent("", " \n"), ExclusionLists{});
}

TEST(ExclusionsSheetModelTests, EditorTextIsSortedOneEntryPerLine) {
    EXPECT_EQ(Model::editorText({"org.b", "com.a", "Org.c"}), "Org.c\ncom.a\norg.b");
    EXPECT_EQ(Model::editorText({}), "");
}
