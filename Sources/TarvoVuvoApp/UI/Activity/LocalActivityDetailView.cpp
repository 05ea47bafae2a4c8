#include "TarvoVuvoApp/UI/Activity/LocalActivityDetailView.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "TarvoVuvoApp/ActivityPage/ObservationDetailTexts.hpp"
#include "TarvoVuvoApp/UI/Activity/ActivityDisclosure.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"
#include "VazozerRuntime/UI/LazyColumn.hpp"

namespace TarvoVuvoApp::UI {

namespace Style = VazozerRuntime::UI;
namespace Texts = ObservationDetailTexts;
using Tint = VazozerRuntime::InspectorTint;
using Section = LocalActivityReadingLayout::Section;

namespace {

// Text that never wraps, in a horizontal scroll area fitted to its height.
QWidget* unwrappedLines(const std::vector<QString>& lines, const QFont& font, int spacing, int minimumLineHeight,
                        QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* inner = new QWidget(scroll);
    auto* stack = new QVBoxLayout(inner);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    for (const auto& line : lines) {
        auto* label = new QLabel(inner);
        label->setTextFormat(Qt::PlainText);
        label->setText(line);
        label->setFont(font);
        label->setMinimumHeight(minimumLineHeight);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        stack->addWidget(label);
    }
    scroll->setWidget(inner);
    scroll->setFixedHeight(inner->sizeHint().height() + scroll->horizontalScrollBar()->sizeHint().height());
    return scroll;
}

// A primary reading section: its whole text, or a preview with a button to read it all.
class ReadingSectionCard : public QFrame {
public:
    ReadingSectionCard(const Section& section, QWidget* parent) : QFrame(parent), text_(Texts::sectionText(section)) {
        setObjectName(QStringLiteral("reading-section"));
        setStyleSheet(QStringLiteral("#reading-section { background: %1; border-radius: 16px; }")
                          .arg(Style::quaternaryFill(palette(), 0.35).name(QColor::HexArgb)));
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(18, 18, 18, 18);
        stack->setSpacing(12);
        auto* row = new QHBoxLayout;
        row->addWidget(Style::textLabel(Style::qt(Texts::sectionTitle(section)),
                                        {.style = Style::TextStyle::callout, .weight = QFont::DemiBold}, this));
        row->addStretch(1);
        row->addWidget(Style::textLabel(Style::qt(Texts::segments(section.paragraphs.size())),
                                        {.style = Style::TextStyle::caption, .tint = Tint::secondary}, this));
        stack->addLayout(row);
        monospaced_ = section.isMonospaced;
        shown_ = new QWidget(this);
        shownLayout_ = new QVBoxLayout(shown_);
        shownLayout_->setContentsMargins(0, 0, 0, 0);
        stack->addWidget(shown_);
        if (text_.isLong) {
            note_ = Style::textLabel(Style::qt(Texts::previewNote), {.style = Style::TextStyle::caption, .tint = Tint::secondary}, this);
            stack->addWidget(note_);
            toggle_ = new QPushButton(this);
            toggle_->setObjectName(QStringLiteral("read-all"));
            connect(toggle_, &QPushButton::clicked, this, [this, count = section.paragraphs.size()] {
                expanded_ = !expanded_;
                redraw(count);
            });
            stack->addWidget(toggle_, 0, Qt::AlignLeft);
        }
        redraw(section.paragraphs.size());
    }

private:
    void redraw(std::size_t count) {
        Style::clearLayout(shownLayout_);
        const QString shown = Style::qt(expanded_ || !text_.isLong ? text_.text : text_.preview);
        if (monospaced_) {
            QFont font = Style::textFont(Style::TextStyle::body, QFont::Normal, true);
            font.setPixelSize(12);
            shownLayout_->addWidget(unwrappedLines({shown}, font, 0, 16, shown_));
        } else {
            auto* label = Style::textLabel(shown, {.wrap = true, .selectable = true}, shown_);
            QFont font = label->font();
            font.setPixelSize(13);
            label->setFont(font);
            shownLayout_->addWidget(label);
        }
        if (note_) note_->setVisible(!expanded_);
        if (toggle_) toggle_->setText(Style::qt(expanded_ ? Texts::showLess : Texts::readAllSegments(count)));
    }

    ObservationDetailTexts::SectionText text_;
    bool monospaced_ = false;
    bool expanded_ = false;
    QWidget* shown_;
    QVBoxLayout* shownLayout_;
    QLabel* note_ = nullptr;
    QPushButton* toggle_ = nullptr;
};

} // namespace

LocalActivityDetailView::LocalActivityDetailView(UnderstandingEngine::LocalVazozerDetail detail,
                                                 std::function<void()> onOpenSource, ActivityDates::Context dates,
                                                 QWidget* parent)
    : QWidget(parent),
      detail_(std::move(detail)),
      onOpenSource_(std::move(onOpenSource)),
      dates_(std::move(dates)),
      readingHeader_(detail_) {
    setObjectName(QStringLiteral("observation-detail"));
    if (detail_.content) layout_.emplace(*detail_.content);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(makeHeader());
    stack->addWidget(Style::divider(this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* page = new QWidget(scroll);
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(28, 28, 28, 28);
    auto* column = makeColumn(page);
    column->setMaximumWidth(880);
    pageLayout->addWidget(column, 1000);
    pageLayout->addStretch(1);
    scroll->setWidget(page);
    stack->addWidget(scroll, 1);
}

QWidget* LocalActivityDetailView::makeHeader() {
    auto* header = new QWidget(this);
    auto* stack = new QVBoxLayout(header);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(8);
    stack->addWidget(Style::textLabel(Style::qt(readingHeader_.title),
                                      {.style = Style::TextStyle::title2, .weight = QFont::DemiBold, .wrap = true, .selectable = true},
                                      header));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    const Style::LabelOptions secondary{.style = Style::TextStyle::callout, .tint = Tint::secondary};
    if (detail_.entry.app) {
        row->addWidget(Style::textLabel(Style::qt(*detail_.entry.app), secondary, header));
        row->addWidget(Style::textLabel(QStringLiteral("·"), secondary, header));
    }
    row->addWidget(Style::textLabel(Style::qt(ActivityDates::dateAndTime(detail_.entry.timestamp, dates_)), secondary, header));
    row->addStretch(1);
    row->addSpacing(12);
    auto* button = new QPushButton(Style::qt(Texts::viewSource), header);
    connect(button, &QPushButton::clicked, this, [this] {
        if (onOpenSource_) onOpenSource_();
    });
    viewSource_ = button;
    row->addWidget(button);
    stack->addLayout(row);
    return header;
}

QWidget* LocalActivityDetailView::makeColumn(QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(22);
    if (!detail_.content) {
        stack->addWidget(Style::textLabel(Style::qt(Texts::interruption), {.tint = Tint::secondary, .wrap = true}, column));
        return column;
    }
    const auto& content = *detail_.content;
    const Style::LabelOptions warning{.style = Style::TextStyle::callout, .tint = Tint::orange, .wrap = true};
    if (content.isComplete == false) {
        stack->addWidget(Style::iconLabel("exclamationmark.triangle", Style::qt(Texts::partialReading), warning, column));
    }
    if (readingHeader_.hasConflictingSlackTitles) stack->addWidget(Style::textLabel(Style::qt(Texts::conflictingTitles), warning, column));
    if (layout_->activeTerminalNumber) {
        stack->addWidget(Style::textLabel(Style::qt(Texts::activeTerminal(*layout_->activeTerminalNumber)),
                                          {.style = Style::TextStyle::callout, .weight = QFont::DemiBold}, column));
    }
    if (content.hasAmbiguousTerminalIdentity) stack->addWidget(Style::textLabel(Style::qt(Texts::ambiguousTerminal), warning, column));

    auto* counts = new QHBoxLayout;
    counts->setSpacing(8);
    counts->addWidget(Style::iconLabel("text.alignleft", Style::qt(Texts::capturedText),
                                       {.style = Style::TextStyle::callout, .weight = QFont::Medium}, column));
    counts->addStretch(1);
    counts->addWidget(Style::textLabel(Style::qt(Texts::savedElements(content.blocks.size())),
                                       {.style = Style::TextStyle::caption, .tint = Tint::secondary}, column));
    stack->addLayout(counts);
    stack->addWidget(Style::textLabel(Style::qt(Texts::sourceMaterial),
                                      {.style = Style::TextStyle::caption, .tint = Tint::secondary, .wrap = true}, column));
    if (!layout_->fields.empty()) stack->addWidget(makeFields(column));
    stack->addWidget(makeReading(column));
    stack->addWidget(makeDetails(column));
    stack->addStretch(1);
    return column;
}

QWidget* LocalActivityDetailView::makeFields(QWidget* parent) {
    const auto& fields = layout_->fields;
    const bool focused = std::any_of(fields.begin(), fields.end(), [](const auto& field) { return field.isFocused; });
    fields_ = new ActivityDisclosure(
        Style::qt(Texts::textFields(fields.size())), Style::textFont(Style::TextStyle::callout, QFont::Medium),
        Style::color(Tint::primary, palette()),
        [fields](QWidget* holder) {
            auto* list = new QWidget(holder);
            auto* stack = new QVBoxLayout(list);
            stack->setContentsMargins(0, 10, 0, 0);
            stack->setSpacing(14);
            for (const auto& field : fields) {
                auto* entry = new QVBoxLayout;
                entry->setSpacing(4);
                entry->addWidget(Style::textLabel(Style::qt(Texts::fieldLabel(field).text),
                                                  {.style = Style::TextStyle::caption, .tint = Tint::secondary, .weight = QFont::DemiBold},
                                                  list));
                const auto value = Texts::fieldValue(field);
                if (value.isPlaceholder) {
                    auto* label = Style::textLabel(Style::qt(value.text), {.style = Style::TextStyle::callout, .tint = Tint::secondary}, list);
                    QFont font = label->font();
                    font.setItalic(true);
                    label->setFont(font);
                    entry->addWidget(label);
                } else {
                    entry->addWidget(Style::textLabel(Style::qt(value.text), {.wrap = true, .selectable = true}, list));
                }
                stack->addLayout(entry);
            }
            return list;
        },
        focused, parent);
    return fields_;
}

QWidget* LocalActivityDetailView::makeReading(QWidget* parent) {
    if (layout_->sections.empty()) {
        return Style::textLabel(Style::qt(Texts::noReading),
                                {.style = Style::TextStyle::callout, .tint = Tint::secondary, .wrap = true}, parent);
    }
    auto* reading = new QWidget(parent);
    auto* stack = new QVBoxLayout(reading);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(24);
    for (const auto& section : layout_->sections) {
        stack->addWidget(section.isSupplementary ? makeSupplementary(section, reading) : makeSection(section, reading));
    }
    return reading;
}

QWidget* LocalActivityDetailView::makeSection(const Section& section, QWidget* parent) {
    return new ReadingSectionCard(section, parent);
}

QWidget* LocalActivityDetailView::makeSupplementary(const Section& section, QWidget* parent) {
    return new ActivityDisclosure(
        Style::qt(Texts::supplementaryLabel(section)), Style::textFont(Style::TextStyle::callout, QFont::Medium),
        Style::color(Tint::secondary, palette()),
        [section](QWidget* holder) -> QWidget* {
            auto* body = new QWidget(holder);
            auto* stack = new QVBoxLayout(body);
            stack->setContentsMargins(0, 10, 0, 0);
            stack->setSpacing(section.isMonospaced ? 0 : 6);
            if (section.isMonospaced) {
                std::vector<QString> lines;
                for (const auto& paragraph : section.paragraphs) lines.push_back(Style::qt(paragraph.text));
                stack->addWidget(unwrappedLines(lines, Style::textFont(Style::TextStyle::callout, QFont::Normal, true), 0, 16, body));
                return body;
            }
            for (const auto& paragraph : section.paragraphs) {
                stack->addWidget(Style::textLabel(Style::qt(paragraph.text),
                                                  {.style = Style::TextStyle::callout, .wrap = true, .selectable = true}, body));
                if (!paragraph.isSupplement) stack->addSpacing(4);
            }
            return body;
        },
        false, parent);
}

QWidget* LocalActivityDetailView::makeDetails(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* stack = new QVBoxLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(Style::divider(holder));
    const auto& content = *detail_.content;
    details_ = new ActivityDisclosure(
        Style::qt(Texts::applicationDetails(content.blocks.size())), Style::textFont(Style::TextStyle::callout, QFont::Medium),
        Style::color(Tint::secondary, palette()),
        [this](QWidget* owner) -> QWidget* {
            const auto& content = *detail_.content;
            auto* body = new QWidget(owner);
            auto* rows = new QVBoxLayout(body);
            rows->setContentsMargins(0, 10, 0, 0);
            rows->setSpacing(10);
            const Style::LabelOptions caption{.style = Style::TextStyle::caption, .wrap = true, .selectable = true};
            if (readingHeader_.windowTitle) rows->addWidget(Style::textLabel(Style::qt("Window: " + *readingHeader_.windowTitle), caption, body));
            if (readingHeader_.documentTitle) {
                rows->addWidget(Style::textLabel(Style::qt("Document: " + *readingHeader_.documentTitle), caption, body));
            }
            if (content.source.documentURL) rows->addWidget(Style::textLabel(Style::qt(*content.source.documentURL), caption, body));
            if (detail_.entry.sightingCount) {
                rows->addWidget(Style::textLabel(Style::qt(Texts::observedTimes(*detail_.entry.sightingCount)),
                                                 {.style = Style::TextStyle::caption, .wrap = true}, body));
            }
            rows->addWidget(Style::textLabel(Style::qt(Texts::allSavedElements),
                                             {.style = Style::TextStyle::caption, .tint = Tint::secondary}, body));
            std::vector<VazozerRuntime::UI::LazyColumn::Factory> items;
            for (const auto& block : content.blocks) {
                items.push_back([shown = Texts::blockItem(block)](QWidget* itemParent) -> QWidget* {
                    if (!shown.isPlaceholder) {
                        return Style::textLabel(Style::qt(shown.text),
                                                {.style = Style::TextStyle::callout, .wrap = true, .selectable = true}, itemParent);
                    }
                    auto* label = Style::textLabel(Style::qt(shown.text), {.style = Style::TextStyle::caption, .tint = Tint::secondary}, itemParent);
                    QFont font = label->font();
                    font.setItalic(true);
                    label->setFont(font);
                    return label;
                });
            }
            auto* scroll = owner->parentWidget();
            while (scroll && !qobject_cast<QScrollArea*>(scroll)) scroll = scroll->parentWidget();
            rows->addWidget(new VazozerRuntime::UI::LazyColumn(std::move(items), 6, qobject_cast<QScrollArea*>(scroll), body));
            return body;
        },
        false, holder);
    stack->addWidget(details_);
    return holder;
}

} // namespace TarvoVuvoApp::UI
