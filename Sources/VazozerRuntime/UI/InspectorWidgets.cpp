#include "VazozerRuntime/UI/InspectorWidgets.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

#include "VazozerRuntime/UI/InspectorStyle.hpp"

namespace VazozerRuntime::UI {

RoundedCard::RoundedCard(Fill fill, double fillOpacity, double radius, bool outlined, QWidget* parent)
    : QFrame(parent), fill_(fill), fillOpacity_(fillOpacity), radius_(radius), outlined_(outlined) {}

void RoundedCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, radius_, radius_);
    QColor fill;
    switch (fill_) {
    case Fill::background:
        fill = palette().color(QPalette::Base);
        break;
    case Fill::quaternary:
        fill = quaternaryFill(palette(), fillOpacity_);
        break;
    case Fill::orange:
        fill = color(InspectorTint::orange, palette());
        fill.setAlphaF(static_cast<float>(fillOpacity_));
        break;
    }
    painter.fillPath(shape, fill);
    if (outlined_) painter.strokePath(shape, QPen(quaternaryStroke(palette()), 1));
}

Disclosure::Disclosure(const QString& title, const QFont& titleFont, const QColor& titleColor, QWidget* parent)
    : QWidget(parent), header_(new QToolButton(this)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    header_->setText(title);
    header_->setFont(titleFont);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setArrowType(Qt::RightArrow);
    header_->setAutoRaise(true);
    QPalette palette = header_->palette();
    palette.setColor(QPalette::ButtonText, titleColor);
    header_->setPalette(palette);
    layout_->addWidget(header_, 0, Qt::AlignLeft);
    connect(header_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
}

void Disclosure::setContent(std::function<QWidget*(QWidget* parent)> factory, int spacing) {
    factory_ = std::move(factory);
    layout_->setSpacing(spacing);
    if (expanded_) setExpanded(true);
}

void Disclosure::setExpanded(bool expanded) {
    const bool changed = expanded != expanded_;
    expanded_ = expanded;
    header_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    if (expanded && !content_ && factory_) {
        content_ = factory_(this);
        layout_->addWidget(content_);
    }
    if (content_) content_->setVisible(expanded);
    if (changed) emit expandedChanged(expanded);
}

QString Disclosure::title() const { return header_->text(); }

ElidedLabel::ElidedLabel(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), text_(text), maxLines_(maxLines) {
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

QStringList ElidedLabel::visibleLines(int width) const {
    QStringList lines;
    if (width <= 0) return lines;
    const QFontMetrics metrics(font());
    QTextLayout layout(text_, font());
    QTextOption option;
    option.setWrapMode(maxLines_ == 1 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < maxLines_) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const bool isLast = lines.size() + 1 == maxLines_;
        const int start = line.textStart();
        if (isLast) {
            lines.append(metrics.elidedText(text_.mid(start).simplified(), Qt::ElideRight, width));
        } else {
            lines.append(text_.mid(start, line.textLength()).trimmed());
        }
    }
    layout.endLayout();
    return lines;
}

int ElidedLabel::heightForWidth(int width) const {
    const auto count = static_cast<int>(visibleLines(width).size());
    return std::max(1, count) * QFontMetrics(font()).lineSpacing();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_), metrics.lineSpacing()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).lineSpacing()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const int lineSpacing = QFontMetrics(font()).lineSpacing();
    int y = 0;
    for (const QString& line : visibleLines(width())) {
        painter.drawText(QRect(0, y, width(), lineSpacing), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineSpacing;
    }
}

WrappingText::WrappingText(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::NoFocus);
    setFont(font);
    document()->setDocumentMargin(0);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
    viewport()->setAutoFillBackground(false);
    setPlainText(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingText::heightForWidth(int width) const {
    for (const auto& [knownWidth, knownHeight] : measured_) {
        if (knownWidth == width) return knownHeight;
    }
    const std::unique_ptr<QTextDocument> probe(document()->clone());
    probe->setTextWidth(std::max(1, width));
    const int height = static_cast<int>(std::ceil(probe->size().height()));
    measured_[nextMeasure_++ % measured_.size()] = {width, height};
    return height;
}

QSize WrappingText::sizeHint() const {
    const int width = std::min(static_cast<int>(std::ceil(document()->idealWidth())) + 1, 600);
    return {width, heightForWidth(this->width() > 0 ? this->width() : width)};
}

QSize WrappingText::minimumSizeHint() const { return {40, QFontMetrics(font()).lineSpacing()}; }

void WrappingText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    if (laidOutWidth_ == width()) return;
    laidOutWidth_ = width();
    // The height depends on the width just given: ask the layout for it again.
    updateGeometry();
}

} // namespace VazozerRuntime::UI
