#include "Platform/UI/TarvoCircleButtonStyle.hpp"

#include <QPainter>
#include <QPalette>

#include "Platform/UI/TarvoDesign.hpp"

namespace Platform::UI {

QColor TarvoCircleButtonStyle::foreground(const QPalette& palette) const {
    return prominent ? TarvoDesign::prominentForeground() : TarvoDesign::ink(appearanceOf(palette));
}

QColor TarvoCircleButtonStyle::background(const QPalette& palette) const {
    return prominent ? TarvoDesign::glacier() : TarvoDesign::surface(palette);
}

double TarvoCircleButtonStyle::opacity(bool pressed) const {
    if (!isEnabled) return 0.4;
    return pressed ? 0.7 : 1.0;
}

void TarvoCircleButtonStyle::paint(QPainter& painter, const QRectF& bounds, const QPalette& palette, bool pressed,
                                   const QString& label) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity(pressed));
    const double side = diameter();
    const QRectF square(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side);
    painter.setPen(QPen(TarvoDesign::hairline(palette), borderWidth));
    painter.setBrush(background(palette));
    painter.drawEllipse(square);
    QFont font = painter.font();
    font.setPixelSize(fontPixelSize);
    painter.setFont(font);
    painter.setPen(foreground(palette));
    painter.drawText(square, Qt::AlignCenter, label);
    painter.restore();
}

TarvoCircleButton::TarvoCircleButton(const QString& text, bool prominent, QWidget* parent)
    : QPushButton(text, parent), prominent_(prominent) {
    setCursor(Qt::PointingHandCursor);
    const int side = TarvoCircleButtonStyle{.prominent = prominent}.diameter();
    setFixedSize(side, side);
}

QSize TarvoCircleButton::sizeHint() const {
    const int side = TarvoCircleButtonStyle{.prominent = prominent_}.diameter();
    return {side, side};
}

void TarvoCircleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const TarvoCircleButtonStyle style{.prominent = prominent_, .isEnabled = isEnabled()};
    style.paint(painter, QRectF(rect()), palette(), isDown(), text());
}

} // namespace Platform::UI
