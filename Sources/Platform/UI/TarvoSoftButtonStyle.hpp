#pragma once

#include <QColor>
#include <QPushButton>

class QPainter;
class QPalette;

namespace Platform::UI {

// The soft button: a rounded, lightly outlined shape, filled with glacier when prominent.
struct TarvoSoftButtonStyle {
    static constexpr int horizontalPadding = 13;
    static constexpr int verticalPadding = 8;
    static constexpr double cornerRadius = 7;
    static constexpr double borderWidth = 0.5;

    bool prominent = false;
    bool isEnabled = true;

    QColor foreground(const QPalette& palette) const;
    QColor background(const QPalette& palette) const;
    // Disabled buttons stay dimmed while pressed.
    double opacity(bool pressed) const;

    // Draws the shape and the label centred in `bounds`; the border is stroked inside the shape.
    void paint(QPainter& painter, const QRectF& bounds, const QPalette& palette, bool pressed,
               const QString& label) const;
};

// A push button drawn with TarvoSoftButtonStyle; the whole padded shape takes clicks.
class TarvoSoftButton : public QPushButton {
    Q_OBJECT

public:
    explicit TarvoSoftButton(const QString& text, bool prominent = false, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool prominent_;
};

} // namespace Platform::UI
