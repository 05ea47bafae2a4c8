#include "TarvoVuvoApp/UI/Activity/LocalActivityView.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Platform/MainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/ActivityPage/LocalActivityPageModel.hpp"
#include "TarvoVuvoApp/ActivityPage/LocalActivityTexts.hpp"
#include "TarvoVuvoApp/ActivityPage/TarvoJournalPresentation.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionCoordinator.hpp"
#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"
#include "TarvoVuvoApp/UI/Activity/ActivityDisclosure.hpp"
#include "TarvoVuvoApp/UI/Activity/LocalActivityDetailView.hpp"
#include "TarvoVuvoApp/UI/InterfaceLanguage.hpp"
#include "TarvoVuvoApp/UI/QuitSheetRegistration.hpp"
#include "VazozerCore/VazozerRecord.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"

namespace TarvoVuvoApp::UI {

namespace Style = VazozerRuntime::UI;
namespace J = JournalPresentationTexts;
namespace T = LocalActivityTexts;
using Tint = VazozerRuntime::InspectorTint;

namespace {

QString localized(const char* key, const std::string& language) { return Style::qt(J::text(key, language)); }

// The card of a group: a button whose whole rectangle answers clicks, drawn by its labels.
class JournalCardButton : public QAbstractButton {
public:
    explicit JournalCardButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("journal-card"));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!underMouse()) return;
        QPainter painter(this);
        painter.fillRect(rect(), Style::quaternaryFill(palette(), 0.25));
    }
};

QWidget* contentUnavailable(std::string_view symbol, QLabel*& title, QLabel*& description, QWidget* parent) {
    auto* panel = new QWidget(parent);
    auto* stack = new QVBoxLayout(panel);
    stack->setSpacing(8);
    auto* icon = new QLabel(panel);
    icon->setPixmap(Style::symbol(symbol, Style::color(Tint::secondary, panel->palette()), 40));
    stack->addWidget(icon, 0, Qt::AlignHCenter);
    title = Style::textLabel({}, {.style = Style::TextStyle::title3, .weight = QFont::DemiBold}, panel);
    title->setAlignment(Qt::AlignHCenter);
    stack->addWidget(title, 0, Qt::AlignHCenter);
    description = Style::textLabel({}, {.tint = Tint::secondary, .wrap = true}, panel);
    description->setAlignment(Qt::AlignHCenter);
    stack->addWidget(description, 0, Qt::AlignHCenter);
    return panel;
}

QDialog* makeSheet(QWidget* over, const QString& name) {
    auto* sheet = new QDialog(over);
    sheet->setObjectName(name);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setMinimumSize(800, 600);
    return sheet;
}

} // namespace

LocalActivityView::LocalActivityView(Members members, Platform::MainQueue& queue, InterfaceLanguage& language,
                                     QuitSheetRouter& router, ActivityDates::Context dates, QWidget* parent)
    : QWidget(parent), members_(std::move(members)), queue_(queue), language_(language), router_(router), dates_(std::move(dates)) {
    setObjectName(QStringLiteral("local-activity"));
    if (members_.corrections) seenCorrectionRevision_ = members_.corrections->revision();

    auto* column = new QWidget(this);
    column->setMaximumWidth(columnWidth);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(35, 24, 35, 0);
    stack->setSpacing(22);

    // Header.
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(7);
    title_ = new QLabel(column);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(27);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    titles->addWidget(title_);
    subtitle_ = Style::textLabel({}, {.tint = Tint::secondary}, column);
    QFont subtitleFont = subtitle_->font();
    subtitleFont.setPixelSize(12);
    subtitle_->setFont(subtitleFont);
    titles->addWidget(subtitle_);
    header->addLayout(titles);
    header->addStretch(1);
    refresh_ = new QPushButton(column);
    refresh_->setObjectName(QStringLiteral("refresh"));
    connect(refresh_, &QPushButton::clicked, this, [this] { Platform::spawn(queue_, members_.model->refresh()); });
    header->addWidget(refresh_, 0, Qt::AlignTop);
    stack->addLayout(header);

    // Search field.
    auto* searchBox = new QFrame(column);
    searchBox->setObjectName(QStringLiteral("search-box"));
    searchBox->setStyleSheet(QStringLiteral("#search-box { background: palette(base); border-radius: 12px; }"));
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(11, 11, 11, 11);
    auto* glass = new QLabel(searchBox);
    glass->setPixmap(Style::symbol("magnifyingglass", Style::color(Tint::secondary, palette()), 16));
    searchRow->addWidget(glass);
    search_ = new QLineEdit(searchBox);
    search_->setObjectName(QStringLiteral("search"));
    search_->setFrame(false);
    search_->setText(Style::qt(members_.model->query()));
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { members_.model->setQuery(text.toStdString()); });
    searchRow->addWidget(search_, 1);
    busy_ = new QProgressBar(searchBox);
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(40, 8);
    searchRow->addWidget(busy_);
    stack->addWidget(searchBox);

    // Journal list, with the empty-list panel over it.
    auto* listHolder = new QWidget(column);
    auto* listGrid = new QGridLayout(listHolder);
    listGrid->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(listHolder);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    listArea_ = new QWidget(scroll_);
    listArea_->setObjectName(QStringLiteral("journal-list"));
    listLayout_ = new QVBoxLayout(listArea_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(24);
    scroll_->setWidget(listArea_);
    listGrid->addWidget(scroll_, 0, 0);
    emptyPanel_ = contentUnavailable("text.magnifyingglass", emptyTitle_, emptyDescription_, listHolder);
    emptyPanel_->setObjectName(QStringLiteral("empty-journal"));
    listGrid->addWidget(emptyPanel_, 0, 0, Qt::AlignCenter);
    stack->addWidget(listHolder, 1);

    // Bottom bar, under the whole width.
    footer_ = new QFrame(this);
    footer_->setObjectName(QStringLiteral("journal-footer"));
    footer_->setAutoFillBackground(true);
    QPalette barPalette = footer_->palette();
    barPalette.setColor(QPalette::Window, barPalette.color(QPalette::AlternateBase));
    footer_->setPalette(barPalette);
    footerLayout_ = new QVBoxLayout(footer_);
    footerLayout_->setContentsMargins(16, 10, 16, 10);
    footerLayout_->setSpacing(6);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* centred = new QHBoxLayout;
    // Centred, as wide as the window allows up to its maximum.
    centred->addStretch(1);
    centred->addWidget(column, 1000);
    centred->addStretch(1);
    outer->addLayout(centred, 1);
    outer->addWidget(footer_);

    refresh();
    redrawTimer_ = new QTimer(this);
    redrawTimer_->setSingleShot(true);
    redrawTimer_->setInterval(static_cast<int>(members_.redrawInterval * 1000));
    connect(redrawTimer_, &QTimer::timeout, this, [this] {
        if (!std::exchange(redrawOwed_, false)) return;
        refresh();
        redrawTimer_->start();
    });
    subscription_ = members_.model->subscribe([this] { modelChanged(); });
    if (members_.corrections) correctionsSubscription_ = members_.corrections->subscribe([this] { refresh(); });
    connect(&language_, &InterfaceLanguage::changed, this, &LocalActivityView::refresh);
}

LocalActivityView::~LocalActivityView() {
    subscription_.reset();
    correctionsSubscription_.reset();
    // The sheets close with the page; their registrations go with them.
    if (correctionEditor_) delete correctionEditor_.data();
    if (sourceSheet_) delete sourceSheet_.data();
    if (observationSheet_) delete observationSheet_.data();
}

std::vector<QAbstractButton*> LocalActivityView::cards() const {
    std::vector<QAbstractButton*> found;
    for (auto* button : listArea_->findChildren<QAbstractButton*>(QStringLiteral("journal-card"))) found.push_back(button);
    return found;
}

std::vector<QAbstractButton*> LocalActivityView::sourceChoosers() const {
    std::vector<QAbstractButton*> found;
    for (auto* button : listArea_->findChildren<QAbstractButton*>(QStringLiteral("source-chooser"))) found.push_back(button);
    return found;
}

// The first change is drawn at once; those that follow within the interval are drawn together at
// its end.
void LocalActivityView::modelChanged() {
    if (members_.redrawInterval <= 0) return refresh();
    // The progress indicator follows at once: held for the interval, it would show (and animate)
    // nearly all the time while captures come in.
    drawProgress();
    if (redrawTimer_->isActive()) {
        redrawOwed_ = true;
        return;
    }
    refresh();
    redrawTimer_->start();
}

// While a pass runs: the progress indicator shows and "Refresh" waits.
void LocalActivityView::drawProgress() {
    const bool refreshing = members_.model->isRefreshing();
    busy_->setVisible(refreshing);
    refresh_->setEnabled(!refreshing);
}

void LocalActivityView::refresh() {
    const auto language = language_.current();
    const auto& model = *members_.model;
    title_->setText(localized(T::title, language));
    subtitle_->setText(localized(T::subtitle, language));
    refresh_->setText(localized(T::refresh, language));
    search_->setPlaceholderText(localized(T::searchPlaceholder, language));
    if (search_->text().toStdString() != model.query()) search_->setText(Style::qt(model.query()));
    drawProgress();

    const auto panel = J::emptyPanel(!model.entries().empty(), model.isRefreshing(), model.query(), language);
    emptyPanel_->setVisible(panel.has_value());
    // A hidden panel keeps no text: assistive technologies list hidden labels too.
    emptyTitle_->setText(panel ? Style::qt(panel->title) : QString());
    emptyDescription_->setText(panel ? Style::qt(panel->description) : QString());
    // Hidden, the list waits: it is drawn as the page shows.
    if (isVisible() && listIsStale(language)) rebuildList(language);

    const auto footer = J::footer({model.entries().size(), model.query(), model.summary(), model.time(), model.diagnostics(),
                                   model.error()},
                                  language);
    if (!footerContent_ || *footerContent_ != footer || footerLanguage_ != language) rebuildFooter(footer, language);

    // An invalidation of the corrections ends the draft: its sources may be gone.
    if (members_.corrections && members_.corrections->revision() != seenCorrectionRevision_) {
        seenCorrectionRevision_ = members_.corrections->revision();
        endCorrection();
    }
    syncObservationSheet(language);
    syncSourceSheet(language);
}

bool LocalActivityView::listIsStale(const std::string& language) const {
    return !listEntries_ || *listEntries_ != members_.model->entries() || listLanguage_ != language;
}

void LocalActivityView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Changes that came while hidden were not drawn; the whole page is, so that the list and the
    // panels around it show the same moment.
    refresh();
}

// The row of one card: the card button, the source chooser of a group of several sightings, and
// the divider under it. Kept across redraws; `draw` sets its texts from the group it shows now.
class LocalActivityView::JournalRow : public QWidget {
public:
    JournalRow(LocalActivityView& view, QWidget* parent) : QWidget(parent), view_(view) {
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        auto* content = new QWidget(this);
        rowLayout_ = new QHBoxLayout(content);
        rowLayout_->setContentsMargins(0, 6, 0, 6);
        rowLayout_->setSpacing(12);

        button_ = new JournalCardButton(content);
        auto* lines = new QVBoxLayout(button_);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(6);
        auto* first = new QHBoxLayout;
        first->setSpacing(8);
        time_ = Style::textLabel({}, {.style = Style::TextStyle::caption, .tint = Tint::secondary}, button_);
        QFont timeFont = time_->font();
        timeFont.setStyleHint(QFont::Monospace);
        time_->setFont(timeFont);
        first->addWidget(time_, 0, Qt::AlignBaseline);
        title_ = Style::textLabel({}, {.style = Style::TextStyle::callout, .weight = QFont::Medium, .wrap = true}, button_);
        title_->setMaximumHeight(title_->fontMetrics().lineSpacing() * 2 + 2);
        first->addWidget(title_, 1, Qt::AlignBaseline);
        first->addSpacing(4);
        lines->addLayout(first);
        second_ = new QHBoxLayout;
        second_->setSpacing(6);
        second_->addStretch(1);
        lines->addLayout(second_);
        time_->setAttribute(Qt::WA_TransparentForMouseEvents);
        title_->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(button_, &QAbstractButton::clicked, this, [this] { view_.members_.model->setSelectedID(opens_); });
        rowLayout_->addWidget(button_, 1);
        stack->addWidget(content);
        divider_ = Style::divider(this);
        stack->addWidget(divider_);
    }

    const TarvoJournalGroup& group() const { return group_; }

    void draw(const TarvoJournalGroup& group, const std::string& language, bool dividerBelow) {
        divider_->setVisible(dividerBelow);
        if (group == group_ && language == language_) return;
        group_ = group;
        auto card = J::card(group, language, view_.dates_);
        if (card == card_ && language == language_) return;
        setText(time_, Style::qt(card.time));
        setText(title_, Style::qt(card.title));
        const auto hint = localized(T::cardHint, language);
        if (button_->accessibleName() != Style::qt(card.title)) button_->setAccessibleName(Style::qt(card.title));
        if (button_->accessibleDescription() != hint) button_->setAccessibleDescription(hint);
        if (button_->toolTip() != hint) button_->setToolTip(hint);
        drawSecondLine(card.secondLine);
        drawChooser(card.hasSourceChooser, language);
        opens_ = card.opens;
        card_ = std::move(card);
        language_ = language;
    }

private:
    static void setText(QLabel* label, const QString& text) {
        if (label->text() != text) label->setText(text);
    }

    // Labels are set again in place; only a line of another length gets new ones.
    void drawSecondLine(const std::vector<std::string>& texts) {
        if (texts.size() != secondLabels_.size()) {
            for (auto* label : secondLabels_) delete label;
            secondLabels_.clear();
            for (std::size_t index = 0; index < texts.size(); ++index) {
                auto* label = Style::textLabel({}, {.style = Style::TextStyle::caption, .tint = Tint::secondary}, button_);
                label->setAttribute(Qt::WA_TransparentForMouseEvents);
                second_->insertWidget(static_cast<int>(index), label);
                secondLabels_.push_back(label);
            }
        }
        for (std::size_t index = 0; index < texts.size(); ++index) setText(secondLabels_[index], Style::qt(texts[index]));
    }

    void drawChooser(bool wanted, const std::string& language) {
        if (!wanted) {
            if (chooser_) {
                // Deferred: the choice in its menu may be what caused this redraw.
                chooser_->hide();
                chooser_->deleteLater();
                chooser_ = nullptr;
            }
            return;
        }
        if (!chooser_) {
            chooser_ = new QToolButton(button_->parentWidget());
            chooser_->setObjectName(QStringLiteral("source-chooser"));
            chooser_->setAutoRaise(true);
            chooser_->setIcon(QIcon(Style::symbol("doc.on.doc", Style::color(Tint::secondary, palette()), 14)));
            chooser_->setPopupMode(QToolButton::InstantPopup);
            auto* menu = new QMenu(chooser_);
            // Built as it opens, so that the checkmark follows the current selection.
            connect(menu, &QMenu::aboutToShow, this, [this, menu] {
                menu->clear();
                auto& view = view_;
                const auto language = view.language_.current();
                for (const auto& item : J::sourceItems(group_, view.members_.model->selectedID(), language, view.dates_)) {
                    auto* action = menu->addAction(Style::qt(item.label));
                    if (item.isChecked) action->setIcon(QIcon(Style::symbol("checkmark", palette().color(QPalette::Text), 14)));
                    connect(action, &QAction::triggered, this, [&view, id = item.id] { view.members_.model->setSelectedID(id); });
                }
            });
            chooser_->setMenu(menu);
            rowLayout_->addWidget(chooser_, 0);
        }
        const auto versions = localized(T::sourceVersions, language);
        if (chooser_->accessibleName() != versions) chooser_->setAccessibleName(versions);
        if (chooser_->toolTip() != versions) chooser_->setToolTip(versions);
    }

    LocalActivityView& view_;
    QHBoxLayout* rowLayout_ = nullptr;
    JournalCardButton* button_ = nullptr;
    QLabel* time_ = nullptr;
    QLabel* title_ = nullptr;
    QHBoxLayout* second_ = nullptr;
    std::vector<QLabel*> secondLabels_;
    QToolButton* chooser_ = nullptr;
    QFrame* divider_ = nullptr;
    TarvoJournalGroup group_;
    std::optional<J::Card> card_;
    std::string language_;
    std::optional<Platform::UUID> opens_;
};

std::vector<QWidget*> LocalActivityView::rows() const { return {rows_.begin(), rows_.end()}; }

void LocalActivityView::rebuildList(const std::string& language) {
    const auto& entries = members_.model->entries();
    listEntries_ = entries;
    listLanguage_ = language;
    const auto days = TarvoJournalPresentation::days(entries, ActivityDates::calendar(dates_), proximity);

    // A group that keeps one of the entries of a row drawn before keeps that row (a new sighting
    // joins the newest group; an older group gains or loses sightings at its ends).
    std::unordered_map<Platform::UUID, JournalRow*> rowOfEntry;
    for (auto* row : rows_) {
        for (const auto& entry : row->group().entries) rowOfEntry.try_emplace(entry.id, row);
    }
    std::unordered_set<JournalRow*> kept;
    std::vector<std::vector<JournalRow*>> placed(days.size());
    for (std::size_t day = 0; day < days.size(); ++day) {
        for (const auto& group : days[day].groups) {
            JournalRow* row = nullptr;
            for (const auto& entry : group.entries) {
                const auto found = rowOfEntry.find(entry.id);
                if (found != rowOfEntry.end() && !kept.contains(found->second)) {
                    row = found->second;
                    break;
                }
            }
            if (row) kept.insert(row);
            placed[day].push_back(row);
        }
    }
    // A new group takes the row of a group gone before a row is made: while the user works, each
    // capture brings a group and pushes the oldest out, and new widgets at every capture would
    // each be announced to the accessibility bus and kept there.
    std::vector<JournalRow*> spare;
    for (auto* row : rows_) {
        if (!kept.contains(row)) spare.push_back(row);
    }
    std::reverse(spare.begin(), spare.end());
    for (auto& dayRows : placed) {
        for (auto*& row : dayRows) {
            if (row) continue;
            if (spare.empty()) {
                row = makeRow(listArea_);
            } else {
                row = spare.back();
                spare.pop_back();
            }
            kept.insert(row);
        }
    }

    // The same rows in the same places: only their texts change. Taking them out of the layouts
    // and back would throw away every row's measured height, and each capture while the user types
    // would measure the whole list again.
    if (placed == placement_) {
        for (std::size_t day = 0; day < days.size(); ++day) {
            const auto heading = Style::qt(ActivityDates::dayHeading(days[day].day, dates_));
            if (blocks_[day].heading->text() != heading) blocks_[day].heading->setText(heading);
            const auto& groups = days[day].groups;
            for (std::size_t index = 0; index < groups.size(); ++index)
                placed[day][index]->draw(groups[index], language, index + 1 < groups.size());
        }
        return;
    }
    placement_ = placed;

    // Every row and block out of the layouts first: a kept row may move to another day.
    for (auto& block : blocks_) {
        while (QLayoutItem* item = block.rows->takeAt(0)) delete item;
    }
    while (QLayoutItem* item = listLayout_->takeAt(0)) delete item;
    for (auto* row : rows_) {
        if (kept.contains(row)) continue;
        // Deferred: the card whose click caused this redraw may be in it.
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    while (blocks_.size() > days.size()) {
        blocks_.back().widget->hide();
        blocks_.back().widget->deleteLater();
        blocks_.pop_back();
    }

    for (std::size_t day = 0; day < days.size(); ++day) {
        if (day == blocks_.size()) {
            DayBlock block;
            block.widget = new QWidget(listArea_);
            auto* blockStack = new QVBoxLayout(block.widget);
            blockStack->setContentsMargins(0, 0, 0, 0);
            blockStack->setSpacing(8);
            block.heading = Style::textLabel({}, {.tint = Tint::secondary, .weight = QFont::DemiBold}, block.widget);
            QFont font = block.heading->font();
            font.setPixelSize(12);
            block.heading->setFont(font);
            block.heading->setObjectName(QStringLiteral("day-heading"));
            blockStack->addWidget(block.heading);
            block.rows = new QVBoxLayout;
            block.rows->setSpacing(0);
            blockStack->addLayout(block.rows);
            blocks_.push_back(block);
        }
        const auto& block = blocks_[day];
        const auto heading = Style::qt(ActivityDates::dayHeading(days[day].day, dates_));
        if (block.heading->text() != heading) block.heading->setText(heading);
        const auto& groups = days[day].groups;
        for (std::size_t index = 0; index < groups.size(); ++index) {
            auto* row = placed[day][index];
            block.rows->addWidget(row);
            row->draw(groups[index], language, index + 1 < groups.size());
            row->show();
            rows_.push_back(row);
        }
        listLayout_->addWidget(block.widget);
        block.widget->show();
    }
    listLayout_->addStretch(1);
}

LocalActivityView::JournalRow* LocalActivityView::makeRow(QWidget* parent) { return new JournalRow(*this, parent); }

// The bar keeps its labels and its disclosure group: a new capture changes its counts and times,
// which are set again in place.
void LocalActivityView::rebuildFooter(const J::Footer& footer, const std::string& language) {
    const bool sameTimes = footerContent_ && footerContent_->timeRows == footer.timeRows && footerLanguage_ == language;
    footerContent_ = footer;
    footerLanguage_ = language;
    if (!footerSummary_) {
        auto* top = new QHBoxLayout;
        footerSummary_ = Style::textLabel({}, {.style = Style::TextStyle::caption}, footer_);
        top->addWidget(footerSummary_);
        top->addStretch(1);
        footerSearchNote_ = Style::textLabel({}, {.style = Style::TextStyle::caption, .tint = Tint::secondary}, footer_);
        top->addWidget(footerSearchNote_);
        footerLayout_->addLayout(top);
        footerError_ = Style::textLabel({}, {.style = Style::TextStyle::caption, .tint = Tint::red, .wrap = true}, footer_);
        footerLayout_->addWidget(footerError_);
        footerWarning_ = Style::textLabel({}, {.style = Style::TextStyle::caption, .tint = Tint::orange, .wrap = true}, footer_);
        footerLayout_->addWidget(footerWarning_);
        footerCutNotice_ = Style::textLabel({}, {.style = Style::TextStyle::caption2, .tint = Tint::secondary, .wrap = true}, footer_);
        footerLayout_->addWidget(footerCutNotice_);
    }
    const auto draw = [](QLabel* label, const std::optional<std::string>& text) {
        label->setVisible(text.has_value());
        const auto shown = text ? Style::qt(*text) : QString();
        if (label->text() != shown) label->setText(shown);
    };
    draw(footerSummary_, footer.summary);
    draw(footerSearchNote_, footer.searchNote);
    draw(footerError_, footer.error);
    draw(footerWarning_, footer.diagnosticsWarning);
    draw(footerCutNotice_, footer.cutNotice);

    if (footer.timeRows.empty()) {
        if (timeGroup_) timeGroup_->hide();
        return;
    }
    auto content = [rows = footer.timeRows, estimate = J::text(T::timeEstimate, language)](QWidget* holder) -> QWidget* {
        auto* body = new QWidget(holder);
        auto* stack = new QVBoxLayout(body);
        stack->setContentsMargins(0, 4, 0, 0);
        stack->setSpacing(2);
        for (const auto& [app, duration] : rows) {
            auto* row = new QHBoxLayout;
            row->addWidget(Style::textLabel(Style::qt(app), {.style = Style::TextStyle::caption}, body));
            row->addStretch(1);
            row->addWidget(Style::textLabel(Style::qt(duration), {.style = Style::TextStyle::caption}, body));
            stack->addLayout(row);
        }
        stack->addWidget(Style::textLabel(Style::qt(estimate), {.style = Style::TextStyle::caption2, .tint = Tint::secondary, .wrap = true},
                                          body));
        return body;
    };
    const auto title = localized(T::timePerApplication, language);
    if (!timeGroup_) {
        timeGroup_ = new ActivityDisclosure(title, Style::textFont(Style::TextStyle::caption), Style::color(Tint::primary, palette()),
                                            std::move(content), timeExpanded_, footer_);
        connect(timeGroup_->button(), &QToolButton::toggled, this, [this](bool open) { timeExpanded_ = open; });
        // Under the summary, over the messages.
        footerLayout_->insertWidget(1, timeGroup_);
    } else {
        if (timeGroup_->button()->text() != title) timeGroup_->button()->setText(title);
        if (!sameTimes) timeGroup_->setContent(std::move(content));
        timeGroup_->show();
    }
}

void LocalActivityView::syncObservationSheet(const std::string& language) {
    const auto& model = *members_.model;
    if (!model.selectedID()) {
        if (observationSheet_) observationSheet_->reject();
        return;
    }
    if (!observationSheet_) {
        auto* sheet = makeSheet(window(), QStringLiteral("observation-sheet"));
        auto* stack = new QVBoxLayout(sheet);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        auto* header = new QHBoxLayout;
        header->setContentsMargins(12, 12, 12, 12);
        observationTitle_ = Style::textLabel({}, {.style = Style::TextStyle::headline}, sheet);
        header->addWidget(observationTitle_);
        header->addStretch(1);
        correct_ = nullptr;
        if (members_.corrections) {
            correct_ = new QPushButton(sheet);
            correct_->setObjectName(QStringLiteral("correct"));
            connect(correct_, &QPushButton::clicked, this, &LocalActivityView::startCorrection);
            header->addWidget(correct_);
        }
        closeObservation_ = new QPushButton(sheet);
        connect(closeObservation_, &QPushButton::clicked, this, [this] { members_.model->setSelectedID(std::nullopt); });
        header->addWidget(closeObservation_);
        stack->addLayout(header);
        stack->addWidget(Style::divider(sheet));
        observationBody_ = new QVBoxLayout;
        stack->addLayout(observationBody_, 1);
        observationBodyKey_.clear();
        observationRegistration_ = new QuitSheetRegistration(
            sheet, QuitSheetRouter::SheetKind::readOnly, [this] { members_.model->setSelectedID(std::nullopt); }, router_);
        // Any way the sheet goes (Escape, "Close", a quit) ends the selection.
        connect(sheet, &QDialog::finished, this, [this] {
            endCorrection();
            if (sourceSheet_) sourceSheet_->reject();
            observationSheet_.clear();
            observationRegistration_ = nullptr;
            if (members_.model->selectedID()) members_.model->setSelectedID(std::nullopt);
        });
        observationSheet_ = sheet;
        sheet->open();
    }
    observationTitle_->setText(localized(T::savedObservation, language));
    closeObservation_->setText(localized(T::close, language));
    if (correct_) {
        const auto& detail = model.selectedDetail();
        correct_->setText(localized(T::correct, language));
        correct_->setEnabled(detail && detail->content && !members_.corrections->isSaving());
    }
    observationRegistration_->setKind(correctionDraft_ ? QuitSheetRouter::SheetKind::editing : QuitSheetRouter::SheetKind::readOnly);
    rebuildObservationBody(language);
}

void LocalActivityView::rebuildObservationBody(const std::string& language) {
    const auto& model = *members_.model;
    std::string key;
    if (model.selectedDetail()) {
        key = "detail:" + model.selectedDetail()->entry.id.uuidString();
    } else if (model.error()) {
        key = "error:" + *model.error() + ":" + language;
    } else {
        key = "reading:" + language;
    }
    if (key == observationBodyKey_) return;
    observationBodyKey_ = key;
    Style::clearLayout(observationBody_);
    if (model.selectedDetail()) {
        // The open-source request outlives the render that started it.
        auto open = [model = members_.model, queue = &queue_] { Platform::spawn(*queue, model->openSource()); };
        observationBody_->addWidget(new LocalActivityDetailView(*model.selectedDetail(), open, dates_, observationSheet_));
        return;
    }
    if (model.error()) {
        QLabel* title = nullptr;
        QLabel* description = nullptr;
        auto* panel = contentUnavailable("exclamationmark.triangle", title, description, observationSheet_);
        title->setText(localized(T::observationUnavailable, language));
        description->setText(Style::qt(J::message(*model.error(), {}, language)));
        observationBody_->addWidget(panel, 1, Qt::AlignCenter);
        return;
    }
    auto* reading = new QWidget(observationSheet_);
    auto* stack = new QVBoxLayout(reading);
    auto* progress = new QProgressBar(reading);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(160);
    stack->addWidget(progress, 0, Qt::AlignHCenter);
    stack->addWidget(Style::textLabel(localized(T::readingObservation, language), {.tint = Tint::secondary}, reading), 0, Qt::AlignHCenter);
    observationBody_->addWidget(reading, 1, Qt::AlignCenter);
}

void LocalActivityView::syncSourceSheet(const std::string& language) {
    const auto& record = members_.model->sourceRecord();
    const std::string key = record ? record->id.uuidString() : std::string();
    if (sourceSheet_ && sourceSheetKey_ != key) sourceSheet_->reject();
    if (!record || sourceSheet_) {
        if (sourceSheet_) {
            if (auto* title = sourceSheet_->findChild<QLabel*>(QStringLiteral("source-title"))) title->setText(localized(T::sourceObservation, language));
            if (auto* close = sourceSheet_->findChild<QPushButton*>(QStringLiteral("close-source"))) close->setText(localized(T::close, language));
        }
        return;
    }
    QWidget* over = observationSheet_ ? static_cast<QWidget*>(observationSheet_.data()) : window();
    auto* sheet = makeSheet(over, QStringLiteral("source-sheet"));
    auto* stack = new QVBoxLayout(sheet);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    auto* title = Style::textLabel(localized(T::sourceObservation, language), {.style = Style::TextStyle::headline}, sheet);
    title->setObjectName(QStringLiteral("source-title"));
    header->addWidget(title);
    header->addStretch(1);
    auto* close = new QPushButton(localized(T::close, language), sheet);
    close->setObjectName(QStringLiteral("close-source"));
    connect(close, &QPushButton::clicked, this, [this] { members_.model->closeSource(); });
    header->addWidget(close);
    stack->addLayout(header);
    stack->addWidget(Style::divider(sheet));
    if (members_.makeSourceView) stack->addWidget(members_.makeSourceView(*record, sheet), 1);
    new QuitSheetRegistration(sheet, QuitSheetRouter::SheetKind::readOnly, [this] { members_.model->closeSource(); }, router_);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (sourceSheet_ == sheet) sourceSheet_.clear();
        if (members_.model->sourceRecord()) members_.model->closeSource();
    });
    sourceSheet_ = sheet;
    sourceSheetKey_ = key;
    sheet->open();
}

void LocalActivityView::startCorrection() {
    const auto& detail = members_.model->selectedDetail();
    if (!detail || !members_.corrections) return;
    correctionDraft_ = J::correctionDraft(detail->entry, language_.current());
    if (members_.makeCorrectionEditor && observationSheet_) {
        auto* editor = members_.makeCorrectionEditor(*correctionDraft_, observationSheet_);
        if (editor) {
            connect(editor, &QDialog::finished, this, [this, editor] {
                if (correctionEditor_ != editor) return;
                correctionEditor_.clear();
                correctionDraft_.reset();
                refresh();
            });
            correctionEditor_ = editor;
            editor->open();
        }
    }
    refresh();
}

void LocalActivityView::endCorrection() {
    if (!correctionDraft_ && !correctionEditor_) return;
    correctionDraft_.reset();
    if (auto* editor = correctionEditor_.data()) {
        correctionEditor_.clear();
        editor->reject();
    }
}

} // namespace TarvoVuvoApp::UI
