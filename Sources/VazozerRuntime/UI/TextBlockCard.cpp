#include "VazozerRuntime/UI/TextBlockCard.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "VazozerRuntime/RecordDetailModel.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"

namespace VazozerRuntime::UI {

namespace {

QLabel* focusChip(QWidget* parent) {
    auto* chip = textLabel(QStringLiteral("Focus"), {.style = TextStyle::caption}, parent);
    chip->setObjectName(QStringLiteral("focusChip"));
    chip->setContentsMargins(6, 2, 6, 2);
    QColor fill = color(InspectorTint::accent, chip->palette());
    chip->setStyleSheet(QStringLiteral("QLabel#focusChip { background: rgba(%1, %2, %3, 26); border-radius: 8px; }")
                            .arg(fill.red())
                            .arg(fill.green())
                            .arg(fill.blue()));
    return chip;
}

} // namespace

TextBlockCard::TextBlockCard(const VazozerCore::TextBlock& block, std::int64_t index,
                             const std::optional<std::string>& presentedText, QWidget* parent)
    : RoundedCard(Fill::background, 1, 10, true, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(textLabel(QString::number(index),
                                {.style = TextStyle::caption, .tint = InspectorTint::secondary, .monospaced = true},
                                this),
                      0, Qt::AlignBaseline);
    header->addWidget(iconLabel(TextBlockCardModel::kindSymbol(block.kind), qt(TextBlockCardModel::kindTitle(block.kind)),
                                {.style = TextStyle::callout, .weight = QFont::DemiBold}, this));
    if (block.isFocused) header->addWidget(focusChip(this));
    header->addStretch(1);
    header->addWidget(textLabel(qt(TextBlockCardModel::visibilityText(block.visibility)),
                                {.style = TextStyle::caption, .tint = InspectorTint::secondary}, this));
    layout->addLayout(header);

    const std::string& displayed = TextBlockCardModel::displayedText(block, presentedText);
    if (displayed.empty()) {
        auto* empty = textLabel(QStringLiteral("Empty field"), {.style = TextStyle::body, .tint = InspectorTint::secondary},
                                this);
        QFont italic = empty->font();
        italic.setItalic(true);
        empty->setFont(italic);
        layout->addWidget(empty);
    } else {
        auto* text = selectableText(qt(displayed),
                               {.style = TextStyle::body,
                                .wrap = true,
                                .selectable = true,
                                .monospaced = block.kind == VazozerCore::TextKind::editing},
                               this);
        text->setObjectName(QStringLiteral("blockText"));
        layout->addWidget(text);
    }

    auto* structure = new Disclosure(QStringLiteral("Region structure"), textFont(TextStyle::caption),
                                     color(InspectorTint::secondary, palette()), this);
    structure->setContent(
        [lines = TextBlockCardModel::structureLines(block, presentedText)](QWidget* parent) {
            auto* column = new QWidget(parent);
            auto* linesLayout = new QVBoxLayout(column);
            linesLayout->setContentsMargins(0, 0, 0, 0);
            linesLayout->setSpacing(4);
            for (const auto& line : lines) {
                linesLayout->addWidget(selectableText(qt(line),
                                                      {.style = TextStyle::caption, .tint = InspectorTint::secondary,
                                                       .wrap = true, .selectable = true, .monospaced = true},
                                                      column));
            }
            return column;
        },
        6);
    layout->addWidget(structure);
}

} // namespace VazozerRuntime::UI
