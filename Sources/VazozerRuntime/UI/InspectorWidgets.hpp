#pragma once

#include <QColor>
#include <QFrame>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

#include <array>
#include <cstddef>
#include <functional>
#include <utility>


class QToolButton;
class QVBoxLayout;

namespace VazozerRuntime::UI {

// A frame drawn as a rounded rectangle with a fill and an optional one-point outline. The fill and
// outline are functions of the palette so that they follow it.
class RoundedCard : public QFrame {
    Q_OBJECT

public:
    enum class Fill { background, quaternary, orange };

    RoundedCard(Fill fill, double fillOpacity, double radius, bool outlined, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fill fill_;
    double fillOpacity_;
    double radius_;
    bool outlined_;
};

// A title that shows or hides its content when clicked; collapsed when built.
class Disclosure : public QWidget {
    Q_OBJECT

public:
    Disclosure(const QString& title, const QFont& titleFont, const QColor& titleColor, QWidget* parent = nullptr);

    // The content is built on the first expansion (most disclosures are never opened); `spacing`
    // points separate the title from it.
    void setContent(std::function<QWidget*(QWidget* parent)> factory, int spacing);
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QString title() const;
    QToolButton* header() const { return header_; }

signals:
    void expandedChanged(bool expanded);

private:
    QToolButton* header_;
    QVBoxLayout* layout_;
    std::function<QWidget*(QWidget* parent)> factory_;
    QWidget* content_ = nullptr;
    bool expanded_ = false;
};

// Plain text on at most `maxLines` lines, the last one cut with an ellipsis when the text is longer.
class ElidedLabel : public QWidget {
    Q_OBJECT

public:
    ElidedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

    QString text() const { return text_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The lines that fit `width`, the last one elided when text is left over.
    QStringList visibleLines(int width) const;

    QString text_;
    int maxLines_;
};

// Selectable plain text that wraps at word boundaries, or anywhere when a word is wider than the
// line (long URLs, paths, terminal lines), and always takes the height of all its lines.
class WrappingText : public QTextEdit {
    Q_OBJECT

public:
    WrappingText(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int laidOutWidth_ = -1;
    // The last answers of heightForWidth: a layout pass asks for a few widths, many times over.
    mutable std::array<std::pair<int, int>, 4> measured_{{{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};
    mutable std::size_t nextMeasure_ = 0;
};

} // namespace VazozerRuntime::UI
