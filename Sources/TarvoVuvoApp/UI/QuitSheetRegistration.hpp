#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"
#include "VazozerRuntime/UI/SheetRegistration.hpp"

class QDialog;

namespace TarvoVuvoApp::UI {

// Keeps a sheet (a dialog over a window) registered with the quit-sheet router while it is on
// screen: registered when first shown, unregistered on every way it goes away (finished, hidden
// or destroyed). A quit closes a read-only sheet by rejecting it, or with the close operation
// given. Owned by the sheet.
class QuitSheetRegistration : public QObject {
    Q_OBJECT

public:
    QuitSheetRegistration(QDialog* sheet, QuitSheetRouter::SheetKind kind,
                          QuitSheetRouter& router = QuitSheetRouter::shared());
    QuitSheetRegistration(QDialog* sheet, QuitSheetRouter::SheetKind kind, std::function<void()> close,
                          QuitSheetRouter& router = QuitSheetRouter::shared());
    ~QuitSheetRegistration() override;

    // Registers the capture inspector's sheets with `router`: each one through a registration of
    // its own, which the inspector's token deletes when the sheet has gone.
    static VazozerRuntime::UI::SheetRegistrar registrar(QuitSheetRouter& router = QuitSheetRouter::shared());

    // A sheet that starts or stops holding an edit.
    void setKind(QuitSheetRouter::SheetKind kind);
    const std::optional<Platform::UUID>& token() const { return token_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void registerShown();
    void unregister();

    QPointer<QDialog> sheet_;
    QuitSheetRouter::SheetKind kind_;
    std::function<void()> close_;
    QuitSheetRouter& router_;
    std::optional<Platform::UUID> token_;
};

} // namespace TarvoVuvoApp::UI
