#include "TarvoVuvoApp/Entry/VazozerMenuModel.hpp"

#include "TarvoVuvoApp/Entry/AppTexts.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace TarvoVuvoApp {

VazozerMenuModel::SessionState VazozerMenuModel::stateOf(const VazozerRuntime::VazozerSession& session) {
    return {session.isRunning(), session.permissionGranted(), session.owner().availability.isAvailable(),
            session.owner().pendingEffect.has_value()};
}

std::string VazozerMenuModel::labelTitle(bool isRunning, std::string_view language) {
    return (isRunning ? AppTexts::labelRunning : AppTexts::labelPaused).in(language);
}

std::vector<VazozerMenuModel::Item> VazozerMenuModel::items(const SessionState& state, std::string_view language) {
    std::vector<Item> items;
    if (state.isRunning) {
        items.push_back({Action::none, AppTexts::vazozerRunning.in(language), false});
    } else if (state.ownerAvailable) {
        items.push_back({Action::none, AppTexts::vazozerPaused.in(language), false});
    } else {
        items.push_back({Action::none, AppTexts::vazozerUnavailable.in(language), false});
    }
    items.push_back({Action::openVazozerSettings, AppTexts::vazozerDiagnostics.in(language), true});
    items.push_back({Action::openDiagnostics, AppTexts::understandSequence.in(language), true});
    items.push_back({Action::openMainWindow, AppTexts::openTarvo.in(language), true});
    items.push_back({Action::separator, {}, true});
    if (!state.permissionGranted) items.push_back({Action::allowAccessibility, AppTexts::allowAccessibility.in(language), true});
    const bool canToggle = state.ownerAvailable && (state.permissionGranted || state.isRunning) && !state.pendingEffect;
    items.push_back({Action::pauseOrStart, (state.isRunning ? AppTexts::pause : AppTexts::startCapture).in(language),
                     canToggle});
    items.push_back({Action::separator, {}, true});
    items.push_back({Action::quit, AppTexts::quitTarvo.in(language), true});
    return items;
}

} // namespace TarvoVuvoApp
