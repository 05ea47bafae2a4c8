#include "TarvoVuvoApp/UI/TarvoWindow.hpp"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "TarvoVuvoApp/UI/InterfaceLanguage.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"

namespace TarvoVuvoApp::UI {

namespace Style = VazozerRuntime::UI;

TarvoWindow::TarvoWindow(Description description, InterfaceLanguage& language, QWidget* parent)
    : QMainWindow(parent), description_(std::move(description)), language_(language) {
    setObjectName(Style::qt(description_.identifier));
    resize(description_.defaultSize);
    setMinimumSize(description_.minimumSize);
    refreshTitle();
    connect(&language_, &InterfaceLanguage::changed, this, &TarvoWindow::refreshTitle);
}

TarvoWindow::~TarvoWindow() = default;

void TarvoWindow::present() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void TarvoWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && onClose_) onClose_();
}

void TarvoWindow::refreshTitle() { setWindowTitle(Style::qt(description_.title.in(language_.current()))); }

QWidget* contentUnavailable(std::string_view symbol, Platform::Localized title, Platform::Localized description,
                            InterfaceLanguage& language, QWidget* parent) {
    auto* view = new QWidget(parent);
    auto* column = new QWidget(view);
    column->setMaximumWidth(560);
    auto* stack = new QVBoxLayout(column);
    stack->setSpacing(10);
    auto* icon = new QLabel(column);
    icon->setPixmap(Style::symbol(symbol, Style::color(VazozerRuntime::InspectorTint::secondary, view->palette()), 40));
    icon->setAlignment(Qt::AlignCenter);
    stack->addWidget(icon);
    auto* heading = Style::textLabel({}, {.style = Style::TextStyle::title2, .weight = QFont::DemiBold, .wrap = true}, column);
    heading->setAlignment(Qt::AlignCenter);
    stack->addWidget(heading);
    auto* body = Style::textLabel({}, {.tint = VazozerRuntime::InspectorTint::secondary, .wrap = true}, column);
    body->setAlignment(Qt::AlignCenter);
    stack->addWidget(body);
    auto* outer = new QGridLayout(view);
    outer->addWidget(column, 0, 0, Qt::AlignCenter);

    const auto refresh = [heading, body, &language, title = std::move(title), description = std::move(description)] {
        const auto current = language.current();
        heading->setText(Style::qt(title.in(current)));
        body->setText(Style::qt(description.in(current)));
    };
    refresh();
    QObject::connect(&language, &InterfaceLanguage::changed, view, refresh);
    return view;
}

} // namespace TarvoVuvoApp::UI
