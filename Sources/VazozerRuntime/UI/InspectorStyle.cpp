#include "VazozerRuntime/UI/InspectorStyle.hpp"

#include "VazozerRuntime/UI/InspectorWidgets.hpp"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <functional>
#include <initializer_list>
#include <unordered_map>

namespace VazozerRuntime::UI {

namespace {

int pixelSize(TextStyle style) {
    switch (style) {
    case TextStyle::largeTitle:
        return 26;
    case TextStyle::title2:
        return 18;
    case TextStyle::title3:
        return 15;
    case TextStyle::headline:
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::caption:
        return 11;
    case TextStyle::caption2:
        return 10;
    }
    return 13;
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Each symbol is drawn on a 24-unit square with a pen of the tint colour.
using Drawing = std::function<void(QPainter&, const QColor&)>;

QPen strokePen(const QColor& tint, double width = 1.8) {
    QPen pen(tint, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Strokes the closed outline through `points`, unfilled.
void closedOutline(QPainter& painter, const QColor& tint, std::initializer_list<QPointF> points) {
    painter.setPen(strokePen(tint));
    painter.setBrush(Qt::NoBrush);
    QPainterPath outline;
    outline.addPolygon(QPolygonF(QList<QPointF>(points)));
    outline.closeSubpath();
    painter.drawPath(outline);
}

void ring(QPainter& painter, const QColor& tint) {
    painter.setPen(strokePen(tint));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(12, 12), 10, 10);
}

void centredText(QPainter& painter, const QColor& tint, const QString& text, double size, bool bold = true) {
    QFont glyphFont = painter.font();
    glyphFont.setPixelSize(static_cast<int>(size));
    glyphFont.setBold(bold);
    painter.setFont(glyphFont);
    painter.setPen(tint);
    painter.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, text);
}

void exclamation(QPainter& painter, const QColor& tint, double top, double bottom) {
    painter.setPen(strokePen(tint, 2));
    painter.drawLine(QPointF(12, top), QPointF(12, bottom));
    painter.drawPoint(QPointF(12, bottom + 3.2));
}

void textLines(QPainter& painter, const QColor& tint, double left, double top, const std::vector<double>& widths) {
    painter.setPen(strokePen(tint, 1.8));
    double y = top;
    for (const double width : widths) {
        painter.drawLine(QPointF(left, y), QPointF(left + width, y));
        y += 4.5;
    }
}

void drive(QPainter& painter, const QColor& tint) {
    painter.setPen(strokePen(tint));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(3, 8, 18, 9), 2.5, 2.5);
    painter.drawPoint(QPointF(17, 12.5));
}

const std::unordered_map<std::string_view, Drawing>& drawings() {
    static const std::unordered_map<std::string_view, Drawing> table{
        {"checkmark.circle",
         [](QPainter& p, const QColor& c) {
             ring(p, c);
             QPainterPath check;
             check.moveTo(7.5, 12.5);
             check.lineTo(10.8, 15.6);
             check.lineTo(16.5, 8.8);
             p.drawPath(check);
         }},
        {"equal.circle",
         [](QPainter& p, const QColor& c) {
             ring(p, c);
             p.drawLine(QPointF(8, 10), QPointF(16, 10));
             p.drawLine(QPointF(8, 14), QPointF(16, 14));
         }},
        {"circle.slash",
         [](QPainter& p, const QColor& c) {
             ring(p, c);
             p.drawLine(QPointF(5, 19), QPointF(19, 5));
         }},
        {"info.circle",
         [](QPainter& p, const QColor& c) {
             ring(p, c);
             p.setPen(strokePen(c, 2));
             p.drawLine(QPointF(12, 11), QPointF(12, 17));
             p.drawPoint(QPointF(12, 7.5));
         }},
        {"lock.circle",
         [](QPainter& p, const QColor& c) {
             ring(p, c);
             p.setBrush(c);
             p.drawRoundedRect(QRectF(8.5, 11, 7, 6), 1, 1);
             p.setBrush(Qt::NoBrush);
             p.drawArc(QRectF(9.5, 7, 5, 7), 0, 180 * 16);
         }},
        {"stop.circle",
         [](QPainter& p, const QColor& c) {
             ring(p, c);
             p.setBrush(c);
             p.drawRect(QRectF(9, 9, 6, 6));
         }},
        {"1.circle", [](QPainter& p, const QColor& c) { ring(p, c); centredText(p, c, "1", 12); }},
        {"2.circle", [](QPainter& p, const QColor& c) { ring(p, c); centredText(p, c, "2", 12); }},
        {"3.circle", [](QPainter& p, const QColor& c) { ring(p, c); centredText(p, c, "3", 12); }},
        {"exclamationmark.arrow.circlepath",
         [](QPainter& p, const QColor& c) {
             p.setPen(strokePen(c));
             p.drawArc(QRectF(2, 2, 20, 20), 60 * 16, 300 * 16);
             p.drawLine(QPointF(17, 3.2), QPointF(17.2, 7.6));
             p.drawLine(QPointF(17.2, 7.6), QPointF(12.8, 7.2));
             exclamation(p, c, 8, 13.5);
         }},
        {"exclamationmark.triangle",
         [](QPainter& p, const QColor& c) {
             closedOutline(p, c, {{12, 2.5}, {22, 20.5}, {2, 20.5}});
             exclamation(p, c, 8.5, 14);
         }},
        {"hand.raised",
         [](QPainter& p, const QColor& c) {
             p.setPen(strokePen(c));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(6, 11, 12, 11), 4, 4);
             for (int finger = 0; finger < 4; ++finger) {
                 const double x = 7.5 + finger * 3;
                 p.drawLine(QPointF(x, 12), QPointF(x, finger == 0 || finger == 3 ? 5 : 3));
             }
         }},
        {"pause.fill",
         [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawRoundedRect(QRectF(6, 4, 4, 16), 1, 1);
             p.drawRoundedRect(QRectF(14, 4, 4, 16), 1, 1);
         }},
        {"play.fill",
         [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             QPainterPath triangle;
             triangle.moveTo(7, 4);
             triangle.lineTo(19, 12);
             triangle.lineTo(7, 20);
             triangle.closeSubpath();
             p.drawPath(triangle);
         }},
        {"text.magnifyingglass",
         [](QPainter& p, const QColor& c) {
             textLines(p, c, 3, 5, {12, 8, 5});
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(15, 15), 4.5, 4.5);
             p.drawLine(QPointF(18.3, 18.3), QPointF(21.5, 21.5));
         }},
        {"text.viewfinder",
         [](QPainter& p, const QColor& c) {
             p.setPen(strokePen(c, 1.5));
             p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(3, 3), QPointF(8, 3)}));
             p.drawPolyline(QPolygonF({QPointF(16, 3), QPointF(21, 3), QPointF(21, 8)}));
             p.drawPolyline(QPolygonF({QPointF(3, 16), QPointF(3, 21), QPointF(8, 21)}));
             p.drawPolyline(QPolygonF({QPointF(16, 21), QPointF(21, 21), QPointF(21, 16)}));
             textLines(p, c, 7, 8.5, {10, 10, 6});
         }},
        {"text.alignleft", [](QPainter& p, const QColor& c) { textLines(p, c, 3, 5, {18, 12, 18, 9}); }},
        {"externaldrive", [](QPainter& p, const QColor& c) { drive(p, c); }},
        {"internaldrive",
         [](QPainter& p, const QColor& c) {
             drive(p, c);
             p.drawLine(QPointF(6, 12.5), QPointF(12, 12.5));
         }},
        {"folder",
         [](QPainter& p, const QColor& c) {
             closedOutline(p, c, {{3, 19}, {3, 6}, {9, 6}, {11, 8.5}, {21, 8.5}, {21, 19}});
         }},
        {"trash",
         [](QPainter& p, const QColor& c) {
             p.setPen(strokePen(c));
             p.setBrush(Qt::NoBrush);
             p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
             p.drawLine(QPointF(9.5, 6.5), QPointF(10, 3.5));
             p.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
             p.drawLine(QPointF(14, 3.5), QPointF(14.5, 6.5));
             QPainterPath bin;
             bin.moveTo(6, 6.5);
             bin.lineTo(7.2, 21);
             bin.lineTo(16.8, 21);
             bin.lineTo(18, 6.5);
             p.drawPath(bin);
         }},
        {"checkmark.shield",
         [](QPainter& p, const QColor& c) {
             p.setPen(strokePen(c));
             p.setBrush(Qt::NoBrush);
             QPainterPath shield;
             shield.moveTo(12, 2.5);
             shield.lineTo(20, 5.5);
             shield.cubicTo(20, 14, 17, 19, 12, 21.5);
             shield.cubicTo(7, 19, 4, 14, 4, 5.5);
             shield.closeSubpath();
             p.drawPath(shield);
             QPainterPath check;
             check.moveTo(8.5, 12);
             check.lineTo(11, 14.5);
             check.lineTo(15.5, 9);
             p.drawPath(check);
         }},
        {"accessibility",
         [](QPainter& p, const QColor& c) {
             ring(p, c);
             p.setBrush(c);
             p.drawEllipse(QPointF(12, 7.2), 1.4, 1.4);
             p.setBrush(Qt::NoBrush);
             p.drawLine(QPointF(7, 10), QPointF(17, 10));
             p.drawLine(QPointF(12, 10), QPointF(12, 14));
             p.drawLine(QPointF(12, 14), QPointF(9.5, 18));
             p.drawLine(QPointF(12, 14), QPointF(14.5, 18));
         }},
        {"app.connected.to.app.below.fill",
         [](QPainter& p, const QColor& c) {
             p.setPen(strokePen(c));
             p.drawLine(QPointF(8, 10), QPointF(8, 15));
             p.drawLine(QPointF(8, 15), QPointF(14, 15));
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawRoundedRect(QRectF(3, 2, 10, 9), 2.5, 2.5);
             p.drawRoundedRect(QRectF(12, 12, 10, 9), 2.5, 2.5);
         }},
        {"pencil.line",
         [](QPainter& p, const QColor& c) {
             closedOutline(p, c, {{5, 16}, {15.5, 5.5}, {18.5, 8.5}, {8, 19}, {4.5, 19.5}});
             p.drawLine(QPointF(12, 21.5), QPointF(21, 21.5));
         }},
        {"tag",
         [](QPainter& p, const QColor& c) {
             closedOutline(p, c, {{3, 3}, {12, 3}, {21, 12}, {12, 21}, {3, 12}});
             p.drawEllipse(QPointF(7.8, 7.8), 1.5, 1.5);
         }},
    };
    return table;
}

} // namespace

QFont textFont(TextStyle style, QFont::Weight weight, bool monospaced) {
    QFont result = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    result.setPixelSize(pixelSize(style));
    if (style == TextStyle::headline && weight == QFont::Normal) weight = QFont::DemiBold;
    result.setWeight(weight);
    return result;
}

QColor color(InspectorTint tint, const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    switch (tint) {
    case InspectorTint::primary:
        return text;
    case InspectorTint::secondary:
        return withAlpha(text, 0.55);
    case InspectorTint::tertiary:
        return withAlpha(text, 0.35);
    case InspectorTint::green:
        return QColor(40, 170, 70);
    case InspectorTint::orange:
        return QColor(230, 125, 0);
    case InspectorTint::red:
        return QColor(215, 45, 40);
    case InspectorTint::accent:
        return palette.color(QPalette::Highlight);
    }
    return text;
}

QColor quaternaryFill(const QPalette& palette, double opacity) {
    return withAlpha(palette.color(QPalette::WindowText), 0.10 * opacity);
}

QColor quaternaryStroke(const QPalette& palette) { return withAlpha(palette.color(QPalette::WindowText), 0.12); }

QPixmap symbol(std::string_view name, const QColor& tint, int pixelSize) {
    constexpr qreal scale = 2; // drawn at twice the size so that a grab on a high-density screen stays sharp
    QPixmap pixmap(static_cast<int>(pixelSize * scale), static_cast<int>(pixelSize * scale));
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixelSize / 24.0, pixelSize / 24.0);
    const auto found = drawings().find(name);
    if (found != drawings().end()) {
        found->second(painter, tint);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawEllipse(QPointF(12, 12), 3, 3);
    }
    return pixmap;
}

QLabel* textLabel(const QString& text, const LabelOptions& options, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(textFont(options.style, options.weight, options.monospaced));
    label->setWordWrap(options.wrap);
    if (options.selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setCursor(Qt::IBeamCursor);
    }
    if (options.tint != InspectorTint::primary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color(options.tint, palette));
        label->setPalette(palette);
    }
    return label;
}

QWidget* selectableText(const QString& text, const LabelOptions& options, QWidget* parent) {
    const QPalette palette = parent ? parent->palette() : QPalette();
    return new WrappingText(text, textFont(options.style, options.weight, options.monospaced),
                            color(options.tint, palette), parent);
}

QWidget* iconLabel(std::string_view symbolName, const QString& text, const LabelOptions& options, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* label = textLabel(text, options, row);
    const int size = QFontMetrics(label->font()).height();
    auto* icon = new QLabel(row);
    icon->setPixmap(symbol(symbolName, label->palette().color(QPalette::WindowText), size));
    icon->setFixedSize(size, size);
    icon->setAccessibleName(qt(symbolName));
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return row;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 70);"));
    return line;
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deferred: the widget may be the button whose click caused this redraw.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        if (QLayout* child = item->layout()) clearLayout(child);
        delete item;
    }
}

} // namespace VazozerRuntime::UI
