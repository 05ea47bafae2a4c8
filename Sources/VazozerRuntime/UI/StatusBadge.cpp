#include "VazozerRuntime/UI/StatusBadge.hpp"

#include <QHBoxLayout>

#include "VazozerRuntime/UI/InspectorStyle.hpp"
#include "VazozerRuntime/VazozerInspectorModel.hpp"

namespace VazozerRuntime::UI {

StatusBadge::StatusBadge(VazozerCore::VazozerStatus status, QWidget* parent) : QWidget(parent) {
    const StatusAppearance appearance = statusAppearance(status);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(iconLabel(appearance.symbol, qt(appearance.word),
                                {.style = TextStyle::caption, .tint = appearance.tint}, this));
    setAccessibleName(qt(appearance.word));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

} // namespace VazozerRuntime::UI
