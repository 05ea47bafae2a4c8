#pragma once

#include <QColor>
#include <QPushButton>

class QPainter;
class QPalette;

namespace Platform::UI {

// The round button: a circle of 34 points (prominent) or 32, its label in ink, or in the dark
// prominent colour on glacier.
struct TarvoCircleButtonStyle {
    static constexpr int prominentDiameter = 34;
    static constexpr int regularDiameter = 32;
    static constexpr int fontPixelSize = 14;
    static constexpr double borderWidth = 0.5;

    bool prominent = false;
    bool isEnabled = true;

    int diameter() const { return prominent ? prominentDiameter : regularDiameter; }
    QColor foreground(const QPalette& palette) const;
    QColor background(const QPalette& palette) const;
    double opacity(bool pressed) const;

    // Draws the circle and the label centred in a square of diameter() at the centre of `bounds`;
    // the border is stroked centred on the outline.
    void paint(QPainter& painter, const QRectF& bounds, const QPalette& palette, bool pressed,
               const QString& label) const;
};

// A push button drawn with TarvoCircleButtonStyle, at its fixed square size.
class TarvoCircleButton : public QPushButton {
    Q_OBJECT

public:
    explicit TarvoCircleButton(const QString& text, bool prominent = false, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool prominent_;
};

} // namespace Platform::UI
