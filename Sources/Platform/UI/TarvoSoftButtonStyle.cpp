#include "Platform/UI/TarvoSoftButtonStyle.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include "Platform/UI/TarvoDesign.hpp"

namespace Platform::UI {

QColor TarvoSoftButtonStyle::foreground(const QPalette& palette) const {
    return prominent ? TarvoDesign::prominentForeground() : palette.color(QPalette::WindowText);
}

QColor TarvoSoftButtonStyle::background(const QPalette& palette) const {
    return prominent ? TarvoDesign::glacier() : TarvoDesign::surface(palette);
}

double TarvoSoftButtonStyle::opacity(bool pressed) const {
    if (!isEnabled) return 0.45;
    return pressed ? 0.7 : 1.0;
}

void TarvoSoftButtonStyle::paint(QPainter& painter, const QRectF& bounds, const QPalette& palette, bool pressed,
                                 const QString& label) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity(pressed));
    QPainterPath shape;
    shape.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.fillPath(shape, background(palette));
    const double inset = borderWidth / 2;
    QPainterPath border;
    border.addRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), cornerRadius - inset, cornerRadius - inset);
    painter.strokePath(border, QPen(TarvoDesign::hairline(palette), borderWidth));
    painter.setPen(foreground(palette));
    painter.drawText(bounds, Qt::AlignCenter, label);
    painter.restore();
}

TarvoSoftButton::TarvoSoftButton(const QString& text, bool prominent, QWidget* parent)
    : QPushButton(text, parent), prominent_(prominent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

QSize TarvoSoftButton::sizeHint() const {
    const QSize label = fontMetrics().size(Qt::TextSingleLine, text());
    return {label.width() + 2 * TarvoSoftButtonStyle::horizontalPadding,
            label.height() + 2 * TarvoSoftButtonStyle::verticalPadding};
}

void TarvoSoftButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    const TarvoSoftButtonStyle style{.prominent = prominent_, .isEnabled = isEnabled()};
    style.paint(painter, QRectF(rect()), palette(), isDown(), text());
}

} // namespace Platform::UI
