#include "TarvoVuvoApp/UI/QuitSheetRegistration.hpp"

#include <QDialog>
#include <QEvent>

#include <utility>

namespace TarvoVuvoApp::UI {

namespace {

QuitSheetRouter::SheetKind routerKind(VazozerRuntime::UI::SheetKind kind) {
    switch (kind) {
    case VazozerRuntime::UI::SheetKind::readOnly:
        return QuitSheetRouter::SheetKind::readOnly;
    case VazozerRuntime::UI::SheetKind::editing:
        return QuitSheetRouter::SheetKind::editing;
    }
    return QuitSheetRouter::SheetKind::editing;
}

} // namespace

QuitSheetRegistration::QuitSheetRegistration(QDialog* sheet, QuitSheetRouter::SheetKind kind, QuitSheetRouter& router)
    : QuitSheetRegistration(sheet, kind, nullptr, router) {}

QuitSheetRegistration::QuitSheetRegistration(QDialog* sheet, QuitSheetRouter::SheetKind kind,
                                             std::function<void()> close, QuitSheetRouter& router)
    : QObject(sheet), sheet_(sheet), kind_(kind), close_(std::move(close)), router_(router) {
    if (!close_) close_ = [sheet = sheet_] {
        if (sheet) sheet->reject();
    };
    sheet->installEventFilter(this);
    connect(sheet, &QDialog::finished, this, [this] { unregister(); });
    if (sheet->isVisible()) registerShown();
}

QuitSheetRegistration::~QuitSheetRegistration() { unregister(); }

VazozerRuntime::UI::SheetRegistrar QuitSheetRegistration::registrar(QuitSheetRouter& router) {
    return [&router](QDialog& sheet, VazozerRuntime::UI::SheetKind kind, std::function<void()> close) {
        QPointer<QuitSheetRegistration> registration =
            new QuitSheetRegistration(&sheet, routerKind(kind), std::move(close), router);
        // Deleting the registration unregisters the sheet; the sheet may have taken it along already.
        return VazozerRuntime::UI::SheetRegistration([registration] { delete registration.data(); });
    };
}

void QuitSheetRegistration::setKind(QuitSheetRouter::SheetKind kind) {
    if (kind == kind_) return;
    kind_ = kind;
    if (token_) router_.update(*token_, kind_, close_);
}

bool QuitSheetRegistration::eventFilter(QObject* watched, QEvent* event) {
    // The sheet is the parent: compared as a plain object, since the filter also sees events while
    // the sheet is being destroyed, when it is no longer a QDialog.
    if (watched == parent()) {
        if (event->type() == QEvent::Show && !token_) {
            registerShown();
        } else if (event->type() == QEvent::Hide) {
            unregister();
        }
    }
    return QObject::eventFilter(watched, event);
}

void QuitSheetRegistration::registerShown() { token_ = router_.registerSheet(kind_, close_); }

void QuitSheetRegistration::unregister() {
    if (!token_) return;
    const auto id = *std::exchange(token_, std::nullopt);
    // May run a waiting quit's continuation, which may end the application.
    router_.unregister(id);
}

} // namespace TarvoVuvoApp::UI
