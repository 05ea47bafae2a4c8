#include "TarvoVuvoApp/UI/Memory/TarvoMemoryView.hpp"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "Platform/DateText.hpp"
#include "Platform/UI/TarvoAgentPortrait.hpp"
#include "Platform/UI/TarvoDesign.hpp"
#include "Platform/UI/TarvoSoftButtonStyle.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/TarvoMemoryHomeContent.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/TarvoMemoryTimeline.hpp"
#include "TarvoVuvoApp/UI/InterfaceLanguage.hpp"
#include "TarvoVuvoApp/UI/Memory/MemoryDisclosure.hpp"
#include "TarvoVuvoApp/UI/Workspace/WorkspaceSymbols.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"

namespace TarvoVuvoApp::UI {

namespace Style = VazozerRuntime::UI;
namespace Content = TarvoMemoryHomeContent;
using namespace UnderstandingEngine;
using Style::qt;
using Tint = VazozerRuntime::InspectorTint;
using TS = Style::TextStyle;

namespace {

QColor inkColor(const QWidget* widget) {
    return Platform::UI::TarvoDesign::ink(Platform::UI::appearanceOf(widget->palette()));
}

QPushButton* plainButton(const QString& title, QWidget* parent, std::optional<QColor> color = std::nullopt,
                         TS style = TS::body) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Style::textFont(style));
    if (color) button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; }").arg(color->name()));
    return button;
}

QPushButton* linkButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Style::textFont(TS::caption));
    button->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; padding: 0; }"));
    return button;
}

QLabel* label(const std::string& text, Style::LabelOptions options, QWidget* parent) {
    return Style::textLabel(qt(text), options, parent);
}


QWidget* card(QWidget* parent, double opacity, int radius, int inset, const char* accessibleID, bool outline) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(accessibleID));
    frame->setAccessibleName(QString::fromLatin1(accessibleID));
    auto glacier = Platform::UI::TarvoDesign::glacier();
    glacier.setAlphaF(opacity);
    const auto hairline = Platform::UI::TarvoDesign::hairline(parent->palette());
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(%2,%3,%4,%5); border-radius: %6px; border: %7; }")
                             .arg(QString::fromLatin1(accessibleID))
                             .arg(glacier.red())
                             .arg(glacier.green())
                             .arg(glacier.blue())
                             .arg(glacier.alphaF())
                             .arg(radius)
                             .arg(outline ? QStringLiteral("1px solid rgba(%1,%2,%3,%4)")
                                                .arg(hairline.red())
                                                .arg(hairline.green())
                                                .arg(hairline.blue())
                                                .arg(hairline.alphaF())
                                          : QStringLiteral("none")));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(inset, inset, inset, inset);
    return frame;
}

} // namespace

TarvoMemoryView::TarvoMemoryView(std::shared_ptr<PeriodicMemoryModel> model,
                                 std::shared_ptr<HourlyMemoryCoordinating> coordinator, TarvoMemoryViewInputs inputs,
                                 InterfaceLanguage& language, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      coordinator_(std::move(coordinator)),
      inputs_(std::move(inputs)),
      language_(language) {
    setAutoFillBackground(true);
    auto palette = this->palette();
    palette.setColor(QPalette::Window, Platform::UI::TarvoDesign::canvas(palette));
    setPalette(palette);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(35, 28, 35, 28);
    auto* holder = new QWidget(this);
    holder->setMaximumWidth(960);
    column_ = new QVBoxLayout(holder);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(22);
    outer->addStretch();
    outer->addWidget(holder, 100);
    outer->addStretch();

    modelSubscription_ = model_->subscribe([this] { scheduleRefresh(); });
    coordinatorSubscription_ = coordinator_->subscribe([this] { scheduleRefresh(); });
    observation_ = observationKey();
    if (inputs_.subscribeObservation) {
        observationSubscription_ = inputs_.subscribeObservation([this] { observationChanged(); });
    }
    connect(&language_, &InterfaceLanguage::changed, this, [this] { scheduleRefresh(); });
    refresh();
}

TarvoMemoryView::~TarvoMemoryView() = default;

void TarvoMemoryView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

std::string TarvoMemoryView::text(std::string_view key) const { return Content::text(key, currentLanguage_); }

bool TarvoMemoryView::isCurrentPeriod() const { return Content::isCurrentPeriod(model_->period(), model_->now()); }

void TarvoMemoryView::refresh() {
    refreshPending_ = false;
    currentLanguage_ = language_.current();
    if (model_->isLoading() && !wasLoading_) {
        // A new load: every card starts closed again.
        openCards_.clear();
        openEntityGroups_.clear();
        withoutContentOpen_ = false;
    }
    wasLoading_ = model_->isLoading();
    // A redraw of the same load keeps the hour list where the user scrolled it.
    const int scrolled = listScroll_ && !model_->isLoading() ? listScroll_->verticalScrollBar()->value() : 0;
    listScroll_ = nullptr;
    recentCard_ = nullptr;
    Style::clearLayout(column_);
    auto* holder = column_->parentWidget();
    column_->addWidget(makeHeader(holder));
    column_->addWidget(makeHeading(holder));
    column_->addWidget(makePeriodBar(holder));
    if (isCurrentPeriod()) {
        recentCard_ = makeRecentActivity(holder);
        column_->addWidget(recentCard_);
    }
    Content::Status status;
    status.language = currentLanguage_;
    status.modelError = model_->error();
    status.coordinatorError = coordinator_->error();
    if (const auto line = Content::errorLine(status)) {
        column_->addWidget(label(*line, {.style = TS::callout, .tint = Tint::red, .wrap = true}, holder));
    }
    column_->addWidget(makeContent(holder), 1);
    column_->addWidget(makeFooter(holder));
    if (listScroll_ && scrolled > 0) {
        QTimer::singleShot(0, listScroll_, [scroll = listScroll_, scrolled] { scroll->verticalScrollBar()->setValue(scrolled); });
    }
}

TarvoMemoryView::ObservationKey TarvoMemoryView::observationKey() const {
    ObservationKey key;
    if (inputs_.observationRunning) key.running = inputs_.observationRunning();
    if (inputs_.observationPermission) key.permission = inputs_.observationPermission();
    if (inputs_.observationError) key.error = inputs_.observationError();
    if (const auto* records = inputs_.recentRecords ? inputs_.recentRecords() : nullptr) {
        if (const auto latest = TarvoMemoryTimeline::latestVazozer(*records)) key.latest = latest->id;
    }
    return key;
}

void TarvoMemoryView::observationChanged() {
    // The capture tells of every observation: only the recent activity card follows a new one.
    auto now = observationKey();
    const auto before = std::exchange(observation_, now);
    if (now.running != before.running || now.permission != before.permission || now.error != before.error) {
        scheduleRefresh();
        return;
    }
    if (now.latest == before.latest || !recentCard_ || refreshPending_) return;
    auto* replacement = makeRecentActivity(column_->parentWidget());
    const int index = column_->indexOf(recentCard_);
    recentCard_->hide();
    recentCard_->deleteLater();
    column_->insertWidget(index, replacement);
    recentCard_ = replacement;
}

QWidget* TarvoMemoryView::makeHeader(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = label(text("Memory"), {}, row);
    QFont font = title->font();
    font.setPixelSize(27);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    layout->addWidget(title);
    layout->addStretch();
    auto* observations = plainButton(qt(text("Observations")), row);
    connect(observations, &QPushButton::clicked, this, [this] {
        if (inputs_.openObservations) inputs_.openObservations();
    });
    layout->addWidget(observations);
    auto* more = new QToolButton(row);
    more->setText(qt(text("More")));
    more->setPopupMode(QToolButton::InstantPopup);
    more->setAutoRaise(true);
    auto* menu = new QMenu(more);
    const auto item = [this, menu](std::string_view key, std::function<void()> action) {
        auto* entry = menu->addAction(qt(text(key)));
        connect(entry, &QAction::triggered, this, [action = std::move(action)] {
            if (action) action();
        });
    };
    item("Chronicles", inputs_.openChronicles);
    item("People & projects", inputs_.openTopics);
    item("Reports", inputs_.openReports);
    item("Refresh saved memory", [this] { model_->invalidate(); });
    more->setMenu(menu);
    layout->addWidget(more);
    return row;
}

QWidget* TarvoMemoryView::makeHeading(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(6);
    lines->addWidget(label(text("Your work, within reach."), {.style = TS::title2, .weight = QFont::Medium}, row));
    lines->addWidget(label(Content::localized("Your day, saved as you work. Open a summary to revisit the activity behind it.",
                                              "Votre journ\u00e9e, sauvegard\u00e9e au fil du travail. Ouvrez un r\u00e9sum\u00e9 "
                                              "pour retrouver l\u2019activit\u00e9 qui l\u2019a nourri.",
                                              currentLanguage_),
                           {.style = TS::callout, .tint = Tint::secondary, .wrap = true}, row));
    layout->addLayout(lines, 1);
    auto* picker = new QComboBox(row);
    picker->setAccessibleName(qt(text("Period")));
    picker->addItem(qt(text("Day")));
    picker->addItem(qt(text("Week")));
    picker->setCurrentIndex(model_->period().unit == PeriodicMemoryUnit::day ? 0 : 1);
    connect(picker, &QComboBox::activated, this, [this](int index) {
        model_->show(index == 0 ? PeriodicMemoryUnit::day : PeriodicMemoryUnit::week);
    });
    layout->addWidget(picker, 0, Qt::AlignTop);
    return row;
}

QWidget* TarvoMemoryView::makePeriodBar(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const auto ink = inkColor(this);
    auto* previous = plainButton(QStringLiteral("\u2039"), row, ink, TS::title3);
    previous->setAccessibleName(qt(text("Previous period")));
    connect(previous, &QPushButton::clicked, this, [this] { model_->showPrevious(); });
    layout->addWidget(previous);
    std::string title = Content::periodTitle(model_->period(), model_->calendar(), currentLanguage_);
    auto* titleLabel = label(title, {.style = TS::callout, .weight = QFont::Medium}, row);
    titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
    titleLabel->setObjectName(QStringLiteral("memory-period-title"));
    layout->addWidget(titleLabel);
    auto* next = plainButton(QStringLiteral("\u203a"), row, ink, TS::title3);
    next->setAccessibleName(qt(text("Next period")));
    connect(next, &QPushButton::clicked, this, [this] { model_->showVuvo(); });
    layout->addWidget(next);
    layout->addStretch();
    const bool day = model_->period().unit == PeriodicMemoryUnit::day;
    auto* current = plainButton(qt(text(day ? "Today" : "This week")), row, ink);
    connect(current, &QPushButton::clicked, this, [this] { model_->showCurrent(); });
    layout->addWidget(current);
    return row;
}

QWidget* TarvoMemoryView::makeRecentActivity(QWidget* parent) {
    auto* frame = card(parent, 0.10, 10, 16, "memory-recent-activity", false);
    auto* layout = static_cast<QVBoxLayout*>(frame->layout());
    layout->setSpacing(10);
    const auto& l = currentLanguage_;
    const auto ink = inkColor(this);
    auto* header = new QHBoxLayout;
    auto* clock = new QLabel(frame);
    clock->setPixmap(clockSymbol(palette().color(QPalette::WindowText), 14));
    header->addWidget(clock);
    header->addWidget(label(Content::localized("Recent activity", "Activit\u00e9 r\u00e9cente", l),
                            {.style = TS::callout, .weight = QFont::DemiBold}, frame));
    header->addStretch();
    auto* see = plainButton(qt(Content::localized("See observations", "Voir les observations", l)), frame, ink, TS::caption);
    connect(see, &QPushButton::clicked, this, [this] {
        if (inputs_.openObservations) inputs_.openObservations();
    });
    header->addWidget(see);
    layout->addLayout(header);

    const auto* records = inputs_.recentRecords ? inputs_.recentRecords() : nullptr;
    const auto latest = records ? TarvoMemoryTimeline::latestVazozer(*records) : std::nullopt;
    if (latest && latest->snapshot) {
        auto* row = new QHBoxLayout;
        row->addWidget(label(latest->snapshot->source.appName, {.style = TS::callout, .weight = QFont::Medium}, frame));
        row->addStretch();
        // The computer's own locale and zone, whatever the interface language.
        row->addWidget(label(Platform::DateText::skeleton(latest->timestamp, "jms"),
                             {.style = TS::caption, .tint = Tint::secondary, .monospaced = true}, frame));
        layout->addLayout(row);
        if (const auto excerpt = TarvoMemoryTimeline::excerpt(*latest->snapshot)) {
            auto* excerptLabel = label(*excerpt, {.style = TS::callout, .tint = Tint::secondary, .wrap = true}, frame);
            excerptLabel->setMaximumHeight(excerptLabel->fontMetrics().lineSpacing() * 2 + 2);
            layout->addWidget(excerptLabel);
        }
        auto* open = plainButton(qt(Content::localized("Open this observation", "Ouvrir cette observation", l)), frame,
                                 ink, TS::caption);
        connect(open, &QPushButton::clicked, this, [this, id = latest->id] {
            if (inputs_.openObservation) inputs_.openObservation(id);
        });
        layout->addWidget(open, 0, Qt::AlignLeft);
    } else {
        layout->addWidget(label(Content::localized("Open Observations to browse activity already saved on this computer.",
                                                   "Ouvrez les observations pour consulter l\u2019activit\u00e9 d\u00e9j\u00e0 "
                                                   "enregistr\u00e9e sur cet ordinateur.",
                                                   l),
                                {.style = TS::callout, .tint = Tint::secondary, .wrap = true}, frame));
    }
    layout->addWidget(label(Content::localized("Screen text is saved as you work. Summaries below appear after the end of "
                                               "each hour.",
                                               "Le texte \u00e0 l\u2019\u00e9cran est enregistr\u00e9 au fil du travail. Les "
                                               "r\u00e9sum\u00e9s ci-dessous apparaissent apr\u00e8s la fin de chaque heure.",
                                               l),
                            {.style = TS::caption, .tint = Tint::secondary, .wrap = true}, frame));
    return frame;
}

QWidget* TarvoMemoryView::makeContent(QWidget* parent) {
    if (model_->isLoading()) {
        auto* box = new QWidget(parent);
        auto* layout = new QVBoxLayout(box);
        auto* bar = new QProgressBar(box);
        bar->setRange(0, 0);
        bar->setMaximumWidth(200);
        layout->addStretch();
        layout->addWidget(bar, 0, Qt::AlignHCenter);
        layout->addWidget(label(text("Reading saved memory\u2026"), {.tint = Tint::secondary}, box), 0, Qt::AlignHCenter);
        layout->addStretch();
        return box;
    }
    const auto& summary = model_->summary();
    if (!summary || summary->hours().empty()) {
        auto* box = new QWidget(parent);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(makeEmptyCard(box));
        layout->addStretch();
        layout->addSpacing(20);
        return box;
    }
    auto* scroll = new QScrollArea(parent);
    listScroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* list = new QWidget(scroll);
    list->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(22);
    std::vector<PeriodicMemoryHour> quiet;
    for (const auto& hour : TarvoMemoryTimeline::recentFirst(summary->hours())) {
        if (Content::isWithoutScreenContent(hour)) {
            quiet.push_back(hour);
            continue;
        }
        layout->addWidget(moment(hour, list));
    }
    if (!quiet.empty()) {
        auto* group = new MemoryDisclosure(list);
        group->labelLayout()->addWidget(label(Content::withoutContentGroupTitle(quiet.size(), currentLanguage_),
                                              {.style = TS::callout, .tint = Tint::secondary}, group));
        for (const auto& hour : quiet) group->contentLayout()->addWidget(moment(hour, group));
        group->setOpen(withoutContentOpen_);
        connect(group, &MemoryDisclosure::toggled, this, [this](bool open) { withoutContentOpen_ = open; });
        layout->addWidget(group);
    }
    layout->addWidget(label(Content::pendingLine(summary->coverage.pendingHours, currentLanguage_),
                            {.style = TS::caption, .tint = Tint::secondary, .wrap = true}, list));
    layout->addStretch();
    scroll->setWidget(list);
    return scroll;
}

QWidget* TarvoMemoryView::makeEmptyCard(QWidget* parent) {
    Content::Status status;
    status.language = currentLanguage_;
    status.observationRunning = inputs_.observationRunning ? inputs_.observationRunning() : std::nullopt;
    status.observationPermission = inputs_.observationPermission ? inputs_.observationPermission() : std::nullopt;
    status.observationError = inputs_.observationError ? inputs_.observationError() : std::nullopt;
    status.modelError = model_->error();
    status.coordinatorError = coordinator_->error();
    status.isCurrentPeriod = isCurrentPeriod();
    status.vuvoRunAt = coordinator_->vuvoRunAt();
    status.isActive = coordinator_->isActive();
    status.isWorking = coordinator_->isWorking();
    status.now = model_->now();

    auto* frame = card(parent, 0.07, 12, 24, "memory-first-activity", true);
    auto* layout = static_cast<QVBoxLayout*>(frame->layout());
    layout->setSpacing(16);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(9);
    auto* dot = new QLabel(frame);
    dot->setFixedSize(7, 7);
    const QColor dotColor = status.observationRunning == true ? QColor(52, 199, 89) : inkColor(this);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(dotColor.name()));
    titleRow->addWidget(dot);
    auto* title = label(Content::emptyTitle(status), {}, frame);
    QFont font = title->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);
    layout->addWidget(label(Content::emptyExplanation(status), {.style = TS::callout, .tint = Tint::secondary, .wrap = true},
                            frame));
    if (const auto line = Content::nextReadingLine(status)) {
        auto* next = label(*line, {.style = TS::caption, .weight = QFont::Medium}, frame);
        next->setStyleSheet(QStringLiteral("color: %1;").arg(inkColor(this).name()));
        layout->addWidget(next);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    auto* see = new Platform::UI::TarvoSoftButton(
        qt(Content::localized("See saved activity", "Voir l\u2019activit\u00e9 enregistr\u00e9e", currentLanguage_)), false,
        frame);
    connect(see, &QPushButton::clicked, this, [this] {
        if (inputs_.openObservations) inputs_.openObservations();
    });
    buttons->addWidget(see);
    if (Content::showsSettingsButton(status)) {
        auto* settings = plainButton(
            qt(Content::localized("Observation settings", "R\u00e9glages de l\u2019observation", currentLanguage_)), frame);
        connect(settings, &QPushButton::clicked, this, [this] {
            if (inputs_.openSettings) inputs_.openSettings();
        });
        buttons->addWidget(settings);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    return frame;
}

QWidget* TarvoMemoryView::makeFooter(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new Platform::UI::TarvoAgentPortrait(34, row));
    auto* ask = plainButton(qt(text("Ask about your work")), row, inkColor(this));
    connect(ask, &QPushButton::clicked, this, [this] {
        if (inputs_.ask) inputs_.ask();
    });
    layout->addWidget(ask);
    layout->addStretch();
    auto* topic = plainButton(qt(text("Find a topic")), row, std::nullopt, TS::callout);
    connect(topic, &QPushButton::clicked, this, [this] {
        if (inputs_.openTopics) inputs_.openTopics();
    });
    layout->addWidget(topic);
    return row;
}

QWidget* TarvoMemoryView::moment(const PeriodicMemoryHour& hour, QWidget* parent) {
    auto* group = new MemoryDisclosure(parent);
    group->setObjectName(QStringLiteral("memory-hour-card"));
    auto* labels = group->labelLayout();
    labels->setSpacing(7);
    labels->setContentsMargins(0, 8, 0, 8);
    labels->addWidget(label(Content::hourLabel(hour, model_->period().unit, model_->calendar(), currentLanguage_),
                            {.style = TS::caption, .tint = Tint::secondary}, group));
    auto* title = label(Content::hourTitle(hour, currentLanguage_), {.style = TS::callout, .weight = QFont::Medium, .wrap = true},
                        group);
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    labels->addWidget(title);

    auto* content = group->contentLayout();
    content->setSpacing(16);
    content->setContentsMargins(24, 14, 0, 14);
    if (hour.overlapsBoundary) {
        content->addWidget(label(text("This chronicle overlaps the selected period and is shown in full."),
                                 {.style = TS::caption, .tint = Tint::secondary, .wrap = true}, group));
    }
    if (hour.isCurrent()) {
        const auto& report = *hour.record.report;
        if (report.chronicle.empty() && report.entityUpdates.empty()) {
            content->addWidget(label(text("No chronicle text for this hour."), {.style = TS::callout, .tint = Tint::secondary},
                                     group));
        }
        for (const auto& claim : report.chronicle) content->addWidget(statement(claim, group));
        if (!report.entityUpdates.empty()) {
            auto* entities = new MemoryDisclosure(group);
            entities->labelLayout()->addWidget(label(text("People, projects and subjects"), {.style = TS::callout}, entities));
            for (const auto& update : report.entityUpdates) {
                auto* block = new QWidget(entities);
                auto* blockLayout = new QVBoxLayout(block);
                blockLayout->setContentsMargins(0, 8, 0, 8);
                blockLayout->setSpacing(12);
                blockLayout->addWidget(label(update.entity, {.style = TS::callout, .weight = QFont::DemiBold}, block));
                for (const auto& claim : update.claims) blockLayout->addWidget(statement(claim, block));
                entities->contentLayout()->addWidget(block);
            }
            const auto key = hour.record.versionID;
            entities->setOpen(openEntityGroups_.contains(key));
            connect(entities, &MemoryDisclosure::toggled, this, [this, key](bool open) {
                if (open) {
                    openEntityGroups_.insert(key);
                } else {
                    openEntityGroups_.erase(key);
                }
            });
            content->addWidget(entities);
        }
    } else {
        content->addWidget(label(Content::pendingSentence(hour, currentLanguage_),
                                 {.style = TS::callout, .tint = Tint::secondary, .wrap = true}, group));
    }
    auto* line = Style::divider(group);
    content->addWidget(line);
    const auto key = hour.record.versionID;
    group->setOpen(openCards_.contains(key));
    connect(group, &MemoryDisclosure::toggled, this, [this, key](bool open) {
        if (open) {
            openCards_.insert(key);
        } else {
            openCards_.erase(key);
        }
    });
    return group;
}

QWidget* TarvoMemoryView::statement(const HourlyMemoryClaim& claim, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    const auto addButtons = [this, box, layout](const std::vector<HourlyMemoryCitation>& citations, bool corrected) {
        if (citations.empty()) return;
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        for (std::size_t i = 0; i < citations.size(); ++i) {
            const auto title = corrected ? Content::correctedSourceButton(i + 1, currentLanguage_)
                                         : Content::sourceButton(i + 1, currentLanguage_);
            auto* button = linkButton(qt(title), box);
            connect(button, &QPushButton::clicked, this, [this, citation = citations[i]] {
                if (inputs_.openSource) inputs_.openSource(citation);
            });
            row->addWidget(button);
        }
        row->addStretch();
        layout->addLayout(row);
    };
    if (claim.kind != HourlyMemoryClaimKind::humanAssertion) {
        layout->addWidget(Style::selectableText(qt(TarvoMemoryTimeline::displayText(claim, currentLanguage_)),
                                                {.style = TS::callout, .wrap = true, .selectable = true}, box));
        layout->addWidget(label(Content::kindLabel(claim.kind, currentLanguage_), {.style = TS::caption, .tint = Tint::secondary},
                                box));
        addButtons(PeriodicMemoryModel::sourceCitations(claim), false);
        return box;
    }
    // A note shows the user's corrections it stands for, not its own text.
    for (const auto& id : claim.correctionIDs.value_or(std::vector<Platform::UUID>{})) {
        const auto found = model_->humanCorrections().find(id);
        if (found == model_->humanCorrections().end()) continue;
        layout->addWidget(label(text("Your later note"), {.style = TS::caption, .tint = Tint::secondary}, box));
        layout->addWidget(Style::selectableText(qt(found->second.assertion.text),
                                                {.style = TS::callout, .wrap = true, .selectable = true}, box));
        addButtons(found->second.targets, true);
    }
    return box;
}

} // namespace TarvoVuvoApp::UI
