#include "TarvoVuvoApp/UI/QuitSheetRegistration.hpp"

#include <QDialog>
#include <QEvent>

namespace TarvoVuvoApp::UI {

QuitSheetRegistration::QuitSheetRegistration(QDialog* sheet, QuitSheetRouter::SheetKind kind, QuitSheetRouter& router)
    : QObject(sheet), sheet_(sheet), kind_(kind), router_(router) {
    sheet->installEventFilter(this);
    connect(sheet, &QDialog::finished, this, [this] { unregister(); });
    if (sheet->isVisible()) token_ = router_.registerSheet(kind_, [sheet = sheet_] {
        if (sheet) sheet->reject();
    });
}

QuitSheetRegistration::~QuitSheetRegistration() { unregister(); }

void QuitSheetRegistration::setKind(QuitSheetRouter::SheetKind kind) {
    if (kind == kind_) return;
    kind_ = kind;
    if (token_) router_.update(*token_, kind_, [sheet = sheet_] {
        if (sheet) sheet->reject();
    });
}

bool QuitSheetRegistration::eventFilter(QObject* watched, QEvent* event) {
    if (watched == sheet_) {
        if (event->type() == QEvent::Show && !token_) {
            token_ = router_.registerSheet(kind_, [sheet = sheet_] {
                if (sheet) sheet->reject();
            });
        } else if (event->type() == QEvent::Hide) {
            unregister();
        }
    }
    return QObject::eventFilter(watched, event);
}

void QuitSheetRegistration::unregister() {
    if (!token_) return;
    const auto id = *std::exchange(token_, std::nullopt);
    // May run a waiting quit's continuation, which may end the application.
    router_.unregister(id);
}

} // namespace TarvoVuvoApp::UI
