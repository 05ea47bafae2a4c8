#include "TarvoVuvoApp/UI/TarvoInlineStatus.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "Platform/UI/TarvoDesign.hpp"
#include "TarvoVuvoApp/UI/Workspace/WorkspaceSymbols.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"

namespace TarvoVuvoApp::UI {

namespace Style = VazozerRuntime::UI;

TarvoInlineStatus::TarvoInlineStatus(std::string message, std::function<void()> openSources, std::string language,
                                     QWidget* parent)
    : QWidget(parent), content_(TarvoInlineStatusContent::make(message, static_cast<bool>(openSources), language)),
      openSources_(std::move(openSources)) {
    setObjectName(Style::qt(TarvoInlineStatusContent::accessibilityIdentifier));
    setAccessibleName(Style::qt(TarvoInlineStatusContent::accessibilityIdentifier));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);

    auto* icon = new QLabel(this);
    const QColor secondary = Style::color(VazozerRuntime::InspectorTint::secondary, palette());
    icon->setPixmap(content_.kind == TarvoInlineStatusContent::Kind::hourlyMemoryNotice
                        ? clockSymbol(secondary, 16)
                        : Style::symbol(content_.symbol, secondary, 16));
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    title_ = Style::textLabel(Style::qt(content_.title), {.style = Style::TextStyle::callout, .weight = QFont::Medium}, this);
    column->addWidget(title_);
    body_ = Style::textLabel(Style::qt(content_.body),
                             {.style = Style::TextStyle::caption, .tint = VazozerRuntime::InspectorTint::secondary, .wrap = true},
                             this);
    column->addWidget(body_);
    if (content_.showsSourcesButton) {
        sources_ = new QPushButton(Style::qt(content_.sourcesLabel), this);
        sources_->setFlat(true);
        sources_->setFont(Style::textFont(Style::TextStyle::caption));
        sources_->setCursor(Qt::PointingHandCursor);
        connect(sources_, &QPushButton::clicked, this, [this] { openSources_(); });
        column->addWidget(sources_, 0, Qt::AlignLeft);
    }
    row->addLayout(column, 1);
}

TarvoInlineStatus::~TarvoInlineStatus() = default;

void TarvoInlineStatus::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Platform::UI::TarvoDesign::sidebar(Platform::UI::appearanceOf(palette()));
    fill.setAlphaF(fill.alphaF() * 0.45);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(card, fill);
}

} // namespace TarvoVuvoApp::UI
