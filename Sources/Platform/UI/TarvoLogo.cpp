#include "Platform/UI/TarvoLogo.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "Platform/UI/TarvoDesign.hpp"

namespace Platform::UI {

namespace {

constexpr double designSide = 512;

// The shapes of the mark on a 512-unit square, built once per process.
struct Mark {
    QPainterPath tile;  // the rounded square
    QPainterPath ring;  // its outline, for the template
    QPainterPath glyph; // the T and the observation dot
};

const Mark& mark() {
    static const Mark shared = [] {
        Mark built;
        built.tile.addRoundedRect(QRectF(0, 0, designSide, designSide), 116, 116);
        QPainterPath inner;
        inner.addRoundedRect(QRectF(40, 40, designSide - 80, designSide - 80), 82, 82);
        built.ring = built.tile.subtracted(inner);
        built.glyph.addRoundedRect(QRectF(120, 132, 272, 64), 32, 32);
        built.glyph.addRoundedRect(QRectF(224, 160, 64, 228), 32, 32);
        built.glyph.addEllipse(QPointF(356, 356), 30, 30);
        built.glyph.setFillRule(Qt::WindingFill);
        return built;
    }();
    return shared;
}

} // namespace

TarvoLogo::TarvoLogo(int size, bool monochrome, QWidget* parent) : QWidget(parent), monochrome_(monochrome) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Tarvo"));
}

void TarvoLogo::draw(QPainter& painter, const QRectF& bounds, bool monochrome, const QColor& foreground) {
    const double side = std::min(bounds.width(), bounds.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(bounds.center().x() - side / 2, bounds.center().y() - side / 2);
    painter.scale(side / designSide, side / designSide);
    if (monochrome) {
        painter.fillPath(mark().ring, foreground);
        painter.fillPath(mark().glyph, foreground);
    } else {
        painter.fillPath(mark().tile, TarvoDesign::ink(Appearance::light));
        painter.fillPath(mark().glyph, TarvoDesign::glacier());
    }
    painter.restore();
}

void TarvoLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter, QRectF(rect()), monochrome_, palette().color(foregroundRole()));
}

} // namespace Platform::UI
