#pragma once

#include <QColor>

class QPalette;

namespace Platform::UI {

// Light or dark drawing; any palette that is not dark counts as light.
enum class Appearance { light, dark };

// Dark when the palette's window colour is darker than mid grey.
Appearance appearanceOf(const QPalette& palette);

// The colours the application's screens share. The palette-derived ones follow the palette they
// are given, so a widget passes its own; the named ones choose their value by appearance.
namespace TarvoDesign {

QColor glacier();
QColor canvas(const QPalette& palette);
QColor sidebar(Appearance appearance);
QColor surface(const QPalette& palette);
QColor hairline(const QPalette& palette);
QColor ink(Appearance appearance);

// The dark foreground of prominent buttons, the same in both appearances.
QColor prominentForeground();

} // namespace TarvoDesign

} // namespace Platform::UI
