#include "Platform/UI/TarvoDesign.hpp"

#include <QPalette>

namespace Platform::UI {

Appearance appearanceOf(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128 ? Appearance::dark
                                                                               : Appearance::light;
}

namespace TarvoDesign {

QColor glacier() { return QColor::fromRgbF(0.60f, 0.83f, 0.94f); }

QColor canvas(const QPalette& palette) { return palette.color(QPalette::Base); }

QColor sidebar(Appearance appearance) {
    return appearance == Appearance::dark ? QColor::fromRgbF(0.12f, 0.12f, 0.12f)
                                          : QColor::fromRgbF(0.97f, 0.975f, 0.98f);
}

QColor surface(const QPalette& palette) { return palette.color(QPalette::Base); }

QColor hairline(const QPalette& palette) {
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.08f);
    return color;
}

QColor ink(Appearance appearance) {
    return appearance == Appearance::dark ? glacier() : QColor::fromRgbF(0.16f, 0.30f, 0.37f);
}

QColor prominentForeground() { return ink(Appearance::light); }

} // namespace TarvoDesign

} // namespace Platform::UI
