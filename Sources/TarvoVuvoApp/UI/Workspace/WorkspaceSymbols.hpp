#pragma once

#include <QColor>
#include <QPixmap>

#include <string_view>

namespace TarvoVuvoApp::UI {

// The icon of a workspace symbol name (sidebar entries, capture status, top bar), drawn in `tint`
// at `pixelSize`; other names are drawn as the capture views draw them.
QPixmap workspaceSymbol(std::string_view name, const QColor& tint, int pixelSize);

// A clock face in `tint`, `size` pixels wide, drawn at twice the resolution.
QPixmap clockSymbol(const QColor& tint, int size);

} // namespace TarvoVuvoApp::UI
