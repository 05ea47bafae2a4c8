#include "TarvoVuvoApp/UI/Questions/LocalQuestionView.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "TarvoVuvoApp/Questions/LocalQuestionCoordinator.hpp"
#include "TarvoVuvoApp/UI/Memory/MemoryDisclosure.hpp"
#include "TarvoVuvoApp/UI/Questions/QuestionWidgets.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"
#include "VazozerRuntime/UI/LazyColumn.hpp"

namespace TarvoVuvoApp::UI {

namespace Style = VazozerRuntime::UI;
namespace Content = LocalQuestionViewContent;
using Style::qt;
using Tint = VazozerRuntime::InspectorTint;
using TS = Style::TextStyle;

namespace {

QLabel* label(const std::string& text, Style::LabelOptions options, QWidget* parent) {
    options.wrap = true;
    return Style::textLabel(qt(text), options, parent);
}

} // namespace

LocalQuestionView::LocalQuestionView(std::shared_ptr<LocalQuestionCoordinator> coordinator, OpenSource onOpenSource,
                                     std::string initialQuestion, bool showsComposer, Platform::MainQueue& queue,
                                     QWidget* parent)
    : QWidget(parent),
      model_(std::make_shared<LocalQuestionViewModel>(std::move(coordinator), queue, std::move(initialQuestion), showsComposer)),
      onOpenSource_(std::move(onOpenSource)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    if (showsComposer) column->addWidget(makeComposer());
    auto* subtitle = label(Content::subtitle(showsComposer), {.style = TS::caption, .tint = Tint::secondary}, this);
    subtitle->setContentsMargins(20, 8, 20, 8);
    column->addWidget(subtitle);
    column->addWidget(Style::divider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll_);
    auto* centring = new QHBoxLayout(content);
    centring->setContentsMargins(20, 20, 20, 20);
    auto* holder = new QWidget(content);
    holder->setMaximumWidth(maximumListWidth);
    listHolder_ = new QVBoxLayout(holder);
    listHolder_->setContentsMargins(0, 0, 0, 0);
    centring->addStretch();
    centring->addWidget(holder, 100);
    centring->addStretch();
    scroll_->setWidget(content);
    column->addWidget(scroll_, 1);

    subscription_ = model_->subscribe([this] { scheduleRefresh(); });
    refresh();
}

LocalQuestionView::~LocalQuestionView() = default;

QWidget* LocalQuestionView::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 20, 20, 20);
    row->addWidget(label(Content::title(model_->showsComposer()), {.style = TS::title2, .weight = QFont::DemiBold}, header),
                   0, Qt::AlignBaseline);
    row->addStretch();
    clear_ = new QPushButton(QStringLiteral("Clear questions"), header);
    clear_->setStyleSheet(QStringLiteral("QPushButton { color: #d70015; }"));
    connect(clear_, &QPushButton::clicked, this, [this] { model_->clearQuestions(); });
    row->addWidget(clear_, 0, Qt::AlignBaseline);
    return header;
}

QWidget* LocalQuestionView::makeComposer() {
    auto* composer = new QWidget(this);
    auto* row = new QHBoxLayout(composer);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(10);
    // Return sends whatever is typed; the coordinator refuses what it must.
    field_ = new GrowingTextField(1, 4, [this] { model_->submit(); }, composer);
    field_->setPlaceholderText(QStringLiteral("What do you want to find?"));
    field_->setAccessibleName(QStringLiteral("local-memory-question"));
    field_->setObjectName(QStringLiteral("local-memory-question"));
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        if (!syncingField_) model_->setDraft(field_->toPlainText().toStdString());
    });
    row->addWidget(field_, 1, Qt::AlignTop);
    ask_ = new QPushButton(QStringLiteral("Ask"), composer);
    auto* inside = new QHBoxLayout(ask_);
    inside->setContentsMargins(6, 0, 6, 0);
    auto* progress = new QProgressBar(ask_);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(28, 6);
    inside->addWidget(progress, 0, Qt::AlignCenter);
    askProgress_ = progress;
    connect(ask_, &QPushButton::clicked, this, [this] { model_->submit(); });
    row->addWidget(ask_, 0, Qt::AlignTop);
    return composer;
}

void LocalQuestionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->appear();
}

void LocalQuestionView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

void LocalQuestionView::refresh() {
    refreshPending_ = false;
    const auto& coordinator = model_->coordinator();
    clear_->setEnabled(model_->canClear());
    if (field_) {
        const auto draft = qt(model_->draft());
        if (field_->toPlainText() != draft) {
            syncingField_ = true;
            field_->setPlainText(draft);
            field_->moveCursor(QTextCursor::End);
            syncingField_ = false;
        }
        const bool asking = coordinator.isAsking();
        ask_->setText(asking ? QString() : QStringLiteral("Ask"));
        askProgress_->setVisible(asking);
        ask_->setEnabled(model_->canAsk());
    }
    ListKey key{coordinator.contentRevision(),
                coordinator.questions().size(),
                coordinator.questions().empty() ? std::nullopt : std::optional(coordinator.questions().front().id),
                coordinator.isAsking(),
                coordinator.error(),
                coordinator.notice(),
                coordinator.omittedHistoryCount()};
    if (listKey_ == key) return;
    listKey_ = std::move(key);
    rebuildList();
}

void LocalQuestionView::rebuildList() {
    const int scrolled = scroll_->verticalScrollBar()->value();
    Style::clearLayout(listHolder_);
    const auto& coordinator = model_->coordinator();
    // The records are copied: the list is built lazily, after the coordinator may have moved on.
    const auto records = std::make_shared<std::vector<LocalQuestionRecord>>(coordinator.questions());
    std::vector<VazozerRuntime::UI::LazyColumn::Factory> items;
    if (const auto& error = coordinator.error()) {
        items.emplace_back([text = *error](QWidget* parent) -> QWidget* {
            return label(text, {.style = TS::body, .tint = Tint::red, .selectable = true}, parent);
        });
    }
    if (const auto& notice = coordinator.notice()) {
        items.emplace_back([text = *notice](QWidget* parent) -> QWidget* {
            return label(text, {.style = TS::callout, .tint = Tint::secondary}, parent);
        });
    }
    if (const auto empty = Content::emptyText(model_->showsComposer(), !records->empty(), coordinator.isAsking())) {
        items.emplace_back([text = *empty](QWidget* parent) -> QWidget* {
            return label(text, {.style = TS::body, .tint = Tint::secondary}, parent);
        });
    }
    for (std::size_t index = 0; index < records->size(); ++index) {
        items.emplace_back([this, records, index](QWidget* parent) -> QWidget* {
            auto* entry = new QWidget(parent);
            auto* stack = new QVBoxLayout(entry);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(22);
            stack->addWidget(answer((*records)[index], entry));
            stack->addWidget(Style::divider(entry));
            return entry;
        });
    }
    if (const auto footer = Content::omittedFooter(coordinator.omittedHistoryCount())) {
        items.emplace_back([text = *footer](QWidget* parent) -> QWidget* {
            return label(text, {.style = TS::caption, .tint = Tint::secondary}, parent);
        });
    }
    listHolder_->addWidget(new VazozerRuntime::UI::LazyColumn(std::move(items), 22, scroll_, listHolder_->parentWidget()));
    listHolder_->addStretch(1);
    QTimer::singleShot(0, scroll_, [scroll = scroll_, scrolled] { scroll->verticalScrollBar()->setValue(scrolled); });
}

QWidget* LocalQuestionView::answer(const LocalQuestionRecord& record, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("question-record"));
    auto* parts = new QVBoxLayout(block);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(12);
    parts->addWidget(Style::selectableText(qt(record.question), {.style = TS::headline, .wrap = true}, block));
    parts->addWidget(statusLine(record, block));
    if (record.errorCode) {
        parts->addWidget(label(Content::errorMessage(*record.errorCode), {.style = TS::callout, .tint = Tint::secondary}, block));
    }
    if (const auto levels = Content::levelLine(record)) {
        parts->addWidget(label(*levels, {.style = TS::caption, .tint = Tint::secondary}, block));
    }
    for (const auto& statement : record.statements) {
        auto* entry = new QWidget(block);
        auto* stack = new QVBoxLayout(entry);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(6);
        stack->addWidget(Style::selectableText(qt(statement.text), {.style = TS::body, .wrap = true}, entry));
        if (auto* buttons = sourceButtons(record, statement.aliases, true, entry)) stack->addWidget(buttons);
        parts->addWidget(entry);
    }
    if (record.missing) {
        parts->addWidget(Style::selectableText(qt(*record.missing), {.style = TS::callout, .tint = Tint::secondary, .wrap = true},
                                               block));
        if (const auto title = Content::consultedSourcesTitle(record)) {
            auto* group = new MemoryDisclosure(block);
            group->labelLayout()->addWidget(label(*title, {.style = TS::caption}, group));
            group->contentLayout()->setSpacing(6);
            group->contentLayout()->setContentsMargins(0, 6, 0, 0);
            if (auto* buttons = sourceButtons(record, Content::sourceAliases(record), false, group)) {
                group->contentLayout()->addWidget(buttons);
            }
            group->setOpen(openGroups_.contains(record.id));
            connect(group, &MemoryDisclosure::toggled, this, [this, id = record.id](bool open) {
                if (open) openGroups_.insert(id);
                else openGroups_.erase(id);
            });
            parts->addWidget(group);
        }
    }
    if (const auto limited = Content::limitedSelection(record)) {
        parts->addWidget(label(*limited, {.style = TS::caption, .tint = Tint::secondary}, block));
    }
    return block;
}

QWidget* LocalQuestionView::statusLine(const LocalQuestionRecord& record, QWidget* parent) {
    const auto line = Content::statusLine(record);
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const Style::LabelOptions caption{.style = TS::caption, .tint = Tint::secondary};
    const auto add = [&](const std::optional<std::string>& text) {
        if (text) layout->addWidget(Style::textLabel(qt(*text), caption, row), 0, Qt::AlignVCenter);
    };
    add(line.askedAt);
    add(line.timeZone);
    add(line.label);
    add(line.calls);
    layout->addStretch(1);
    add(line.cost);
    add(line.unknownUsage);
    add(line.unconfirmedProvision);
    return row;
}

QWidget* LocalQuestionView::sourceButtons(const LocalQuestionRecord& record, const std::vector<std::string>& aliases,
                                          bool horizontal, QWidget* parent) {
    const auto buttons = Content::sourceButtons(record, aliases);
    if (buttons.empty()) return nullptr;
    std::vector<QWidget*> widgets;
    for (const auto& button : buttons) {
        if (!button.isMenu()) {
            auto* link = sourceLinkButton(qt(button.label), nullptr);
            link->setToolTip(qt(button.tooltip));
            connect(link, &QPushButton::clicked, this, [this, selection = *button.selection] {
                if (onOpenSource_) onOpenSource_(selection);
            });
            widgets.push_back(link);
            continue;
        }
        auto* menuButton = new QToolButton(nullptr);
        menuButton->setText(qt(button.label));
        menuButton->setToolTip(qt(button.tooltip));
        menuButton->setFont(Style::textFont(TS::caption));
        menuButton->setAutoRaise(true);
        menuButton->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(menuButton);
        for (const auto& entry : button.entries) {
            menu->addAction(qt(entry.label), this, [this, selection = entry.selection] {
                if (onOpenSource_) onOpenSource_(selection);
            });
        }
        menuButton->setMenu(menu);
        widgets.push_back(menuButton);
    }
    if (horizontal) return new FittingButtonRow(std::move(widgets), 8, 6, parent);
    auto* column = new QWidget(parent);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    for (auto* widget : widgets) stack->addWidget(widget, 0, Qt::AlignLeft);
    return column;
}

} // namespace TarvoVuvoApp::UI
