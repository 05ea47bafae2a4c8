#include "VazozerRuntime/UI/RecordDetail.hpp"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Platform/MainQueue.hpp"
#include "VazozerRuntime/RecordDetailModel.hpp"
#include "VazozerRuntime/UI/DiagnosticList.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"
#include "VazozerRuntime/UI/InspectorWidgets.hpp"
#include "VazozerRuntime/UI/LazyColumn.hpp"
#include "VazozerRuntime/UI/StatusBadge.hpp"
#include "VazozerRuntime/UI/TextBlockCard.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace VazozerRuntime::UI {

using VazozerCore::VazozerPresentation;
using Factory = LazyColumn::Factory;

namespace {

constexpr auto completenessHelp =
    "The traversal covers what the application exposes to Accessibility; it does not guarantee that its whole "
    "interface is accessible.";

QWidget* column(QWidget* parent, int spacing, QVBoxLayout** layout = nullptr) {
    auto* widget = new QWidget(parent);
    auto* box = new QVBoxLayout(widget);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(spacing);
    if (layout) *layout = box;
    return widget;
}

// One card per value: the note on its joined segments, then the block card of the value.
void appendValueCards(std::vector<Factory>& items, const std::vector<VazozerPresentation::Value>& values) {
    for (const auto& value : values) {
        items.push_back([value](QWidget* parent) {
            QVBoxLayout* layout = nullptr;
            QWidget* card = column(parent, 6, &layout);
            if (const auto note = RecordDetailModel::segmentsNote(value)) {
                layout->addWidget(textLabel(qt(*note), {.style = TextStyle::caption, .tint = InspectorTint::secondary,
                                                        .wrap = true},
                                            card));
            }
            layout->addWidget(new TextBlockCard(value.block, value.id + 1, value.text, card));
            return card;
        });
    }
}

QWidget* valueCardsColumn(const std::vector<VazozerPresentation::Value>& values, int spacing, QWidget* parent,
                          QWidget* first = nullptr) {
    QVBoxLayout* layout = nullptr;
    QWidget* widget = column(parent, spacing, &layout);
    if (first) {
        first->setParent(widget);
        layout->addWidget(first);
    }
    std::vector<Factory> items;
    appendValueCards(items, values);
    for (const auto& item : items) layout->addWidget(item(widget));
    return widget;
}

QWidget* terminalCard(const VazozerPresentation::TerminalRegion& region, QWidget* parent) {
    auto* card = new RoundedCard(RoundedCard::Fill::quaternary, 0.30, 10, false, parent);
    card->setObjectName(QStringLiteral("terminalCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(textLabel(qt(RecordDetailModel::terminalTitle(region)), {.style = TextStyle::headline}, card));
    layout->addWidget(textLabel(QStringLiteral("Line breaks between regions are added for reading. The terminal label "
                                               "is not a durable conversation identifier."),
                                {.style = TextStyle::caption, .tint = InspectorTint::secondary, .wrap = true}, card));
    std::string joined;
    for (std::size_t index = 0; index < region.rows.size(); ++index) {
        if (index > 0) joined.push_back('\n');
        joined += region.rows[index].text;
    }
    layout->addWidget(
        selectableText(qt(joined), {.style = TextStyle::body, .wrap = true, .selectable = true, .monospaced = true}, card));

    const QColor secondary = color(InspectorTint::secondary, card->palette());
    auto* sources = new Disclosure(qt(RecordDetailModel::sourceRegionsTitle(region)), textFont(TextStyle::callout),
                                   secondary, card);
    sources->setContent([rows = region.rows](QWidget* parent) { return valueCardsColumn(rows, 14, parent); }, 8);
    layout->addWidget(sources);

    if (const auto title = RecordDetailModel::supplementaryTitle(region)) {
        auto* supplementary = new Disclosure(qt(*title), textFont(TextStyle::callout), secondary, card);
        supplementary->setContent(
            [values = region.supplementary](QWidget* parent) {
                auto* note = textLabel(QStringLiteral("This separate region may serve Accessibility announcements and "
                                                      "contain repetitions or animations. Its exact role is not "
                                                      "provided; its full text is kept here and in the raw blocks."),
                                       {.style = TextStyle::caption, .tint = InspectorTint::secondary, .wrap = true});
                return valueCardsColumn(values, 14, parent, note);
            },
            8);
        layout->addWidget(supplementary);
    }
    return card;
}

// The grouped reading as a flat list of items: editing fields, terminals, other texts, labels.
std::vector<Factory> readingItems(const VazozerPresentation& presentation) {
    std::vector<Factory> items;
    const auto heading = [](const char* text) {
        return [text](QWidget* parent) { return textLabel(QString::fromUtf8(text), {.style = TextStyle::headline}, parent); };
    };
    if (!presentation.editing.empty()) {
        items.push_back(heading("Editing fields"));
        appendValueCards(items, presentation.editing);
    }
    for (const auto& region : presentation.terminals) {
        items.push_back([region](QWidget* parent) { return terminalCard(region, parent); });
    }
    if (!presentation.otherReading.empty()) {
        items.push_back(heading("Other reading texts"));
        appendValueCards(items, presentation.otherReading);
    }
    if (const auto title = RecordDetailModel::labelsTitle(presentation)) {
        items.push_back([title = *title, labels = presentation.labels](QWidget* parent) {
            auto* disclosure = new Disclosure(qt(title), textFont(TextStyle::callout),
                                              color(InspectorTint::primary, parent->palette()), parent);
            disclosure->setContent([labels](QWidget* content) { return valueCardsColumn(labels, 14, content); }, 8);
            return static_cast<QWidget*>(disclosure);
        });
    }
    return items;
}

} // namespace

RecordDetail::RecordDetail(VazozerCore::VazozerRecord record, std::shared_ptr<VazozerSession> session,
                           Platform::MainQueue& queue, DateTextContext dates, QWidget* parent)
    : QScrollArea(parent), record_(std::move(record)), session_(std::move(session)), queue_(queue),
      dates_(std::move(dates)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("recordDetailPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(22);
    layout->addWidget(column(page, 10, &headerLayout_));
    layout->addWidget(column(page, 22, &bodyLayout_));
    layout->addStretch(1);
    setWidget(page);
    rebuildHeader();
    rebuildBody();
    scheduleResolution();
}

RecordDetail::~RecordDetail() = default;

void RecordDetail::setRecord(VazozerCore::VazozerRecord record) {
    const bool sameRecord = record.id == record_.id;
    record_ = std::move(record);
    rebuildHeader();
    if (!sameRecord) scheduleResolution();
}

void RecordDetail::setShowRaw(bool showRaw) {
    if (showRaw == showRaw_) return;
    showRaw_ = showRaw;
    if (groupedButton_) groupedButton_->setChecked(!showRaw_);
    if (rawButton_) rawButton_->setChecked(showRaw_);
    rebuildContent();
}

void RecordDetail::scheduleResolution() {
    const std::uint64_t ticket = ++resolutionTicket_;
    queue_.post([page = QPointer<RecordDetail>(this), ticket] {
        if (page && page->resolutionTicket_ == ticket) page->resolve();
    });
}

void RecordDetail::resolve() {
    snapshot_ = session_->resolve(record_);
    presentation_.reset();
    if (snapshot_) presentation_.emplace(*snapshot_);
    didResolve_ = true;
    rebuildHeader();
    rebuildBody();
}

void RecordDetail::rebuildHeader() {
    clearLayout(headerLayout_);
    QWidget* header = headerLayout_->parentWidget();
    auto* titleRow = new QHBoxLayout;
    auto* title = textLabel(qt(RecordDetailModel::title(snapshot_)),
                            {.style = TextStyle::largeTitle, .weight = QFont::DemiBold, .wrap = true}, header);
    title->setObjectName(QStringLiteral("recordTitle"));
    titleRow->addWidget(title, 1);
    titleRow->addWidget(new StatusBadge(record_.status, header), 0, Qt::AlignVCenter);
    headerLayout_->addLayout(titleRow);
    headerLayout_->addWidget(textLabel(qt(dateAndTimeText(record_.timestamp, dates_)),
                                       {.style = TextStyle::body, .tint = InspectorTint::secondary}, header));
    headerLayout_->addWidget(textLabel(qt(record_.id.uuidString()),
                                       {.style = TextStyle::caption, .tint = InspectorTint::tertiary,
                                        .selectable = true, .monospaced = true},
                                       header));
    if (record_.referenceID) {
        QVBoxLayout* lines = nullptr;
        QWidget* reference = column(header, 4, &lines);
        lines->addWidget(textLabel(QStringLiteral("Unchanged visit — the texts below come from the original observation."),
                                   {.style = TextStyle::callout, .tint = InspectorTint::secondary, .wrap = true},
                                   reference));
        lines->addWidget(textLabel(QStringLiteral("Source: ") + qt(record_.referenceID->uuidString()),
                                   {.style = TextStyle::caption, .tint = InspectorTint::secondary, .selectable = true,
                                    .monospaced = true},
                                   reference));
        headerLayout_->addWidget(reference);
    }
}

void RecordDetail::rebuildBody() {
    clearLayout(bodyLayout_);
    contentLayout_ = nullptr;
    groupedButton_ = nullptr;
    rawButton_ = nullptr;
    QWidget* body = bodyLayout_->parentWidget();
    switch (RecordDetailModel::bodyState(didResolve_, snapshot_, record_.status)) {
    case RecordDetailModel::BodyState::loading: {
        QVBoxLayout* layout = nullptr;
        QWidget* loading = column(body, 6, &layout);
        layout->addWidget(textLabel(QStringLiteral("Loading the observation…"), {.style = TextStyle::callout}, loading));
        auto* progress = new QProgressBar(loading);
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumWidth(220);
        layout->addWidget(progress);
        bodyLayout_->addWidget(loading);
        break;
    }
    case RecordDetailModel::BodyState::sourceLost:
        bodyLayout_->addWidget(iconLabel("exclamationmark.triangle",
                                         QStringLiteral("The referenced source could not be loaded."),
                                         {.style = TextStyle::body, .tint = InspectorTint::orange, .wrap = true}, body));
        break;
    case RecordDetailModel::BodyState::noSource:
        bodyLayout_->addWidget(textLabel(QStringLiteral("No source text kept for this event."),
                                         {.style = TextStyle::body, .tint = InspectorTint::secondary}, body));
        break;
    case RecordDetailModel::BodyState::resolved: {
        const auto& snapshot = *snapshot_;
        bodyLayout_->addWidget(sourceCard(snapshot));
        if (!snapshot.diagnostics.empty()) bodyLayout_->addWidget(diagnosticCard(snapshot.diagnostics));

        auto* textsRow = new QHBoxLayout;
        textsRow->addWidget(textLabel(QStringLiteral("Source texts"), {.style = TextStyle::title2, .weight = QFont::DemiBold},
                                      body),
                            0, Qt::AlignBaseline);
        textsRow->addStretch(1);
        auto* summary = textLabel(qt(RecordDetailModel::regionsSummary(snapshot)),
                                  {.style = TextStyle::callout, .tint = InspectorTint::secondary}, body);
        summary->setObjectName(QStringLiteral("regionsSummary"));
        textsRow->addWidget(summary, 0, Qt::AlignBaseline);
        bodyLayout_->addLayout(textsRow);
        bodyLayout_->addWidget(textLabel(QStringLiteral("The order follows the Accessibility structure. A visible region "
                                                        "does not prove it was read; an empty field does not prove a "
                                                        "message was sent."),
                                         {.style = TextStyle::callout, .tint = InspectorTint::secondary, .wrap = true},
                                         body));

        auto* picker = new QHBoxLayout;
        picker->setSpacing(0);
        picker->addWidget(textLabel(QStringLiteral("Presentation"), {.style = TextStyle::callout}, body));
        picker->addSpacing(10);
        auto* group = new QButtonGroup(body);
        groupedButton_ = new QPushButton(QStringLiteral("Grouped reading"), body);
        rawButton_ = new QPushButton(QStringLiteral("All raw blocks"), body);
        for (QAbstractButton* button : {groupedButton_, rawButton_}) {
            button->setCheckable(true);
            button->setFont(textFont(TextStyle::callout));
            group->addButton(button);
            picker->addWidget(button);
        }
        groupedButton_->setChecked(!showRaw_);
        rawButton_->setChecked(showRaw_);
        connect(groupedButton_, &QAbstractButton::clicked, this, [this] { setShowRaw(false); });
        connect(rawButton_, &QAbstractButton::clicked, this, [this] { setShowRaw(true); });
        picker->addStretch(1);
        bodyLayout_->addLayout(picker);

        QWidget* content = column(body, 0, &contentLayout_);
        content->setObjectName(QStringLiteral("recordContent"));
        bodyLayout_->addWidget(content);
        rebuildContent();

        if (snapshot.blocks.empty()) {
            bodyLayout_->addWidget(textLabel(QStringLiteral("No text region in this observation."),
                                             {.style = TextStyle::body, .tint = InspectorTint::secondary}, body));
        }
        break;
    }
    }
    if (RecordDetailModel::showsRecordDiagnostics(record_, snapshot_)) {
        bodyLayout_->addWidget(diagnosticCard(record_.diagnostics));
    }
}

void RecordDetail::rebuildContent() {
    if (!contentLayout_ || !snapshot_) return;
    clearLayout(contentLayout_);
    QWidget* content = contentLayout_->parentWidget();
    if (showRaw_) {
        std::vector<Factory> items;
        for (std::size_t index = 0; index < snapshot_->blocks.size(); ++index) {
            items.push_back([block = snapshot_->blocks[index], index](QWidget* parent) {
                return static_cast<QWidget*>(
                    new TextBlockCard(block, static_cast<std::int64_t>(index) + 1, std::nullopt, parent));
            });
        }
        contentLayout_->addWidget(new LazyColumn(std::move(items), 14, this, content));
    } else if (presentation_) {
        contentLayout_->addWidget(new LazyColumn(readingItems(*presentation_), 18, this, content));
    }
}

QWidget* RecordDetail::sourceCard(const VazozerCore::VazozerSnapshot& snapshot) {
    auto* card = new RoundedCard(RoundedCard::Fill::quaternary, 0.45, 12, false);
    card->setObjectName(QStringLiteral("sourceCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(14);

    auto* top = new QHBoxLayout;
    top->addWidget(iconLabel("app.connected.to.app.below.fill", QStringLiteral("Accessibility source"),
                             {.style = TextStyle::headline}, card));
    top->addStretch(1);
    QWidget* completeness =
        snapshot.isComplete
            ? iconLabel("checkmark.circle", QStringLiteral("Traversal complete"),
                        {.style = TextStyle::callout, .tint = InspectorTint::secondary}, card)
            : iconLabel("exclamationmark.triangle", QStringLiteral("Partial collection"),
                        {.style = TextStyle::callout, .tint = InspectorTint::orange}, card);
    completeness->setToolTip(QString::fromUtf8(completenessHelp));
    top->addWidget(completeness);
    layout->addLayout(top);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(9);
    grid->setColumnStretch(1, 1);
    int row = 0;
    const VazozerPresentation* presentation = presentation_ ? &*presentation_ : nullptr;
    for (const auto& metadata : RecordDetailModel::sourceRows(snapshot, presentation, dates_)) {
        grid->addWidget(textLabel(qt(metadata.label), {.style = TextStyle::callout, .tint = InspectorTint::secondary}, card),
                        row, 0, Qt::AlignTop | Qt::AlignLeft);
        grid->addWidget(selectableText(qt(metadata.value), {.style = TextStyle::callout, .wrap = true, .selectable = true}, card),
                        row, 1, Qt::AlignTop);
        ++row;
    }
    layout->addLayout(grid);

    if (presentation && presentation->hasAmbiguousTerminalIdentity) {
        layout->addWidget(iconLabel("exclamationmark.triangle",
                                    QStringLiteral("Ambiguous terminal identity: the focus label and the captured "
                                                   "fields do not match. Their sources stay separate."),
                                    {.style = TextStyle::callout, .tint = InspectorTint::orange, .wrap = true}, card));
    }
    return card;
}

QWidget* RecordDetail::diagnosticCard(const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics) {
    auto* card = new RoundedCard(RoundedCard::Fill::orange, 0.07, 12, false);
    card->setObjectName(QStringLiteral("diagnosticsCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(10);
    layout->addWidget(iconLabel("info.circle", QStringLiteral("Coverage and diagnostics"), {.style = TextStyle::headline},
                                card));
    layout->addWidget(new DiagnosticList(diagnostics, card));
    return card;
}

} // namespace VazozerRuntime::UI
