#pragma once

#include <QWidget>

namespace Platform::UI {

// The product mark in a square of `size` points: in its own colours, or as a one-colour template
// that takes the widget's foreground colour. Accessible as "Tarvo".
class TarvoLogo : public QWidget {
    Q_OBJECT

public:
    TarvoLogo(int size, bool monochrome, QWidget* parent = nullptr);

    // The mark drawn into `bounds`, scaled to fit and centred; `foreground` colours the template.
    static void draw(QPainter& painter, const QRectF& bounds, bool monochrome, const QColor& foreground);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool monochrome_;
};

} // namespace Platform::UI
