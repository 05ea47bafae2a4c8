#include "Platform/UI/TarvoAgentPortrait.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "Platform/UI/TarvoDesign.hpp"

namespace Platform::UI {

namespace {

constexpr double designWidth = 100;
constexpr double designHeight = 110;

struct Portrait {
    QPainterPath backdrop;
    QPainterPath figure; // head and shoulders
    QPainterPath eyes;
};

const Portrait& portrait() {
    static const Portrait shared = [] {
        Portrait built;
        built.backdrop.addRoundedRect(QRectF(0, 0, designWidth, designHeight), 22, 22);
        built.figure.addEllipse(QPointF(50, 44), 20, 21);
        QPainterPath shoulders;
        shoulders.moveTo(14, designHeight);
        shoulders.cubicTo(14, 80, 30, 70, 50, 70);
        shoulders.cubicTo(70, 70, 86, 80, 86, designHeight);
        shoulders.closeSubpath();
        built.figure.addPath(shoulders);
        built.figure.setFillRule(Qt::WindingFill);
        built.eyes.addEllipse(QPointF(43, 44), 2.6, 3.2);
        built.eyes.addEllipse(QPointF(57, 44), 2.6, 3.2);
        return built;
    }();
    return shared;
}

} // namespace

TarvoAgentPortrait::TarvoAgentPortrait(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, static_cast<int>(std::lround(1.1 * size)));
    setAccessibleName(QStringLiteral("Tarvo"));
}

void TarvoAgentPortrait::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = std::min(width() / designWidth, height() / designHeight);
    painter.translate((width() - designWidth * scale) / 2, (height() - designHeight * scale) / 2);
    painter.scale(scale, scale);
    painter.setClipPath(portrait().backdrop);
    painter.fillPath(portrait().backdrop, TarvoDesign::glacier());
    painter.fillPath(portrait().figure, TarvoDesign::ink(Appearance::light));
    painter.fillPath(portrait().eyes, TarvoDesign::glacier());
}

} // namespace Platform::UI
