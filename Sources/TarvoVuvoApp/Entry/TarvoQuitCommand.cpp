#include "TarvoVuvoApp/Entry/TarvoQuitCommand.hpp"

#include <utility>

#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"

namespace TarvoVuvoApp {

std::shared_ptr<TarvoQuitCommand> TarvoQuitCommand::create(QuitSheetRouter& sheetRouter,
                                                           std::function<void()> terminateApplication) {
    return std::make_shared<TarvoQuitCommand>(Passkey{}, sheetRouter, std::move(terminateApplication));
}

TarvoQuitCommand::TarvoQuitCommand(Passkey, QuitSheetRouter& sheetRouter, std::function<void()> terminateApplication)
    : sheetRouter_(sheetRouter), terminateApplication_(std::move(terminateApplication)) {}

void TarvoQuitCommand::execute() {
    const auto route = sheetRouter_.routeTermination([weak = weak_from_this()] {
        if (auto command = weak.lock()) command->execute();
    });
    if (route == QuitSheetRouter::TerminationRoute::terminateNow && terminateApplication_) terminateApplication_();
}

} // namespace TarvoVuvoApp
