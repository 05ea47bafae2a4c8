#include "TarvoVuvoApp/UI/Workspace/MemoryRootView.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "Platform/UI/TarvoDesign.hpp"
#include "Platform/UI/TarvoSoftButtonStyle.hpp"
#include "TarvoVuvoApp/UI/InterfaceLanguage.hpp"
#include "TarvoVuvoApp/UI/TarvoWindow.hpp"
#include "TarvoVuvoApp/UI/Workspace/WorkspaceSymbols.hpp"
#include "TarvoVuvoApp/Workspace/WorkspaceTexts.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"

namespace TarvoVuvoApp::UI {

namespace Style = VazozerRuntime::UI;
namespace Design = Platform::UI::TarvoDesign;
namespace T = WorkspaceTexts;
using Tint = VazozerRuntime::InspectorTint;
using N = TarvoNavigation;

namespace {

QString rgba(const QColor& color, double opacity) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(qRound(opacity * 255));
}

// A flat button whose whole area takes clicks; its look comes from a style sheet.
QPushButton* plainButton(const QString& label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

std::string pageKey(const WorkspaceDestination& destination) {
    return std::string(toString(destination.section)) + "|" + std::to_string(static_cast<int>(destination.shape)) + "|" +
           destination.identity;
}

} // namespace

MemoryRootView::MemoryRootView(std::shared_ptr<MemoryRootModel> model, InterfaceLanguage& language, PageFactory makePage,
                               QWidget* parent)
    : QWidget(parent), model_(std::move(model)), language_(language), makePage_(std::move(makePage)) {
    setObjectName(QStringLiteral("workspace"));
    const auto appearance = Platform::UI::appearanceOf(palette());

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Sidebar: a fixed-width scrolling column on the sidebar colour.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("workspaceSidebar"));
    scroll->setFixedWidth(sidebarWidth);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_ = new QWidget(scroll);
    sidebar_->setAutoFillBackground(true);
    auto sidebarPalette = sidebar_->palette();
    sidebarPalette.setColor(QPalette::Window, Design::sidebar(appearance));
    sidebar_->setPalette(sidebarPalette);
    sidebarStack_ = new QVBoxLayout(sidebar_);
    sidebarStack_->setContentsMargins(12, 12, 12, 12);
    sidebarStack_->setSpacing(3);
    scroll->setWidget(sidebar_);
    row->addWidget(scroll);

    auto* divider = new QWidget(this);
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    auto dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, Design::hairline(palette()));
    divider->setPalette(dividerPalette);
    row->addWidget(divider);

    // Main column: the strips above the page, then the page.
    auto* column = new QWidget(this);
    column->setAutoFillBackground(true);
    auto columnPalette = column->palette();
    columnPalette.setColor(QPalette::Window, Design::canvas(palette()));
    column->setPalette(columnPalette);
    auto* columnStack = new QVBoxLayout(column);
    columnStack->setContentsMargins(0, 0, 0, 0);
    columnStack->setSpacing(0);
    stripStack_ = new QVBoxLayout;
    stripStack_->setSpacing(0);
    columnStack->addLayout(stripStack_);
    pageStack_ = new QVBoxLayout;
    pageStack_->setContentsMargins(0, 0, 0, 0);
    columnStack->addLayout(pageStack_, 1);
    row->addWidget(column, 1);

    model_->appear();
    refresh();
    subscription_ = model_->subscribe([this] { refresh(); });
    connect(&language_, &InterfaceLanguage::changed, this, [this] {
        // Placeholders follow the language themselves; the other pages too.
        refresh();
    });
}

MemoryRootView::~MemoryRootView() = default;

QString MemoryRootView::text(const Platform::Localized& localized) const { return Style::qt(localized.in(language_.current())); }

QString MemoryRootView::topBarTitle() const { return topBarTitle_ ? topBarTitle_->text() : QString(); }

std::vector<QAbstractButton*> MemoryRootView::sidebarButtons() const {
    std::vector<QAbstractButton*> buttons;
    for (int index = 0; index < sidebarStack_->count(); ++index) {
        auto* widget = sidebarStack_->itemAt(index)->widget();
        if (!widget || !widget->isVisibleTo(sidebar_)) continue;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) buttons.push_back(button);
        for (auto* child : widget->findChildren<QAbstractButton*>()) buttons.push_back(child);
    }
    return buttons;
}

void MemoryRootView::refresh() {
    if (refreshing_) return;
    refreshing_ = true;
    rebuildSidebar();
    rebuildMainStrips();
    rebuildPage();
    refreshAlert();
    refreshing_ = false;
}

QWidget* MemoryRootView::makeSidebarEntry(const WorkspaceSidebarEntry& entry, QWidget* parent) {
    const auto glacier = Design::glacier();
    auto* button = plainButton({}, parent);
    button->setObjectName(QStringLiteral("sidebar-%1").arg(Style::qt(toString(entry.destination))));
    button->setAccessibleName(text(entry.title));
    button->setToolTip(text(entry.tooltip));
    button->setEnabled(entry.enabled);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 7px; }")
                              .arg(entry.selected ? rgba(glacier, 0.26) : QStringLiteral("transparent")));
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(11, 8, 11, 8);
    layout->setSpacing(10);
    const auto tint = entry.selected ? Tint::primary : Tint::secondary;
    auto* icon = new QLabel(button);
    icon->setFixedWidth(19);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(workspaceSymbol(entry.icon, Style::color(tint, palette()), 16));
    layout->addWidget(icon);
    auto* title = Style::textLabel(text(entry.title), {.tint = tint, .weight = entry.selected ? QFont::Medium : QFont::Normal}, button);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(title);
    if (entry.badge) {
        auto* badge = new QLabel(text(T::beta), button);
        auto font = badge->font();
        font.setPixelSize(10);
        font.setWeight(QFont::Medium);
        badge->setFont(font);
        badge->setStyleSheet(QStringLiteral("background: %1; color: %2; padding: 2px 5px; border-radius: 8px;")
                                 .arg(rgba(glacier, 0.2), rgba(Design::ink(Platform::UI::appearanceOf(palette())), 1)));
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(badge);
    }
    layout->addStretch(1);
    const auto destination = entry.destination;
    connect(button, &QPushButton::clicked, this, [this, destination] { model_->activateSidebarEntry(destination); });
    button->setMinimumHeight(title->sizeHint().height() + 16);
    return button;
}

void MemoryRootView::rebuildSidebar() {
    SidebarContent content{model_->primaryEntries(), model_->footEntries(), model_->captureStatus(), model_->workingDraft(),
                           language_.current()};
    if (sidebarContent_ == content) return;
    sidebarContent_ = content;
    Style::clearLayout(sidebarStack_);
    auto* wordmark = new QLabel(sidebar_);
    wordmark->setTextFormat(Qt::RichText);
    auto font = wordmark->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    wordmark->setFont(font);
    wordmark->setText(QStringLiteral("Tarvo<span style=\"color: %1\">.</span>").arg(Design::glacier().name()));
    wordmark->setContentsMargins(10, 0, 10, 6);
    wordmark->setAccessibleName(text(T::wordmark));
    sidebarStack_->addWidget(wordmark);

    for (const auto& entry : content.primary) {
        if (entry.kind == WorkspaceSidebarEntry::Kind::divider) {
            sidebarStack_->addSpacing(8);
            sidebarStack_->addWidget(Style::divider(sidebar_));
            sidebarStack_->addSpacing(8);
            continue;
        }
        sidebarStack_->addWidget(makeSidebarEntry(entry, sidebar_));
    }

    if (const auto& draft = content.draft) {
        auto* card = new QWidget(sidebar_);
        auto* stack = new QVBoxLayout(card);
        stack->setContentsMargins(12, 12, 12, 12);
        stack->setSpacing(9);
        stack->addWidget(Style::textLabel(text(T::workingOn), {.style = Style::TextStyle::caption2, .tint = Tint::secondary}, card));
        auto* open = plainButton({}, card);
        open->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; }"));
        auto* lines = new QVBoxLayout(open);
        lines->setContentsMargins(0, 0, 0, 0);
        auto* subject = Style::textLabel(Style::qt(draft->subject), {.style = Style::TextStyle::callout, .wrap = true}, open);
        subject->setMaximumHeight(subject->fontMetrics().lineSpacing() * 2);
        subject->setAttribute(Qt::WA_TransparentForMouseEvents);
        lines->addWidget(subject);
        auto* hint = Style::textLabel(text(T::draftContinue), {.style = Style::TextStyle::caption2, .tint = Tint::secondary}, open);
        hint->setAttribute(Qt::WA_TransparentForMouseEvents);
        lines->addWidget(hint);
        open->setMinimumHeight(subject->sizeHint().height() + hint->sizeHint().height() + 4);
        connect(open, &QPushButton::clicked, this, [this] { model_->openWorkingDraft(); });
        stack->addWidget(open);
        sidebarStack_->addSpacing(17);
        sidebarStack_->addWidget(card);
    }

    sidebarStack_->addStretch(1);
    sidebarStack_->addSpacing(10);
    for (const auto& entry : content.foot) sidebarStack_->addWidget(makeSidebarEntry(entry, sidebar_));

    // The capture status entry.
    const auto& status = content.status;
    auto* statusButton = plainButton({}, sidebar_);
    statusButton->setObjectName(QStringLiteral("sidebar-capture-status"));
    statusButton->setAccessibleName(text(status.text));
    statusButton->setEnabled(status.enabled);
    statusButton->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; }"));
    auto* statusStack = new QVBoxLayout(statusButton);
    statusStack->setContentsMargins(12, 12, 12, 12);
    statusStack->setSpacing(6);
    auto* statusLine = new QWidget(statusButton);
    auto* statusRow = new QHBoxLayout(statusLine);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    auto* statusText = Style::textLabel(text(status.text), {.style = Style::TextStyle::caption}, statusLine);
    auto* statusIcon = new QLabel(statusLine);
    const int iconSize = statusText->fontMetrics().height();
    statusIcon->setPixmap(workspaceSymbol(status.icon, status.icon == "circle.fill" ? Style::color(Tint::green, palette())
                                                                                    : Style::color(Tint::secondary, palette()),
                                          iconSize));
    statusRow->addWidget(statusIcon);
    statusRow->addWidget(statusText, 1);
    statusLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    statusStack->addWidget(statusLine);
    auto* manage = Style::textLabel(text(T::manageCapture), {.style = Style::TextStyle::caption2, .tint = Tint::secondary, .wrap = true}, statusButton);
    manage->setAttribute(Qt::WA_TransparentForMouseEvents);
    statusStack->addWidget(manage);
    statusButton->setMinimumHeight(statusLine->sizeHint().height() + manage->sizeHint().height() + 30);
    connect(statusButton, &QPushButton::clicked, this, [this] { model_->activateCaptureStatus(); });
    sidebarStack_->addSpacing(20);
    sidebarStack_->addWidget(statusButton);
}

QWidget* MemoryRootView::makeTopBar() {
    const auto bar = model_->topBar();
    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("workspaceTopBar"));
    strip->setFixedHeight(topBarHeight);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(28, 0, 28, 0);
    row->setSpacing(8);
    auto font = strip->font();
    font.setPixelSize(12);
    strip->setFont(font);

    if (bar.breadcrumb) {
        auto* posts = plainButton(text(T::posts), strip);
        posts->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
        connect(posts, &QPushButton::clicked, this, [this] { model_->openPostsFromBreadcrumb(); });
        row->addWidget(posts);
        row->addWidget(Style::textLabel(text(T::slash), {.style = Style::TextStyle::caption, .tint = Tint::tertiary}, strip));
        topBarTitle_ = Style::textLabel(bar.draftSubject ? Style::qt(*bar.draftSubject) : text(T::newDraft),
                                        {.style = Style::TextStyle::caption, .tint = Tint::secondary}, strip);
    } else {
        topBarTitle_ = Style::textLabel(text(bar.title), {.style = Style::TextStyle::caption, .weight = QFont::DemiBold}, strip);
    }
    topBarTitle_->setObjectName(QStringLiteral("workspaceTitle"));
    row->addWidget(topBarTitle_);
    row->addStretch(1);

    if (bar.showsCaptureControls) {
        auto* toggle = plainButton({}, strip);
        toggle->setObjectName(QStringLiteral("workspaceCaptureToggle"));
        toggle->setEnabled(bar.captureEnabled);
        toggle->setToolTip(text(bar.captureHelp));
        toggle->setAccessibleName(text(bar.captureHelp));
        toggle->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 13px; }")
                                  .arg(rgba(Design::glacier(), 0.1)));
        auto* line = new QHBoxLayout(toggle);
        line->setContentsMargins(10, 7, 10, 7);
        line->setSpacing(7);
        auto* dot = new QLabel(toggle);
        dot->setFixedSize(6, 6);
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;")
                               .arg(rgba(Style::color(bar.captureRunning ? Tint::green : Tint::secondary, palette()), 1)));
        line->addWidget(dot);
        auto* label = Style::textLabel(text(bar.captureLabel), {.style = Style::TextStyle::caption}, toggle);
        line->addWidget(label);
        auto* icon = new QLabel(toggle);
        icon->setPixmap(Style::symbol(bar.captureRunning ? "pause.fill" : "play.fill", Style::color(Tint::primary, palette()), 9));
        line->addWidget(icon);
        for (auto* child : {static_cast<QWidget*>(dot), static_cast<QWidget*>(label), static_cast<QWidget*>(icon)}) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        toggle->setMinimumSize(line->sizeHint());
        connect(toggle, &QPushButton::clicked, this, [this] { model_->toggleCapture(); });
        row->addWidget(toggle);

        auto* settings = new QToolButton(strip);
        settings->setAutoRaise(true);
        settings->setFixedSize(28, 28);
        settings->setIcon(QIcon(workspaceSymbol("slider.horizontal.3", Style::color(Tint::primary, palette()), 16)));
        settings->setToolTip(text(T::captureSettings));
        settings->setAccessibleName(text(T::captureSettings));
        connect(settings, &QToolButton::clicked, this, [this] { model_->select(N::settings); });
        row->addWidget(settings);
    }
    return strip;
}

QWidget* MemoryRootView::makeSectionBar(const WorkspaceSectionBar& bar) {
    auto* strip = new QWidget(this);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(24, 10, 24, 10);
    row->setSpacing(16);
    row->addWidget(Style::textLabel(text(bar.title), {.style = Style::TextStyle::headline, .weight = QFont::DemiBold}, strip));
    auto* items = new QHBoxLayout;
    items->setSpacing(5);
    for (const auto& item : bar.items) {
        auto* button = new Platform::UI::TarvoSoftButton(text(item.title), item.selected, strip);
        const auto destination = item.destination;
        connect(button, &QPushButton::clicked, this, [this, destination] { model_->select(destination); });
        items->addWidget(button);
    }
    row->addLayout(items);
    row->addStretch(1);
    return strip;
}

QWidget* MemoryRootView::makeJournalBar(const WorkspaceJournalBar& bar) {
    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("workspaceJournalBar"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(35, 12, 35, 0);
    if (bar.showsBackToMemory) {
        auto* back = plainButton(text(T::backToMemory), strip);
        connect(back, &QPushButton::clicked, this, [this] { model_->select(N::days); });
        row->addWidget(back);
    }
    row->addStretch(1);
    auto* more = new QToolButton(strip);
    more->setText(text(T::more));
    more->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(more);
    for (const auto& item : bar.menu) {
        const auto destination = item.destination;
        menu->addAction(text(item.title), this, [this, destination] { model_->select(destination); });
    }
    more->setMenu(menu);
    row->addWidget(more);
    return strip;
}

void MemoryRootView::rebuildMainStrips() {
    StripContent content{model_->topBar(),    model_->previewMode(), model_->showsNotificationSummary(),
                         model_->sectionBar(), model_->journalBar(),  language_.current()};
    if (stripContent_ == content) return;
    stripContent_ = content;
    topBarTitle_ = nullptr;
    Style::clearLayout(stripStack_);
    stripStack_->addWidget(makeTopBar());
    stripStack_->addWidget(Style::divider(this));

    if (model_->previewMode()) {
        auto* banner = new QWidget(this);
        banner->setAutoFillBackground(true);
        banner->setStyleSheet(QStringLiteral("background: %1;").arg(rgba(Design::glacier(), 0.16)));
        auto* row = new QHBoxLayout(banner);
        row->setContentsMargins(28, 8, 28, 8);
        row->setSpacing(8);
        auto* hammer = new QLabel(banner);
        hammer->setPixmap(workspaceSymbol("hammer", Design::ink(Platform::UI::appearanceOf(palette())), 14));
        row->addWidget(hammer);
        row->addWidget(Style::textLabel(text(T::previewBanner), {.style = Style::TextStyle::caption}, banner));
        row->addStretch(1);
        stripStack_->addWidget(banner);
    }

    if (model_->showsNotificationSummary()) {
        auto* summary = new QWidget(this);
        auto* row = new QHBoxLayout(summary);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(16);
        row->addWidget(Style::textLabel(text(T::newResults), {.style = Style::TextStyle::callout}, summary));
        const std::pair<Platform::Localized, void (MemoryRootModel::*)()> buttons[] = {
            {T::viewIdeas, &MemoryRootModel::viewIdeas}, {T::viewContacts, &MemoryRootModel::viewContacts}};
        for (const auto& [title, action] : buttons) {
            auto* button = new Platform::UI::TarvoSoftButton(text(title), false, summary);
            connect(button, &QPushButton::clicked, this, [this, action = action] { ((*model_).*action)(); });
            row->addWidget(button);
        }
        row->addStretch(1);
        auto* close = new Platform::UI::TarvoSoftButton(text(T::close), false, summary);
        connect(close, &QPushButton::clicked, this, [this] { model_->closeNotificationSummary(); });
        row->addWidget(close);
        stripStack_->addWidget(summary);
    }

    if (const auto bar = model_->sectionBar()) stripStack_->addWidget(makeSectionBar(*bar));
    if (const auto journal = model_->journalBar()) stripStack_->addWidget(makeJournalBar(*journal));
}

QWidget* MemoryRootView::makeProfileFallback(QWidget* parent) {
    auto* view = new QWidget(parent);
    auto* stack = new QVBoxLayout(view);
    stack->setSpacing(16);
    stack->addStretch(1);
    auto* message = Style::textLabel(text(T::completeSetupProfile), {.tint = Tint::secondary, .wrap = true}, view);
    message->setAlignment(Qt::AlignCenter);
    stack->addWidget(message);
    auto* button = new Platform::UI::TarvoSoftButton(text(T::continueSetup), true, view);
    button->setEnabled(model_->canGoTo(N::home));
    connect(button, &QPushButton::clicked, this, [this] { model_->select(N::home); });
    stack->addWidget(button, 0, Qt::AlignCenter);
    stack->addStretch(1);
    return view;
}

void MemoryRootView::rebuildPage() {
    const auto destination = model_->destination();
    // The fallback's texts are drawn here: it follows the language by being rebuilt.
    const auto key = pageKey(destination) +
                     (destination.shape == WorkspaceDestination::Shape::profileFallback ? "|" + language_.current() : "");
    if (page_ && key == pageKey_) return;
    if (page_) {
        page_->hide();
        page_->deleteLater();
        page_ = nullptr;
    }
    pageKey_ = key;
    switch (destination.shape) {
    case WorkspaceDestination::Shape::placeholder: {
        const auto& placeholder = *destination.placeholder;
        page_ = contentUnavailable(placeholder.symbol, placeholder.title,
                                   placeholder.description.value_or(Platform::Localized{}), language_, this);
        break;
    }
    case WorkspaceDestination::Shape::profileFallback: page_ = makeProfileFallback(this); break;
    case WorkspaceDestination::Shape::page: page_ = makePage_ ? makePage_(destination, this) : nullptr; break;
    }
    if (!page_) page_ = new QWidget(this);
    page_->setObjectName(QStringLiteral("workspacePage-%1").arg(Style::qt(toString(destination.section))));
    pageStack_->addWidget(page_);
}

void MemoryRootView::refreshAlert() {
    if (!model_->sourceUnavailable()) {
        if (alert_) alert_->close();
        return;
    }
    if (alert_) return;
    alert_ = new QMessageBox(QMessageBox::Warning, text(T::sourceUnavailable), text(T::sourceUnavailableMessage),
                             QMessageBox::NoButton, this);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    alert_->addButton(text(T::close), QMessageBox::RejectRole);
    connect(alert_, &QMessageBox::finished, this, [this] { model_->dismissSourceUnavailable(); });
    alert_->open();
}

} // namespace TarvoVuvoApp::UI
