#include "TarvoVuvoApp/UI/Questions/TarvoConversationView.hpp"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "Platform/UI/TarvoCircleButtonStyle.hpp"
#include "Platform/UI/TarvoDesign.hpp"
#include "Platform/UI/TarvoLogo.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionCoordinator.hpp"
#include "TarvoVuvoApp/Questions/QuestionPageContent.hpp"
#include "TarvoVuvoApp/UI/InterfaceLanguage.hpp"
#include "TarvoVuvoApp/UI/Memory/MemoryDisclosure.hpp"
#include "TarvoVuvoApp/UI/QuitSheetRegistration.hpp"
#include "TarvoVuvoApp/UI/Questions/LocalQuestionView.hpp"
#include "TarvoVuvoApp/UI/Questions/QuestionWidgets.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"

namespace TarvoVuvoApp::UI {

namespace Style = VazozerRuntime::UI;
namespace T = QuestionPageTexts;
using Style::qt;
using Tint = VazozerRuntime::InspectorTint;
using TS = Style::TextStyle;

namespace {

constexpr int sheetMinimumWidth = 650;
constexpr int sheetMinimumHeight = 500;

QLabel* label(const QString& text, Style::LabelOptions options, QWidget* parent) {
    options.wrap = true;
    return Style::textLabel(text, options, parent);
}

// A frame filled with glacier at `opacity`, with rounded corners.
QFrame* tinted(QWidget* parent, const char* name, double opacity, int radius, int inset) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    auto glacier = Platform::UI::TarvoDesign::glacier();
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(%2,%3,%4,%5); border-radius: %6px; }")
                             .arg(QString::fromLatin1(name))
                             .arg(glacier.red())
                             .arg(glacier.green())
                             .arg(glacier.blue())
                             .arg(opacity)
                             .arg(radius));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(inset, inset, inset, inset);
    return frame;
}

} // namespace

TarvoConversationView::TarvoConversationView(std::shared_ptr<LocalQuestionCoordinator> coordinator,
                                             TarvoConversationInputs inputs, InterfaceLanguage& language,
                                             Platform::MainQueue& queue, QuitSheetRouter& router, QWidget* parent)
    : QWidget(parent),
      coordinator_(std::move(coordinator)),
      inputs_(std::move(inputs)),
      language_(language),
      queue_(queue),
      router_(router),
      currentLanguage_(language.current()) {
    setAutoFillBackground(true);
    auto palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(makeHeader());

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll_);
    content->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(content);
    centring->setContentsMargins(32, 32, 32, 32);
    auto* holder = new QWidget(content);
    holder->setMaximumWidth(maximumColumnWidth);
    column_ = new QVBoxLayout(holder);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(24);
    centring->addStretch();
    centring->addWidget(holder, 100);
    centring->addStretch();
    scroll_->setWidget(content);
    stack->addWidget(scroll_, 1);
    stack->addWidget(makeComposer());

    auto* bar = scroll_->verticalScrollBar();
    // While pinned, the newest exchange stays in view as the content is laid out.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (pinLatest_) bar->setValue(maximum);
    });
    connect(bar, &QScrollBar::actionTriggered, this, [this] { pinLatest_ = false; });

    coordinatorSubscription_ = coordinator_->subscribe([this] { scheduleRefresh(); });
    if (inputs_.subscribe) inputsSubscription_ = inputs_.subscribe([this] { scheduleRefresh(); });
    connect(&language_, &InterfaceLanguage::changed, this, [this] { scheduleRefresh(); });
    refresh();
}

TarvoConversationView::~TarvoConversationView() {
    // The sheet goes with the page; its registration ends with it.
    if (sheet_) delete sheet_.data();
}

QDialog* TarvoConversationView::sheet() const { return sheet_; }

LocalQuestionView* TarvoConversationView::sheetView() const { return sheetView_; }

QString TarvoConversationView::text(const Platform::Localized& localized) const { return qt(localized.in(currentLanguage_)); }

QWidget* TarvoConversationView::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(32, 24, 32, 24);
    title_ = new QLabel(header);
    QFont font = title_->font();
    font.setPixelSize(27);
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    row->addWidget(title_);
    row->addStretch(1);
    earlier_ = new QPushButton(header);
    earlier_->setFlat(true);
    earlier_->setCursor(Qt::PointingHandCursor);
    connect(earlier_, &QPushButton::clicked, this, [this] { showEarlierQuestions(); });
    row->addWidget(earlier_);
    return header;
}

QWidget* TarvoConversationView::makeComposer() {
    auto* outer = new QWidget(this);
    auto* centring = new QHBoxLayout(outer);
    centring->setContentsMargins(32, 0, 32, 24);
    auto* box = tinted(outer, "general-tarvo-composer", 0.10, 20, 18);
    box->setMaximumWidth(maximumColumnWidth);
    auto* items = static_cast<QVBoxLayout*>(box->layout());
    items->setSpacing(10);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // Return hands the text over as typed; the builder decides what to ignore.
    field_ = new GrowingTextField(2, 5, [this] {
        if (inputs_.send) inputs_.send(field_->toPlainText().toStdString());
    }, box);
    field_->setFrameShape(QFrame::NoFrame);
    field_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    field_->setObjectName(QStringLiteral("general-tarvo-message"));
    field_->setAccessibleName(QStringLiteral("general-tarvo-message"));
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        if (syncingField_ || !inputs_.setMessage) return;
        inputs_.setMessage(field_->toPlainText().toStdString());
    });
    row->addWidget(field_, 1, Qt::AlignBottom);
    auto* send = new Platform::UI::TarvoCircleButton(QStringLiteral("↑"), true, box);
    send->setObjectName(QStringLiteral("general-tarvo-send"));
    connect(send, &QPushButton::clicked, this, [this] {
        if (inputs_.send) inputs_.send(field_->toPlainText().toStdString());
    });
    send_ = send;
    row->addWidget(send, 0, Qt::AlignBottom);
    items->addLayout(row);

    recentPart_ = label({}, {.style = TS::caption, .tint = Tint::secondary}, box);
    olderDropped_ = label({}, {.style = TS::caption, .tint = Tint::secondary}, box);
    items->addWidget(recentPart_);
    items->addWidget(olderDropped_);

    centring->addStretch();
    centring->addWidget(box, 100);
    centring->addStretch();
    return outer;
}

void TarvoConversationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownHistoryCount_) return;
    scrollToLatest();
}

void TarvoConversationView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

void TarvoConversationView::retranslate() {
    title_->setText(text(T::askTarvo));
    earlier_->setText(text(T::earlierQuestions));
    field_->setPlaceholderText(text(T::placeholder));
    send_->setAccessibleName(text(T::sendLabel));
    send_->setToolTip(text(T::sendLabel));
    recentPart_->setText(text(T::recentPart));
    olderDropped_->setText(text(T::olderDropped));
    if (sheet_) {
        if (auto* done = sheet_->findChild<QPushButton*>(QStringLiteral("earlier-questions-done"))) done->setText(text(T::done));
    }
}

void TarvoConversationView::refresh() {
    refreshPending_ = false;
    currentLanguage_ = language_.current();
    retranslate();
    const auto message = inputs_.message ? inputs_.message() : std::string();
    const auto pending = inputs_.pendingMessage ? inputs_.pendingMessage() : std::nullopt;
    const auto state = questionPageState(*coordinator_, message, pending, currentLanguage_);

    if (field_->toPlainText().toStdString() != message) {
        syncingField_ = true;
        field_->setPlainText(qt(message));
        field_->moveCursor(QTextCursor::End);
        syncingField_ = false;
    }
    send_->setEnabled(state.canSend);
    recentPart_->setVisible(state.recentPartOnly);
    olderDropped_->setVisible(state.olderDropped);
    if (sheetRegistration_) {
        sheetRegistration_->setKind(message.empty() ? QuitSheetRouter::SheetKind::readOnly : QuitSheetRouter::SheetKind::editing);
    }

    TranscriptKey key;
    key.revision = coordinator_->contentRevision();
    for (const auto& record : state.history) key.ids.push_back(record.id);
    key.pending = state.pendingMessage;
    key.finishingAnother = state.finishingAnother;
    key.error = state.error;
    key.notice = state.notice;
    key.language = currentLanguage_;
    if (transcriptKey_ != key) {
        transcriptKey_ = std::move(key);
        rebuildTranscript(state);
    }
    // Scrolls only for a new length of history or a new pending message, not for messages.
    const bool scroll = shownHistoryCount_ != state.history.size() || shownPending_ != state.pendingMessage;
    shownHistoryCount_ = state.history.size();
    shownPending_ = state.pendingMessage;
    if (scroll) scrollToLatest();
}

void TarvoConversationView::scrollToLatest() {
    // Held at the bottom while the new content is laid out (two turns of the event loop), then let go:
    // later changes of the messages below do not scroll.
    pinLatest_ = true;
    const auto pin = ++pinGeneration_;
    auto* bar = scroll_->verticalScrollBar();
    bar->setValue(bar->maximum());
    QTimer::singleShot(0, this, [this, bar, pin] {
        if (!pinLatest_ || pin != pinGeneration_) return;
        bar->setValue(bar->maximum());
        QTimer::singleShot(0, this, [this, bar, pin] {
            if (!pinLatest_ || pin != pinGeneration_) return;
            bar->setValue(bar->maximum());
            pinLatest_ = false;
        });
    });
}

void TarvoConversationView::rebuildTranscript(const QuestionPageState& state) {
    const int scrolled = scroll_->verticalScrollBar()->value();
    Style::clearLayout(column_);
    auto* holder = column_->parentWidget();
    if (state.welcome) column_->addWidget(welcome(holder));
    for (const auto& record : state.history) column_->addWidget(exchange(record, holder));
    if (state.pendingMessage) {
        column_->addWidget(userMessage(*state.pendingMessage, holder));
        auto* waiting = new QWidget(holder);
        auto* row = new QHBoxLayout(waiting);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* progress = new QProgressBar(waiting);
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(40, 6);
        row->addWidget(progress);
        row->addWidget(label(text(T::looking), {.style = TS::callout}, waiting), 1);
        column_->addWidget(waiting);
    } else if (state.finishingAnother) {
        column_->addWidget(label(text(T::finishingAnother), {.style = TS::callout, .tint = Tint::secondary}, holder));
    }
    if (state.error) {
        column_->addWidget(Style::selectableText(qt(*state.error), {.style = TS::callout, .tint = Tint::red, .wrap = true}, holder));
    }
    if (state.notice) column_->addWidget(label(qt(*state.notice), {.style = TS::caption, .tint = Tint::secondary}, holder));
    auto* latest = new QWidget(holder);
    latest->setObjectName(QStringLiteral("latest"));
    latest->setFixedHeight(1);
    column_->addWidget(latest);
    column_->addStretch(1);
    if (!pinLatest_) {
        QTimer::singleShot(0, scroll_, [scroll = scroll_, scrolled] { scroll->verticalScrollBar()->setValue(scrolled); });
    }
}

QWidget* TarvoConversationView::welcome(QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("general-tarvo-welcome"));
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(new Platform::UI::TarvoLogo(72, false, block), 0, Qt::AlignLeft);
    stack->addWidget(label(text(T::welcomeTitle), {.style = TS::title2, .weight = QFont::Medium}, block));
    stack->addWidget(label(text(T::welcomeBody), {.style = TS::callout, .tint = Tint::secondary}, block));
    return block;
}

QWidget* TarvoConversationView::userMessage(const std::string& message, QWidget* parent) {
    auto* bubble = tinted(parent, "general-tarvo-user-message", 0.18, 16, 16);
    // Shown verbatim: a message is never a key.
    bubble->layout()->addWidget(Style::selectableText(qt(message), {.style = TS::callout, .wrap = true}, bubble));
    return bubble;
}

QWidget* TarvoConversationView::exchange(const LocalQuestionRecord& record, QWidget* parent) {
    const auto content = questionExchange(record);
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("general-tarvo-exchange"));
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    stack->addWidget(userMessage(content.question, block));
    auto* name = label(qt(QuestionPageTexts::tarvo), {.style = TS::caption, .weight = QFont::DemiBold}, block);
    auto palette = name->palette();
    palette.setColor(QPalette::WindowText, Platform::UI::TarvoDesign::ink(Platform::UI::appearanceOf(this->palette())));
    name->setPalette(palette);
    stack->addWidget(name);
    for (const auto& statement : content.statements) {
        auto* line = Style::selectableText(qt(statement), {.style = TS::callout, .wrap = true}, block);
        stack->addWidget(line);
    }
    if (content.missing) {
        stack->addWidget(Style::selectableText(qt(*content.missing), {.style = TS::callout, .tint = Tint::secondary, .wrap = true},
                                               block));
    }
    if (content.failed) stack->addWidget(label(text(T::replyIncomplete), {.style = TS::callout, .tint = Tint::secondary}, block));
    if (content.hasSources) {
        auto* group = new MemoryDisclosure(block);
        group->labelLayout()->addWidget(label(text(T::sources), {.style = TS::caption}, group));
        group->contentLayout()->setSpacing(4);
        for (const auto& source : content.sources) {
            auto* link = sourceLinkButton(qt(source.label), group);
            // One line here: the whole title on hover.
            link->setToolTip(link->text());
            connect(link, &QPushButton::clicked, this, [this, selection = source.selection] {
                if (inputs_.openSource) inputs_.openSource(selection);
            });
            group->contentLayout()->addWidget(link, 0, Qt::AlignLeft);
        }
        group->setOpen(openGroups_.contains(record.id));
        connect(group, &MemoryDisclosure::toggled, this, [this, id = record.id](bool open) {
            if (open) openGroups_.insert(id);
            else openGroups_.erase(id);
        });
        stack->addWidget(group);
    }
    return block;
}

void TarvoConversationView::showEarlierQuestions() {
    if (sheet_) return;
    auto* sheet = new QDialog(this);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setMinimumSize(sheetMinimumWidth, sheetMinimumHeight);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* stack = new QVBoxLayout(sheet);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* top = new QWidget(sheet);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(16, 16, 16, 16);
    row->addStretch(1);
    auto* done = new QPushButton(text(T::done), top);
    done->setObjectName(QStringLiteral("earlier-questions-done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    row->addWidget(done);
    stack->addWidget(top);
    // Choosing a source closes the sheet before the source opens.
    auto* view = new LocalQuestionView(
        coordinator_,
        [this](const LocalQuestionSourceSelection& selection) {
            closeEarlierQuestions();
            if (inputs_.openSource) inputs_.openSource(selection);
        },
        {}, false, queue_, sheet);
    stack->addWidget(view, 1);
    const auto message = inputs_.message ? inputs_.message() : std::string();
    const auto kind = message.empty() ? QuitSheetRouter::SheetKind::readOnly : QuitSheetRouter::SheetKind::editing;
    sheetRegistration_ = new QuitSheetRegistration(sheet, kind, [this] { closeEarlierQuestions(); }, router_);
    sheet_ = sheet;
    sheetView_ = view;
    sheet->open();
}

void TarvoConversationView::closeEarlierQuestions() {
    if (!sheet_) return;
    // Closing unregisters the sheet; the dialog deletes itself.
    sheet_->reject();
}

} // namespace TarvoVuvoApp::UI
