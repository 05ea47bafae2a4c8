#include "TarvoVuvoApp/UI/VazozerMenu.hpp"

#include <QPainter>
#include <QPixmap>

#include "Platform/UI/TarvoDesign.hpp"
#include "Platform/UI/TarvoLogo.hpp"
#include "TarvoVuvoApp/Entry/AppWindowLaunchRequest.hpp"
#include "TarvoVuvoApp/UI/InterfaceLanguage.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace TarvoVuvoApp::UI {

using Action = VazozerMenuModel::Action;

VazozerMenu::VazozerMenu(std::shared_ptr<VazozerRuntime::VazozerSession> session, InterfaceLanguage& language,
                         Handlers handlers, QWidget* parent)
    : QMenu(QStringLiteral("Tarvo"), parent), session_(std::move(session)), language_(language),
      handlers_(std::move(handlers)) {
    // Every entry the model can show, in the model's order; refresh() shows the ones it lists.
    for (const auto kind : {Action::none, Action::openVazozerSettings, Action::openDiagnostics, Action::openMainWindow,
                            Action::separator, Action::allowAccessibility, Action::pauseOrStart, Action::separator,
                            Action::quit}) {
        QAction* entry = kind == Action::separator ? addSeparator() : addAction(QString());
        if (kind != Action::separator && kind != Action::none) {
            connect(entry, &QAction::triggered, this, [this, kind] { trigger(kind); });
        }
        // Each window's menu answers Ctrl+Q in its own window: one shortcut per window, never two
        // that Qt would find ambiguous.
        if (kind == Action::quit && parent != nullptr) {
            entry->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
            entry->setShortcutContext(Qt::WindowShortcut);
        }
        actions_.emplace_back(kind, entry);
    }
    refresh();
    subscription_ = session_->subscribe([this] { refresh(); });
    connect(&language_, &InterfaceLanguage::changed, this, &VazozerMenu::refresh);
}

VazozerMenu::~VazozerMenu() = default;

std::vector<QAction*> VazozerMenu::visibleActions() const {
    std::vector<QAction*> visible;
    for (const auto& [kind, entry] : actions_) {
        if (entry->isVisible()) visible.push_back(entry);
    }
    return visible;
}

QAction* VazozerMenu::action(Action kind) const {
    for (const auto& [candidate, entry] : actions_) {
        if (candidate == kind) return entry;
    }
    return nullptr;
}

void VazozerMenu::refresh() {
    const auto items = VazozerMenuModel::items(VazozerMenuModel::stateOf(*session_), language_.current());
    // Both lists follow the same order, the model's being a subsequence of ours.
    std::size_t next = 0;
    for (const auto& [kind, entry] : actions_) {
        if (next < items.size() && items[next].action == kind) {
            entry->setVisible(true);
            if (kind != Action::separator) entry->setText(VazozerRuntime::UI::qt(items[next].title));
            entry->setEnabled(items[next].enabled);
            ++next;
        } else {
            entry->setVisible(false);
        }
    }
    emit refreshed();
}

void VazozerMenu::trigger(Action kind) {
    switch (kind) {
    case Action::openVazozerSettings:
        if (handlers_.openWindow) handlers_.openWindow(vazozerInspectorWindowID);
        break;
    case Action::openDiagnostics:
        if (handlers_.openWindow) handlers_.openWindow(understandingInspectorWindowID);
        break;
    case Action::openMainWindow:
        if (handlers_.openWindow) handlers_.openWindow(memoryInspectorWindowID);
        break;
    case Action::allowAccessibility:
        if (handlers_.allowAccessibility) handlers_.allowAccessibility();
        break;
    case Action::pauseOrStart:
        if (handlers_.pauseOrStart) handlers_.pauseOrStart();
        break;
    case Action::quit:
        if (handlers_.quit) handlers_.quit();
        break;
    case Action::none:
    case Action::separator:
        break;
    }
}

QIcon vazozerMenuLabelIcon(bool isRunning) {
    constexpr int size = 64;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = Platform::UI::TarvoDesign::ink(Platform::UI::Appearance::light);
    Platform::UI::TarvoLogo::draw(painter, QRectF(0, 0, size, size), /*monochrome=*/true, ink);
    if (!isRunning) {
        const QRectF badge(size * 0.52, size * 0.52, size * 0.48, size * 0.48);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(badge);
        painter.setBrush(ink);
        const double barWidth = badge.width() * 0.16;
        const double barHeight = badge.height() * 0.5;
        const double top = badge.center().y() - barHeight / 2;
        painter.drawRect(QRectF(badge.center().x() - barWidth * 1.5, top, barWidth, barHeight));
        painter.drawRect(QRectF(badge.center().x() + barWidth * 0.5, top, barWidth, barHeight));
    }
    painter.end();
    return QIcon(pixmap);
}

} // namespace TarvoVuvoApp::UI
