#pragma once

#include <QIcon>
#include <QMenu>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "Platform/ObservableObject.hpp"
#include "TarvoVuvoApp/Entry/VazozerMenuModel.hpp"

namespace VazozerRuntime {
class VazozerSession;
}

namespace TarvoVuvoApp::UI {

class InterfaceLanguage;

// The capture menu of the menu-bar extra (and of each window's menu bar): the capture status,
// the three windows, the Accessibility request, pause or start, and quit. It follows the session
// and the interface language. Its actions are made once and updated in place, so an action that
// changes the session while it is being triggered is never deleted under it. A menu made for a
// window (with a parent) answers Ctrl+Q for Quit in that window.
class VazozerMenu : public QMenu {
    Q_OBJECT

public:
    struct Handlers {
        std::function<void(std::string_view windowID)> openWindow;
        std::function<void()> allowAccessibility;
        std::function<void()> pauseOrStart;
        std::function<void()> quit;
    };

    VazozerMenu(std::shared_ptr<VazozerRuntime::VazozerSession> session, InterfaceLanguage& language, Handlers handlers,
                QWidget* parent = nullptr);
    ~VazozerMenu() override;

    // The visible entries, separators included, in order: what the user sees.
    std::vector<QAction*> visibleActions() const;
    QAction* action(VazozerMenuModel::Action kind) const;

signals:
    void refreshed();

private:
    void refresh();
    void trigger(VazozerMenuModel::Action kind);

    std::shared_ptr<VazozerRuntime::VazozerSession> session_;
    InterfaceLanguage& language_;
    Handlers handlers_;
    std::vector<std::pair<VazozerMenuModel::Action, QAction*>> actions_;
    Platform::Subscription subscription_;
};

// The menu-bar label's icon: the one-colour mark, with a pause badge while capture is not running.
QIcon vazozerMenuLabelIcon(bool isRunning);

} // namespace TarvoVuvoApp::UI
