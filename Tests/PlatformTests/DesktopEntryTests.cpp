#include "Platform/DesktopEntry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace DesktopEntry = Platform::DesktopEntry;

TEST(DesktopEntry, ParsesTheDesktopEntryGroupOnly) {
    const auto entry = DesktopEntry::parse("# comment\n"
                                           "[Desktop Action new-window]\n"
                                           "Name=New Window\n"
                                           "Exec=firefox --new-window\n"
                                           "[Desktop Entry]\n"
                                           "Name[fr]=Navigateur\n"
                                           "Name = Web\\sBrowser\r\n"
                                           "Exec=/usr/lib/firefox/firefox %u\n"
                                           "Name=Second Name\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Web Browser");
    EXPECT_EQ(entry->exec, "/usr/lib/firefox/firefox %u");
    EXPECT_FALSE(DesktopEntry::parse("[Desktop Action x]\nName=Nothing\n"));
}

TEST(DesktopEntry, FileIDsFollowTheDataDirectories) {
    const std::vector<std::string> directories{"/home/ada/.local/share", "/usr/share/"};
    struct Case {
        const char* path;
        std::optional<std::string> id;
    };
    const std::vector<Case> cases{
        {"/usr/share/applications/org.gnome.TextEditor.desktop", "org.gnome.TextEditor"},
        {"/usr/share/applications/kde4/kate.desktop", "kde4-kate"},
        {"/home/ada/.local/share/applications/notes.desktop", "notes"},
        {"/opt/tool/share/org.example.Tool.desktop", "org.example.Tool"}, // outside: its file name
        {"/usr/share/applications/readme.txt", std::nullopt},
        {"/usr/share/applications/.desktop", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopEntry::fileID(c.path, directories), c.id) << c.path;
}

TEST(DesktopEntry, ExecProgramIsTheFileNameOfThePrograms) {
    struct Case {
        const char* exec;
        std::optional<std::string> program;
    };
    const std::vector<Case> cases{
        {"/usr/lib/firefox/firefox %u", "firefox"},
        {"gnome-text-editor %U", "gnome-text-editor"},
        {"env GTK_THEME=Adwaita:dark LANG=C /usr/bin/gedit %F", "gedit"},
        {"\"/opt/My App/bin/my app\" --flag", "my app"},
        {"env", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopEntry::execProgram(c.exec), c.program) << c.exec;
}

TEST(DesktopEntry, DataDirectoriesFollowXDG) {
    EXPECT_EQ(DesktopEntry::dataDirectories(nullptr, nullptr, "/home/ada"),
              (std::vector<std::string>{"/home/ada/.local/share", "/usr/local/share", "/usr/share"}));
    EXPECT_EQ(DesktopEntry::dataDirectories("/data", "/a:relative:/b:", "/home/ada"),
              (std::vector<std::string>{"/data", "/a", "/b"}));
    EXPECT_EQ(DesktopEntry::dataDirectories("relative", "", nullptr),
              (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
}

} // namespace
