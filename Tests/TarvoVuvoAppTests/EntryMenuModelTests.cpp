#include "TarvoVuvoApp/Entry/VazozerMenuModel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TarvoVuvoApp/Entry/ProcessEnvironment.hpp"

namespace {

using Model = TarvoVuvoApp::VazozerMenuModel;
using Action = Model::Action;

std::vector<Action> actionsOf(const std::vector<Model::Item>& items) {
    std::vector<Action> actions;
    for (const auto& item : items) actions.push_back(item.action);
    return actions;
}

const Model::Item& find(const std::vector<Model::Item>& items, Action action) {
    for (const auto& item : items) {
        if (item.action == action) return item;
    }
    throw std::runtime_error("no such item");
}

TEST(EntryMenuModel, ShowsOneStatusAndOneOfPauseOrStart) {
    struct Case {
        Model::SessionState state;
        std::string status;
        std::string toggle;
        bool toggleEnabled;
        bool allowAccessibility;
    };
    const std::vector<Case> cases{
        {{.isRunning = true, .permissionGranted = true, .ownerAvailable = true}, "Capture running", "Pause", true, false},
        {{.permissionGranted = true, .ownerAvailable = true}, "Capture paused", "Start capture", true, false},
        // Not allowed and not running: starting is pointless.
        {{.ownerAvailable = true}, "Capture paused", "Start capture", false, true},
        // Trust lost while running: pausing stays possible.
        {{.isRunning = true, .ownerAvailable = true}, "Capture running", "Pause", true, true},
        {{.permissionGranted = true, .ownerAvailable = true, .pendingEffect = true}, "Capture paused", "Start capture", false, false},
        {{.permissionGranted = true}, "Capture unavailable in this instance", "Start capture", false, false},
    };
    for (const auto& given : cases) {
        const auto items = Model::items(given.state, "en");
        EXPECT_EQ(items.front().title, given.status);
        EXPECT_FALSE(items.front().enabled);
        const auto& toggle = find(items, Action::pauseOrStart);
        EXPECT_EQ(toggle.title, given.toggle);
        EXPECT_EQ(toggle.enabled, given.toggleEnabled) << given.status << " / " << given.toggle;
        const auto actions = actionsOf(items);
        EXPECT_EQ(std::count(actions.begin(), actions.end(), Action::allowAccessibility), given.allowAccessibility ? 1 : 0);
    }
}

TEST(EntryMenuModel, ItemsInOrderInBothLanguages) {
    const auto english = Model::items({.permissionGranted = false, .ownerAvailable = true}, "en");
    EXPECT_EQ(actionsOf(english),
              (std::vector<Action>{Action::none, Action::openVazozerSettings, Action::openDiagnostics, Action::openMainWindow,
                                   Action::separator, Action::allowAccessibility, Action::pauseOrStart, Action::separator,
                                   Action::quit}));
    EXPECT_EQ(find(english, Action::openVazozerSettings).title, "Capture diagnostics…");
    EXPECT_EQ(find(english, Action::quit).title, "Quit Tarvo");

    const auto french = Model::items({.isRunning = true, .permissionGranted = true, .ownerAvailable = true}, "fr");
    EXPECT_EQ(french.front().title, "Capture en cours");
    EXPECT_EQ(find(french, Action::openMainWindow).title, "Ouvrir Tarvo");
    EXPECT_EQ(find(french, Action::quit).title, "Quitter Tarvo");
    EXPECT_EQ(Model::labelTitle(true, "fr"), "Tarvo — Capture en cours");
    EXPECT_EQ(Model::labelTitle(false, "de"), "Tarvo — Capture paused");
}

TEST(EntryProcessEnvironment, NeedsADisplayUnlessAPlatformIsNamed) {
    const auto lookup = [](std::vector<std::pair<std::string, std::string>> variables) {
        return [variables](std::string_view name) -> std::optional<std::string> {
            for (const auto& [key, value] : variables) {
                if (key == name) return value;
            }
            return std::nullopt;
        };
    };
    using TarvoVuvoApp::ProcessEnvironment::graphicalSessionProblem;
    EXPECT_TRUE(graphicalSessionProblem(lookup({})));
    EXPECT_TRUE(graphicalSessionProblem(lookup({{"DISPLAY", ""}})));
    EXPECT_FALSE(graphicalSessionProblem(lookup({{"DISPLAY", ":0"}})));
    EXPECT_FALSE(graphicalSessionProblem(lookup({{"WAYLAND_DISPLAY", "wayland-0"}})));
    EXPECT_FALSE(graphicalSessionProblem(lookup({{"QT_QPA_PLATFORM", "offscreen"}})));
}

} // namespace
