#include "TarvoVuvoApp/UI/Workspace/WorkspaceSymbols.hpp"

#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <unordered_map>

#include "VazozerRuntime/UI/InspectorStyle.hpp"

namespace TarvoVuvoApp::UI {

namespace {

// Each drawing works in a 24-point square with a 1.8-point stroke in the tint.
using Drawing = std::function<void(QPainter&, const QColor&)>;

void bubble(QPainter& p, const QRectF& box, bool tailLeft) {
    QPainterPath path;
    path.addRoundedRect(box, 4, 4);
    const double x = tailLeft ? box.left() + 4 : box.right() - 4;
    QPainterPath tail;
    tail.moveTo(x, box.bottom() - 1);
    tail.lineTo(tailLeft ? x - 2 : x + 2, box.bottom() + 3.5);
    tail.lineTo(tailLeft ? x + 3 : x - 3, box.bottom() - 1);
    p.drawPath(path.united(tail));
}

void person(QPainter& p, const QPointF& centre, double scale) {
    p.drawEllipse(QPointF(centre.x(), centre.y() - 4 * scale), 3.2 * scale, 3.2 * scale);
    p.drawArc(QRectF(centre.x() - 6 * scale, centre.y() + 1 * scale, 12 * scale, 10 * scale), 0, 180 * 16);
}

const std::unordered_map<std::string_view, Drawing>& drawings() {
    static const std::unordered_map<std::string_view, Drawing> table{
        {"house",
         [](QPainter& p, const QColor&) {
             QPainterPath roof;
             roof.moveTo(3.5, 11.5);
             roof.lineTo(12, 4);
             roof.lineTo(20.5, 11.5);
             p.drawPath(roof);
             p.drawRect(QRectF(6, 10, 12, 10));
             p.drawRect(QRectF(10.5, 14, 3, 6));
         }},
        {"doc.text",
         [](QPainter& p, const QColor&) {
             p.drawRoundedRect(QRectF(5.5, 3, 13, 18), 2, 2);
             for (const double y : {8.0, 12.0, 16.0}) p.drawLine(QPointF(8.5, y), QPointF(15.5, y));
         }},
        {"bubble.left", [](QPainter& p, const QColor&) { bubble(p, QRectF(3, 4, 18, 13), true); }},
        {"bubble.left.and.bubble.right",
         [](QPainter& p, const QColor&) {
             bubble(p, QRectF(2.5, 3, 13, 10), true);
             bubble(p, QRectF(8.5, 10, 13, 9), false);
         }},
        {"bubble.left.and.text.bubble.right",
         [](QPainter& p, const QColor&) {
             bubble(p, QRectF(2.5, 3, 13, 10), true);
             bubble(p, QRectF(8.5, 10, 13, 9), false);
             p.drawLine(QPointF(11.5, 14.5), QPointF(18.5, 14.5));
         }},
        {"person.crop.circle",
         [](QPainter& p, const QColor&) {
             p.drawEllipse(QPointF(12, 12), 9, 9);
             person(p, QPointF(12, 12.5), 0.8);
         }},
        {"person.crop.circle.badge.plus",
         [](QPainter& p, const QColor&) {
             p.drawEllipse(QPointF(11, 12), 8, 8);
             person(p, QPointF(11, 12.5), 0.7);
             p.drawLine(QPointF(19, 3), QPointF(19, 9));
             p.drawLine(QPointF(16, 6), QPointF(22, 6));
         }},
        {"person.2",
         [](QPainter& p, const QColor&) {
             person(p, QPointF(9, 11), 1);
             person(p, QPointF(16.5, 10), 0.8);
         }},
        {"waveform",
         [](QPainter& p, const QColor&) {
             const double heights[] = {4, 10, 16, 8, 13, 6, 3};
             for (int index = 0; index < 7; ++index) {
                 const double x = 3 + index * 3;
                 p.drawLine(QPointF(x, 12 - heights[index] / 2), QPointF(x, 12 + heights[index] / 2));
             }
         }},
        {"clock.arrow.circlepath",
         [](QPainter& p, const QColor&) {
             p.drawArc(QRectF(3.5, 3.5, 17, 17), 200 * 16, 290 * 16);
             QPainterPath arrow;
             arrow.moveTo(2, 9.5);
             arrow.lineTo(4.5, 13);
             arrow.lineTo(7.5, 10);
             p.drawPath(arrow);
             p.drawLine(QPointF(12, 7.5), QPointF(12, 12));
             p.drawLine(QPointF(12, 12), QPointF(15, 14));
         }},
        {"questionmark.circle",
         [](QPainter& p, const QColor&) {
             p.drawEllipse(QPointF(12, 12), 9, 9);
             p.drawArc(QRectF(9, 6.5, 6, 6), -60 * 16, 240 * 16);
             p.drawLine(QPointF(12.5, 12.2), QPointF(12, 14));
             p.drawPoint(QPointF(12, 17));
         }},
        {"slider.horizontal.3",
         [](QPainter& p, const QColor& c) {
             for (const double y : {6.0, 12.0, 18.0}) p.drawLine(QPointF(3, y), QPointF(21, y));
             p.setBrush(c);
             p.drawEllipse(QPointF(8, 6), 2, 2);
             p.drawEllipse(QPointF(16, 12), 2, 2);
             p.drawEllipse(QPointF(10, 18), 2, 2);
         }},
        {"circle.fill",
         [](QPainter& p, const QColor& c) {
             p.setBrush(c);
             p.drawEllipse(QPointF(12, 12), 6, 6);
         }},
        {"pause.circle",
         [](QPainter& p, const QColor&) {
             p.drawEllipse(QPointF(12, 12), 9, 9);
             p.drawLine(QPointF(10, 8.5), QPointF(10, 15.5));
             p.drawLine(QPointF(14, 8.5), QPointF(14, 15.5));
         }},
        {"hammer",
         [](QPainter& p, const QColor&) {
             p.drawLine(QPointF(6, 20), QPointF(14, 10));
             p.drawRoundedRect(QRectF(10, 4, 10, 5), 1, 1);
         }},
    };
    return table;
}

} // namespace

QPixmap workspaceSymbol(std::string_view name, const QColor& tint, int pixelSize) {
    const auto found = drawings().find(name);
    if (found == drawings().end()) return VazozerRuntime::UI::symbol(name, tint, pixelSize);
    constexpr qreal scale = 2; // sharp on high-density screens
    QPixmap pixmap(static_cast<int>(pixelSize * scale), static_cast<int>(pixelSize * scale));
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixelSize / 24.0, pixelSize / 24.0);
    QPen pen(tint, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    found->second(painter, tint);
    return pixmap;
}

QPixmap clockSymbol(const QColor& tint, int size) {
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(tint, size / 10.0);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF face(size * 0.1, size * 0.1, size * 0.8, size * 0.8);
    painter.drawEllipse(face);
    const QPointF centre = face.center();
    painter.drawLine(centre, QPointF(centre.x(), face.top() + size * 0.2));
    painter.drawLine(centre, QPointF(centre.x() + size * 0.2, centre.y()));
    return pixmap;
}

} // namespace TarvoVuvoApp::UI
