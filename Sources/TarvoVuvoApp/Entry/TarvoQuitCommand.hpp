#pragma once

#include <functional>
#include <memory>

namespace TarvoVuvoApp {

class QuitSheetRouter;

// The quit of the application's menus: asks the quit-sheet router first, and asks the application
// to terminate only when no sheet holds the quit. A quit that closes a read-only sheet runs again
// once the sheet has gone, so read-only sheets close one after the other, most recent first.
//
// Main thread only. Shared-owned: the router's continuation holds the command weakly.
class TarvoQuitCommand : public std::enable_shared_from_this<TarvoQuitCommand> {
public:
    static std::shared_ptr<TarvoQuitCommand> create(QuitSheetRouter& sheetRouter,
                                                    std::function<void()> terminateApplication);

    void execute();

    QuitSheetRouter& sheetRouter() const noexcept { return sheetRouter_; }

private:
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    TarvoQuitCommand(Passkey, QuitSheetRouter& sheetRouter, std::function<void()> terminateApplication);

private:
    QuitSheetRouter& sheetRouter_;
    std::function<void()> terminateApplication_;
};

} // namespace TarvoVuvoApp
