#pragma once

#include <QMainWindow>

#include <functional>
#include <string>

#include "Platform/TarvoLocalization.hpp"

namespace TarvoVuvoApp::UI {

class InterfaceLanguage;

// One of the application's windows, known by its identifier ("memory-inspector",
// "vazozer-inspector", "understanding-inspector"). Its title follows the interface language.
// Closing it hides it; `onClose` (when set) decides what else a close does.
class TarvoWindow : public QMainWindow {
    Q_OBJECT

public:
    struct Description {
        std::string identifier;
        Platform::Localized title;
        QSize defaultSize;
        QSize minimumSize;
    };

    TarvoWindow(Description description, InterfaceLanguage& language, QWidget* parent = nullptr);
    ~TarvoWindow() override;

    const std::string& identifier() const { return description_.identifier; }
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

    // Shows the window (or brings it forward) and gives it the focus.
    void present();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refreshTitle();

    Description description_;
    InterfaceLanguage& language_;
    std::function<void()> onClose_;
};

// A content-unavailable placeholder: a symbol, a title and a description, centred, in the
// interface language of the moment.
QWidget* contentUnavailable(std::string_view symbol, Platform::Localized title, Platform::Localized description,
                            InterfaceLanguage& language, QWidget* parent = nullptr);

} // namespace TarvoVuvoApp::UI
