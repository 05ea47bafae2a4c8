#include "VazozerRuntime/UI/DiagnosticList.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "VazozerRuntime/RecordDetailModel.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"

namespace VazozerRuntime::UI {

DiagnosticList::DiagnosticList(const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const LabelOptions code{.style = TextStyle::caption, .tint = InspectorTint::secondary, .monospaced = true};
    for (const auto& diagnostic : diagnostics) {
        auto* entry = new QWidget(this);
        auto* entryLayout = new QVBoxLayout(entry);
        entryLayout->setContentsMargins(0, 0, 0, 0);
        entryLayout->setSpacing(3);
        entryLayout->addWidget(textLabel(qt(diagnostic.message), {.style = TextStyle::callout, .wrap = true}, entry));
        auto* codeRow = new QHBoxLayout;
        codeRow->setSpacing(8);
        codeRow->addWidget(textLabel(qt(diagnostic.code), code, entry));
        if (const auto count = DiagnosticListModel::countText(diagnostic)) {
            codeRow->addWidget(textLabel(qt(*count), code, entry));
        }
        codeRow->addStretch(1);
        entryLayout->addLayout(codeRow);
        layout->addWidget(entry);
    }
}

} // namespace VazozerRuntime::UI
