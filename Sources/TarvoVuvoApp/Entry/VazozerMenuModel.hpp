#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace VazozerRuntime {
class VazozerSession;
}

namespace TarvoVuvoApp {

// What the menu-bar capture menu and its label show for a capture session, in an interface
// language: the pure part of the menu, so that it is checked without a display.
struct VazozerMenuModel {
    enum class Action {
        none,               // a status text
        separator,
        openVazozerSettings,
        openDiagnostics,
        openMainWindow,
        allowAccessibility,
        pauseOrStart,
        quit,
    };

    struct Item {
        Action action = Action::none;
        std::string title;
        bool enabled = true;

        bool operator==(const Item&) const = default;
    };

    struct SessionState {
        bool isRunning = false;
        bool permissionGranted = false;
        bool ownerAvailable = false;
        bool pendingEffect = false;
    };

    static SessionState stateOf(const VazozerRuntime::VazozerSession& session);

    // The label's title: capture running or paused.
    static std::string labelTitle(bool isRunning, std::string_view language);
    static std::vector<Item> items(const SessionState& state, std::string_view language);
};

} // namespace TarvoVuvoApp
