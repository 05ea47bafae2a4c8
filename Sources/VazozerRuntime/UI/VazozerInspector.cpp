#include "VazozerRuntime/UI/VazozerInspector.hpp"

#include <algorithm>

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QScrollArea>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Platform/MainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/UI/TarvoDesign.hpp"
#include "VazozerRuntime/UI/ExclusionsSheet.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"
#include "VazozerRuntime/UI/RecordDetail.hpp"
#include "VazozerRuntime/UI/VazozerInspectorPanels.hpp"
#include "VazozerRuntime/VazozerInspectorModel.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace VazozerRuntime::UI {

namespace {

constexpr auto idRole = Qt::UserRole + 1;

QToolButton* toolButton(const QString& text, std::string_view symbolName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(QIcon(symbol(symbolName, color(InspectorTint::primary, button->palette()), 16)));
    button->setAutoRaise(true);
    return button;
}

QWidget* expandingSpacer(QWidget* parent) {
    auto* spacer = new QWidget(parent);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return spacer;
}

} // namespace

VazozerInspector::VazozerInspector(std::shared_ptr<VazozerSession> session, Platform::MainQueue& queue,
                                   HourlyErrorFeed hourly, std::shared_ptr<Platform::UserDefaults> defaults,
                                   InspectorActions actions, DateTextContext dates, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), queue_(queue), hourly_(std::move(hourly)),
      defaults_(std::move(defaults)), actions_(std::move(actions)), dates_(std::move(dates)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildToolbar());

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(buildListColumn());
    detailPane_ = new QStackedWidget(splitter);
    detailPane_->setMinimumWidth(600);
    auto* welcomeScroll = new QScrollArea(detailPane_);
    welcomeScroll->setObjectName(QStringLiteral("welcomeScroll"));
    welcomeScroll->setWidgetResizable(true);
    welcomeScroll->setFrameShape(QFrame::NoFrame);
    welcomeScroll->setWidget(makeWelcomePage());
    welcome_ = welcomeScroll;
    detailPane_->addWidget(welcome_);
    splitter->addWidget(detailPane_);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({310, 900});
    layout->addWidget(splitter, 1);

    banner_ = textLabel({}, {.style = TextStyle::caption, .tint = InspectorTint::red, .wrap = true}, this);
    banner_->setObjectName(QStringLiteral("hourlyBanner"));
    banner_->setContentsMargins(10, 10, 10, 10);
    banner_->setAutoFillBackground(true);
    QPalette bar = banner_->palette();
    bar.setColor(QPalette::Window, bar.color(QPalette::Window).darker(104));
    banner_->setPalette(bar);
    layout->addWidget(banner_);

    sessionSubscription_ = session_->subscribe([this] { scheduleRefresh(); });
    if (hourly_.subscribe) hourlySubscription_ = hourly_.subscribe([this] { refreshBanner(); });
    refresh();
}

VazozerInspector::~VazozerInspector() = default;

QWidget* VazozerInspector::buildToolbar() {
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("inspectorToolbar"));
    toolbar->setMovable(false);
    toolbar->setIconSize(QSize(16, 16));
    toolbar->setContentsMargins(8, 2, 8, 2);

    auto* state = new QWidget(toolbar);
    auto* stateLayout = new QHBoxLayout(state);
    stateLayout->setContentsMargins(0, 0, 0, 0);
    stateLayout->setSpacing(7);
    stateDot_ = new QLabel(state);
    stateDot_->setFixedSize(7, 7);
    stateText_ = textLabel({}, {.style = TextStyle::callout, .weight = QFont::Medium}, state);
    stateText_->setObjectName(QStringLiteral("captureState"));
    stateLayout->addWidget(stateDot_, 0, Qt::AlignVCenter);
    stateLayout->addWidget(stateText_, 0, Qt::AlignVCenter);

    toolbar->addWidget(expandingSpacer(toolbar));
    toolbar->addWidget(state);
    toolbar->addWidget(expandingSpacer(toolbar));

    understand_ = toolButton(QStringLiteral("Understand"), "text.magnifyingglass", toolbar);
    connect(understand_, &QToolButton::clicked, this, [this] {
        if (actions_.openWindow) actions_.openWindow("understanding-inspector");
    });
    startPause_ = toolButton({}, "play.fill", toolbar);
    startPause_->setObjectName(QStringLiteral("startPause"));
    connect(startPause_, &QToolButton::clicked, this, [this] { toggleCapture(); });
    exclusionsButton_ = toolButton(QStringLiteral("Exclusions"), "hand.raised", toolbar);
    exclusionsButton_->setToolTip(QStringLiteral("Choose the excluded applications and domains"));
    connect(exclusionsButton_, &QToolButton::clicked, this, [this] { presentExclusions(); });

    dataButton_ = toolButton(QStringLiteral("Data"), "externaldrive", toolbar);
    dataButton_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(dataButton_);
    const QColor primary = color(InspectorTint::primary, menu->palette());
    menu->addAction(QIcon(symbol("folder", primary, 16)), QStringLiteral("Open local data"), this,
                    [this] { openLocalData(); });
    menu->addAction(QIcon(symbol("trash", color(InspectorTint::red, menu->palette()), 16)),
                    QStringLiteral("Clear history…"), this, [this] { confirmClearHistory(); });
    dataButton_->setMenu(menu);

    for (QToolButton* button : {understand_, startPause_, exclusionsButton_, dataButton_}) toolbar->addWidget(button);
    return toolbar;
}

QWidget* VazozerInspector::buildListColumn() {
    auto* columnWidget = new QWidget(this);
    columnWidget->setObjectName(QStringLiteral("listColumn"));
    columnWidget->setMinimumWidth(270);
    columnWidget->setMaximumWidth(390);
    columnWidget->setAutoFillBackground(true);
    QPalette sidebar = columnWidget->palette();
    sidebar.setColor(QPalette::Window, Platform::UI::TarvoDesign::sidebar(Platform::UI::appearanceOf(sidebar)));
    columnWidget->setPalette(sidebar);

    auto* layout = new QVBoxLayout(columnWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    summary_ = new SessionSummary(session_, columnWidget);
    layout->addWidget(summary_);
    layout->addWidget(divider(columnWidget));

    recordArea_ = new QStackedWidget(columnWidget);
    emptyState_ = new QWidget(recordArea_);
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setContentsMargins(22, 22, 22, 22);
    empty->setSpacing(10);
    auto* emptySymbol = new QLabel(emptyState_);
    emptySymbol->setPixmap(symbol("text.viewfinder", color(InspectorTint::secondary, emptyState_->palette()), 28));
    empty->addWidget(emptySymbol);
    empty->addWidget(textLabel(QStringLiteral("The session starts here"), {.style = TextStyle::headline}, emptyState_));
    empty->addWidget(textLabel(QStringLiteral("Start the capture, then use another application. The accessible texts "
                                              "of its active window will appear here."),
                               {.style = TextStyle::callout, .tint = InspectorTint::secondary, .wrap = true},
                               emptyState_));
    empty->addStretch(1);
    recordArea_->addWidget(emptyState_);

    recordList_ = new QListWidget(recordArea_);
    recordList_->setObjectName(QStringLiteral("recordList"));
    recordList_->setSelectionMode(QAbstractItemView::SingleSelection);
    recordList_->setFrameShape(QFrame::NoFrame);
    recordList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    recordList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    recordList_->viewport()->setAutoFillBackground(false);
    // A light selection, as sidebars draw it, so that the rows' coloured badges stay readable.
    QPalette listPalette = recordList_->palette();
    QColor highlight = color(InspectorTint::accent, listPalette);
    highlight.setAlphaF(0.22f);
    listPalette.setColor(QPalette::Highlight, highlight);
    recordList_->setPalette(listPalette);
    recordList_->setAutoFillBackground(false);
    connect(recordList_, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = recordList_->selectedItems();
        if (selected.isEmpty()) return;
        select(Platform::UUID::parse(selected.front()->data(idRole).toString().toStdString()));
    });
    recordArea_->addWidget(recordList_);
    layout->addWidget(recordArea_, 1);
    layout->addWidget(divider(columnWidget));

    auto* counters = new QWidget(columnWidget);
    auto* countersLayout = new QVBoxLayout(counters);
    countersLayout->setContentsMargins(14, 14, 14, 14);
    countersLayout->setSpacing(6);
    observationsCounter_ = textLabel({}, {.style = TextStyle::caption, .weight = QFont::Medium}, counters);
    observationsCounter_->setObjectName(QStringLiteral("observationsCounter"));
    eventsCounter_ = textLabel({}, {.style = TextStyle::caption, .tint = InspectorTint::secondary, .wrap = true}, counters);
    eventsCounter_->setObjectName(QStringLiteral("eventsCounter"));
    countersLayout->addWidget(observationsCounter_);
    countersLayout->addWidget(eventsCounter_);
    layout->addWidget(counters);
    return columnWidget;
}

void VazozerInspector::select(std::optional<Platform::UUID> id) {
    selection_ = std::move(id);
    refreshSelection();
    refreshDetail();
}

// A read changes the session several times in one turn of the main queue (its status, then the
// record's): the inspector shows the state the turn ends with, once.
void VazozerInspector::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    queue_.post([inspector = QPointer<VazozerInspector>(this)] {
        if (!inspector) return;
        inspector->refreshPending_ = false;
        inspector->refresh();
    });
}

void VazozerInspector::refresh() {
    refreshToolbar();
    summary_->refresh();
    refreshRecords();
    refreshDetail();
    refreshBanner();
}

void VazozerInspector::refreshToolbar() {
    const auto toolbar = VazozerInspectorModel::toolbar(session_->isRunning(), session_->permissionGranted(),
                                                        session_->owner().pendingEffect.has_value());
    const QColor dot = color(toolbar.stateDot, palette());
    stateDot_->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, %4); border-radius: 3px;")
                                 .arg(dot.red())
                                 .arg(dot.green())
                                 .arg(dot.blue())
                                 .arg(dot.alpha()));
    stateText_->setText(qt(toolbar.stateText));
    startPause_->setText(qt(toolbar.buttonLabel));
    startPause_->setIcon(QIcon(symbol(toolbar.buttonSymbol, color(InspectorTint::primary, palette()), 16)));
    startPause_->setToolTip(qt(toolbar.buttonHelp));
    startPause_->setEnabled(toolbar.buttonEnabled);
}

void VazozerInspector::refreshRecords() {
    const auto& records = session_->records();
    std::vector<Platform::UUID> ids;
    ids.reserve(records.size());
    for (const auto& record : records) ids.push_back(record.id);

    if (ids != listedIDs_) {
        const QSignalBlocker blocker(recordList_);
        const auto insertRow = [&](int position, const VazozerCore::VazozerRecord& record) {
            auto* item = new QListWidgetItem();
            item->setData(idRole, qt(record.id.uuidString()));
            recordList_->insertItem(position, item);
            auto* row = new RecordRow(record, dates_);
            item->setSizeHint(QSize(0, row->sizeHint().height()));
            recordList_->setItemWidget(item, row);
        };
        // Records arrive at the front and leave from the back: the rows that stay are kept, so a
        // new record costs one row, not the whole list.
        std::size_t added = ids.size();
        if (!listedIDs_.empty()) {
            const auto first = std::find(ids.begin(), ids.end(), listedIDs_.front());
            added = static_cast<std::size_t>(first - ids.begin());
        }
        const std::size_t kept = ids.size() - added;
        if (added < ids.size() && kept <= listedIDs_.size() &&
            std::equal(ids.begin() + static_cast<std::ptrdiff_t>(added), ids.end(), listedIDs_.begin())) {
            for (auto row = static_cast<int>(listedIDs_.size()); row-- > static_cast<int>(kept);)
                delete recordList_->takeItem(row);
        } else {
            recordList_->clear();
            added = ids.size();
        }
        for (std::size_t index = 0; index < added; ++index) insertRow(static_cast<int>(index), records[index]);
        listedIDs_ = std::move(ids);
    }
    refreshSelection();
    recordArea_->setCurrentWidget(records.empty() ? emptyState_ : static_cast<QWidget*>(recordList_));
    observationsCounter_->setText(qt(VazozerInspectorModel::observationsCounter(session_->totalObservations())));
    eventsCounter_->setText(qt(VazozerInspectorModel::eventsCounter(records.size())));
}

void VazozerInspector::refreshSelection() {
    // Only the first row with the id is highlighted, as only the first record with it is shown.
    const QSignalBlocker blocker(recordList_);
    recordList_->clearSelection();
    if (!selection_) return;
    const QString selected = qt(selection_->uuidString());
    for (int row = 0; row < recordList_->count(); ++row) {
        QListWidgetItem* item = recordList_->item(row);
        if (item->data(idRole).toString() != selected) continue;
        item->setSelected(true);
        return;
    }
}

void VazozerInspector::refreshDetail() {
    const auto discardDetail = [this] {
        if (!detail_) return;
        detailPane_->removeWidget(detail_);
        detail_->hide();
        detail_->deleteLater();
        detail_ = nullptr;
    };
    const auto* record = VazozerInspectorModel::selectedRecord(session_->records(), selection_);
    if (record == nullptr) {
        detailPane_->setCurrentWidget(welcome_);
        discardDetail();
        return;
    }
    if (detail_ && detail_->record().id == record->id) return;
    discardDetail();
    // A new page per record: its snapshot and presentation choice start afresh.
    detail_ = new RecordDetail(*record, session_, queue_, dates_, detailPane_);
    detailPane_->addWidget(detail_);
    detailPane_->setCurrentWidget(detail_);
}

void VazozerInspector::refreshBanner() {
    const std::optional<std::string> error = hourly_.error ? hourly_.error() : std::nullopt;
    banner_->setVisible(error.has_value());
    banner_->setText(error ? qt(*error) : QString());
}

void VazozerInspector::toggleCapture() {
    // The running state is read when the task runs, not when the button was pressed.
    Platform::spawn(queue_, [session = session_](std::stop_token) -> Platform::Task<void> {
        if (session->isRunning()) {
            co_await session->pause();
        } else {
            co_await session->start(true);
        }
    });
}

void VazozerInspector::presentExclusions() {
    if (showsExclusions_) return;
    showsExclusions_ = true;
    sheet_ = new ExclusionsSheet(session_, queue_, defaults_, this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet_, &QDialog::finished, this, [this] {
        showsExclusions_ = false;
        sheetRegistration_.reset();
    });
    sheet_->open();
    sheetRegistration_ = registerSheet(*sheet_, SheetKind::editing);
}

void VazozerInspector::openLocalData() {
    if (actions_.openFolder) {
        actions_.openFolder(session_->storageURL());
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(session_->storageURL().string())));
}

void VazozerInspector::confirmClearHistory() {
    if (confirmsDeletion_) return;
    confirmsDeletion_ = true;
    auto* alert = new QMessageBox(this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QStringLiteral("Clear all local observations?"));
    alert->setText(QStringLiteral("Clear all local observations?"));
    alert->setInformativeText(QStringLiteral("Capture will be paused. The source texts and the history of Tarvo will be "
                                             "deleted from this computer. This operation cannot be undone."));
    alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* clear = alert->addButton(QStringLiteral("Clear"), QMessageBox::DestructiveRole);
    connect(alert, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton* button) {
        if (button == clear) clearConfirmed();
    });
    connect(alert, &QMessageBox::finished, this, [this] {
        confirmsDeletion_ = false;
        confirmationRegistration_.reset();
    });
    confirmation_ = alert;
    alert->open();
    // Closing it for a quit is its Cancel: nothing is cleared.
    confirmationRegistration_ = registerSheet(*alert, SheetKind::readOnly);
}

SheetRegistration VazozerInspector::registerSheet(QDialog& sheet, SheetKind kind) {
    if (!actions_.registerSheet) return {};
    return actions_.registerSheet(sheet, kind, [sheet = QPointer<QDialog>(&sheet)] {
        if (sheet) sheet->reject();
    });
}

void VazozerInspector::clearConfirmed() {
    Platform::spawn(queue_, [session = session_, inspector = QPointer<VazozerInspector>(this)](
                                std::stop_token) -> Platform::Task<void> {
        const bool cleared = co_await session->clearHistory();
        if (cleared && inspector) {
            inspector->selection_.reset();
            inspector->refresh();
        }
    });
}

} // namespace VazozerRuntime::UI
