#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

#include <string>
#include <string_view>

#include "VazozerRuntime/VazozerInspectorModel.hpp"

class QFrame;
class QLabel;
class QLayout;
class QPalette;
class QWidget;

namespace VazozerRuntime::UI {

// The named text styles of the capture views, in pixels.
enum class TextStyle { largeTitle, title2, title3, headline, body, callout, caption, caption2 };

QFont textFont(TextStyle style, QFont::Weight weight = QFont::Normal, bool monospaced = false);

QColor color(InspectorTint tint, const QPalette& palette);
// The quaternary fill at `opacity`: the faint background of cards.
QColor quaternaryFill(const QPalette& palette, double opacity);
QColor quaternaryStroke(const QPalette& palette);

// The icon of a symbol name, drawn in `tint` at `pixelSize` (an unknown name draws a small dot).
QPixmap symbol(std::string_view name, const QColor& tint, int pixelSize);

inline QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

struct LabelOptions {
    TextStyle style = TextStyle::body;
    InspectorTint tint = InspectorTint::primary;
    QFont::Weight weight = QFont::Normal;
    bool wrap = false;
    bool selectable = false;
    bool monospaced = false;
};

// A plain-text label (captured texts are never read as markup).
QLabel* textLabel(const QString& text, const LabelOptions& options, QWidget* parent = nullptr);

// Selectable text that wraps anywhere a line must break and never widens its container.
QWidget* selectableText(const QString& text, const LabelOptions& options, QWidget* parent = nullptr);

// A symbol before a text, the symbol drawn in the text's colour.
QWidget* iconLabel(std::string_view symbolName, const QString& text, const LabelOptions& options,
                   QWidget* parent = nullptr);
inline QWidget* iconLabel(const InspectorLabel& label, LabelOptions options, QWidget* parent = nullptr) {
    options.tint = label.tint;
    return iconLabel(label.symbol, qt(label.text), options, parent);
}

// A faint horizontal rule between sections.
QFrame* divider(QWidget* parent);

// Empties `layout`; its widgets are hidden at once and deleted from the event loop.
void clearLayout(QLayout* layout);

} // namespace VazozerRuntime::UI
