#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"

class QDialog;

namespace TarvoVuvoApp::UI {

// Keeps a sheet (a dialog over a window) registered with the quit-sheet router while it is on
// screen: registered when first shown, unregistered on every way it goes away (finished, hidden
// or destroyed). A quit closes a read-only sheet by rejecting it. Owned by the sheet.
class QuitSheetRegistration : public QObject {
    Q_OBJECT

public:
    QuitSheetRegistration(QDialog* sheet, QuitSheetRouter::SheetKind kind,
                          QuitSheetRouter& router = QuitSheetRouter::shared());
    ~QuitSheetRegistration() override;

    // A sheet that starts or stops holding an edit.
    void setKind(QuitSheetRouter::SheetKind kind);
    const std::optional<Platform::UUID>& token() const { return token_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void unregister();

    QPointer<QDialog> sheet_;
    QuitSheetRouter::SheetKind kind_;
    QuitSheetRouter& router_;
    std::optional<Platform::UUID> token_;
};

} // namespace TarvoVuvoApp::UI
