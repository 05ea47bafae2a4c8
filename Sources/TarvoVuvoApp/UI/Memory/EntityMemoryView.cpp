#include "TarvoVuvoApp/UI/Memory/EntityMemoryView.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "Platform/DateText.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/EntityMemoryBrowserTexts.hpp"
#include "TarvoVuvoApp/UI/Workspace/WorkspaceSymbols.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"

namespace TarvoVuvoApp::UI {

namespace Style = VazozerRuntime::UI;
namespace Texts = EntityMemoryBrowserTexts;
using namespace UnderstandingEngine;
using Style::qt;
using Tint = VazozerRuntime::InspectorTint;
using TS = Style::TextStyle;
using State = EntityMemoryPageState;

namespace {

QLabel* label(const std::string& text, Style::LabelOptions options, QWidget* parent) {
    return Style::textLabel(qt(text), options, parent);
}

QWidget* progressRow(const char* text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    auto* bar = new QProgressBar(row);
    bar->setRange(0, 0);
    bar->setMaximumSize(60, 10);
    bar->setTextVisible(false);
    layout->addWidget(bar);
    layout->addWidget(label(text, {.style = TS::caption}, row));
    layout->addStretch();
    return row;
}

} // namespace

EntityMemoryView::EntityMemoryView(std::shared_ptr<HourlyMemoryCoordinating> coordinator,
                                   std::shared_ptr<EntityMemoryLoader> loader, OpenSource openSource,
                                   Platform::MainQueue& queue, QWidget* parent)
    : QWidget(parent),
      coordinator_(std::move(coordinator)),
      loader_(std::move(loader)),
      openSource_(std::move(openSource)),
      queue_(queue) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    outer->addWidget(split);

    auto* listPane = new QWidget(split);
    listPane->setMinimumWidth(280);
    listPane->setMaximumWidth(420);
    auto* listColumn = new QVBoxLayout(listPane);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* header = new QWidget(listPane);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 16, 16, 16);
    headerLayout->setSpacing(8);
    headerLayout->addWidget(label("People, organizations, projects and subjects",
                                  {.style = TS::title3, .weight = QFont::DemiBold, .wrap = true}, header));
    search_ = new QLineEdit(header);
    search_->setPlaceholderText(QStringLiteral("Search a name"));
    search_->setClearButtonEnabled(true);
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { loader_->setSearchText(text.toStdString()); });
    headerLayout->addWidget(search_);
    auto* controls = new QHBoxLayout;
    category_ = new QComboBox(header);
    category_->setAccessibleName(QStringLiteral("Category"));
    category_->addItem(QStringLiteral("All"), QString());
    for (const auto category : Texts::categories()) {
        category_->addItem(qt(Texts::categoryLabel(category)), qt(toString(category)));
    }
    connect(category_, &QComboBox::activated, this, [this](int index) {
        const auto raw = category_->itemData(index).toString().toStdString();
        const auto chosen = parseHourlyMemoryEntityCategory(raw);
        run([chosen](EntityMemoryLoader& loader) { return loader.setCategory(chosen); });
    });
    controls->addWidget(category_);
    controls->addStretch();
    reload_ = new QPushButton(QStringLiteral("Reload"), header);
    connect(reload_, &QPushButton::clicked, this, [this] { run([](EntityMemoryLoader& loader) { return loader.reload(); }); });
    controls->addWidget(reload_);
    headerLayout->addLayout(controls);
    listColumn->addWidget(header);
    listColumn->addWidget(Style::divider(listPane));
    auto* listHolder = new QWidget(listPane);
    listArea_ = new QVBoxLayout(listHolder);
    listArea_->setContentsMargins(0, 0, 0, 0);
    listColumn->addWidget(listHolder, 1);
    list_ = new QListWidget(listHolder);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setObjectName(QStringLiteral("entity-list"));
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        if (updatingList_) return;
        const auto selected = list_->selectedItems();
        std::optional<EntityMemoryIdentity> identity;
        if (!selected.isEmpty()) {
            const auto row = list_->row(selected.front());
            const auto items = loader_->visibleItems();
            if (row >= 0 && static_cast<std::size_t>(row) < items.size()) identity = items[static_cast<std::size_t>(row)].identity;
        }
        run([identity](EntityMemoryLoader& loader) { return loader.select(identity); });
    });
    listArea_->addWidget(list_);

    auto* detailPane = new QWidget(split);
    detailPane->setMinimumWidth(420);
    detailArea_ = new QVBoxLayout(detailPane);
    detailArea_->setContentsMargins(0, 0, 0, 0);
    split->addWidget(listPane);
    split->addWidget(detailPane);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({320, 700});

    loaderSubscription_ = loader_->subscribe([this] { scheduleRefresh(); });
    coordinatorSubscription_ = coordinator_->subscribe([this] { scheduleRefresh(); });
    refresh();
    std::weak_ptr<EntityMemoryLoader> weak = loader_;
    appearTask_ = Platform::spawn(queue_, [weak](std::stop_token stop) -> Platform::Task<void> {
        if (auto held = weak.lock()) co_await held->reload(stop);
    });
}

EntityMemoryView::~EntityMemoryView() { appearTask_.requestStop(); }

void EntityMemoryView::run(std::function<Platform::Task<void>(EntityMemoryLoader&)> operation) {
    // The task holds the loader, never the view: it may start after the view is gone.
    Platform::spawn(queue_, [operation = std::move(operation), loader = loader_](std::stop_token) {
        return operation(*loader);
    });
}

bool EntityMemoryView::isReady() const { return coordinator_->isIndexReady() && !coordinator_->isClearing(); }

void EntityMemoryView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

void EntityMemoryView::refresh() {
    refreshPending_ = false;
    reload_->setEnabled(isReady());
    if (search_->text().toStdString() != loader_->searchText()) search_->setText(qt(loader_->searchText()));
    const auto& filter = loader_->categoryFilter();
    category_->setCurrentIndex(filter ? static_cast<int>(*filter) + 1 : 0);
    refreshList();
    refreshDetail();
}

QWidget* EntityMemoryView::placeholder(const char* symbol, const char* title, const char* description, QWidget* parent,
                                       bool withReload, bool prominent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->addStretch();
    auto* icon = new QLabel(box);
    icon->setPixmap(workspaceSymbol(symbol, Style::color(Tint::secondary, box->palette()), 36));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* heading = label(title, {.style = TS::title3, .weight = QFont::DemiBold, .wrap = true}, box);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto* body = label(description, {.tint = Tint::secondary, .wrap = true}, box);
    body->setAlignment(Qt::AlignCenter);
    layout->addWidget(body);
    if (withReload) {
        auto* button = new QPushButton(QStringLiteral("Reload"), box);
        button->setDefault(prominent);
        connect(button, &QPushButton::clicked, this, [this] { run([](EntityMemoryLoader& loader) { return loader.reload(); }); });
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
    return box;
}

void EntityMemoryView::refreshList() {
    // Everything but the list itself is drawn anew.
    while (listArea_->count() > 1) {
        auto* item = listArea_->takeAt(1);
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const auto holder = listArea_->parentWidget();
    const auto state = loader_->listState();
    const bool empty = loader_->catalog().isEmpty();
    QWidget* shown = nullptr;
    if (!isReady()) {
        shown = placeholder("person.2", "Preparing local sources",
                            "Entities will be listed when the index and the chronicles are ready.", holder);
    } else if (empty && state == State::changed) {
        shown = placeholder("arrow.clockwise", "Chronicles changed",
                            "The chronicles changed during reading. The list was removed; reload to start again from the "
                            "current state.",
                            holder, true, true);
    } else if (empty && state == State::failed) {
        shown = placeholder("exclamationmark.triangle", "Cannot read",
                            "The hourly memory could not be read. No partial result is shown.", holder, true);
    } else if (empty && state != State::loading) {
        shown = placeholder("person.2", "No entity in the current chronicles",
                            "The current chronicles do not yet name any person, organization, project or subject.", holder);
    }
    list_->setVisible(shown == nullptr);
    if (shown) {
        listArea_->addWidget(shown);
        return;
    }

    updatingList_ = true;
    list_->clear();
    const auto items = loader_->visibleItems();
    for (const auto& item : items) {
        auto* row = new QWidget;
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(8, 6, 8, 6);
        layout->setSpacing(2);
        layout->addWidget(label(item.name(), {}, row));
        layout->addWidget(label(Texts::rowCaption(item), {.style = TS::caption, .tint = Tint::secondary}, row));
        auto* entry = new QListWidgetItem(list_);
        entry->setSizeHint(row->sizeHint());
        list_->setItemWidget(entry, row);
        if (loader_->selection() && *loader_->selection() == item.identity) entry->setSelected(true);
    }
    if (auto* footer = listFooter(list_)) {
        auto* entry = new QListWidgetItem(list_);
        entry->setFlags(Qt::NoItemFlags);
        entry->setSizeHint(footer->sizeHint());
        list_->setItemWidget(entry, footer);
    }
    updatingList_ = false;
}

QWidget* EntityMemoryView::listFooter(QWidget* parent) {
    const auto state = loader_->listState();
    const auto footer = Texts::listFooter(state, loader_->loadedUpdateCount());
    if (state == State::idle) return nullptr;
    if (state == State::loading) return progressRow("Reading the chronicles\u2026", parent);
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);
    const auto tint = state == State::failed ? Tint::red : state == State::complete ? Tint::secondary : Tint::orange;
    layout->addWidget(label(footer.text, {.style = TS::caption, .tint = tint, .wrap = true}, box));
    if (footer.button) {
        auto* button = new QPushButton(qt(*footer.button), box);
        connect(button, &QPushButton::clicked, this, [this, state] {
            if (state == State::more) {
                run([](EntityMemoryLoader& loader) { return loader.loadMore(); });
            } else {
                run([](EntityMemoryLoader& loader) { return loader.reload(); });
            }
        });
        layout->addWidget(button, 0, Qt::AlignLeft);
    }
    return box;
}

void EntityMemoryView::refreshDetail() {
    Style::clearLayout(detailArea_);
    auto* pane = detailArea_->parentWidget();
    const auto& selection = loader_->selection();
    if (!selection || !isReady()) {
        detailArea_->addWidget(placeholder("person.text.rectangle", "No entity selected",
                                           "Choose an entry to read its dated facts and open their sources.", pane));
        return;
    }
    auto* scroll = new QScrollArea(pane);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* column = new QWidget(scroll);
    column->setMaximumWidth(900);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(20);
    auto* head = new QVBoxLayout;
    head->setSpacing(4);
    head->addWidget(Style::selectableText(qt(selection->name), {.style = TS::title2, .weight = QFont::DemiBold,
                                                                 .wrap = true, .selectable = true},
                                          column));
    head->addWidget(label(Texts::categoryLabel(selection->category), {.style = TS::callout, .tint = Tint::secondary}, column));
    head->addWidget(label("Dated facts as they appear in the current chronicles, with their sources.",
                          {.style = TS::caption, .tint = Tint::secondary, .wrap = true}, column));
    layout->addLayout(head);
    if (loader_->updates().empty() && loader_->detailState() == State::complete) {
        layout->addWidget(label("No current mention for this entity. A correction or an erasure may have removed its "
                                "hours; reload the list.",
                                {.tint = Tint::secondary, .wrap = true}, column));
    }
    for (const auto& record : loader_->updates()) layout->addWidget(mentionBlock(record, column));
    switch (loader_->detailState()) {
    case State::idle:
    case State::complete: break;
    case State::loading: layout->addWidget(progressRow("Reading the mentions\u2026", column)); break;
    case State::more: {
        layout->addWidget(label("More hours remain available for this entity.", {.style = TS::caption, .tint = Tint::orange},
                                column));
        auto* more = new QPushButton(QStringLiteral("Load the previous hours"), column);
        connect(more, &QPushButton::clicked, this, [this] { run([](EntityMemoryLoader& loader) { return loader.loadMoreUpdates(); }); });
        layout->addWidget(more, 0, Qt::AlignLeft);
        break;
    }
    case State::failed:
        layout->addWidget(label("Reading interrupted; reopen the entity.", {.style = TS::caption, .tint = Tint::red}, column));
        break;
    case State::changed:
        layout->addWidget(label("The chronicles changed during reading; reload the list.",
                                {.style = TS::caption, .tint = Tint::orange}, column));
        break;
    }
    layout->addStretch();
    scroll->setWidget(column);
    detailArea_->addWidget(scroll);
}

QWidget* EntityMemoryView::mentionBlock(const HourlyMemoryEntityRecord& record, QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* hour = new QHBoxLayout;
    hour->addWidget(label(Texts::hourStart(record.hourStart), {.style = TS::headline}, block), 0, Qt::AlignBaseline);
    hour->addWidget(label(Texts::hourEnd(record.hourStart), {.style = TS::callout, .tint = Tint::secondary}, block), 0,
                    Qt::AlignBaseline);
    hour->addStretch();
    layout->addLayout(hour);
    for (const auto& claim : record.update.claims) layout->addWidget(fact(claim, block));
    layout->addWidget(Style::divider(block));
    return block;
}

QWidget* EntityMemoryView::fact(const HourlyMemoryClaim& claim, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (claim.kind == HourlyMemoryClaimKind::humanAssertion) {
        layout->addWidget(label("Later human declaration", {.style = TS::caption2, .tint = Tint::secondary}, box));
        if (const auto date = Texts::noteDate(claim, loader_->corrections())) {
            layout->addWidget(label(*date, {.style = TS::caption, .tint = Tint::secondary, .weight = QFont::DemiBold}, box));
        }
    }
    layout->addWidget(Style::selectableText(qt(claim.text), {.wrap = true, .selectable = true}, box));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(label(Texts::kindLabel(claim.kind), {.style = TS::caption2, .tint = Tint::secondary}, box));
    const auto sources = loader_->openableSources(claim);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto* button = new QPushButton(qt(Texts::sourceButton(claim.kind, i + 1)), box);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(Style::textFont(TS::caption));
        button->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; padding: 0; }"));
        connect(button, &QPushButton::clicked, this, [this, citation = sources[i]] {
            if (openSource_) openSource_(citation);
        });
        row->addWidget(button);
    }
    row->addStretch();
    layout->addLayout(row);
    return box;
}

} // namespace TarvoVuvoApp::UI
