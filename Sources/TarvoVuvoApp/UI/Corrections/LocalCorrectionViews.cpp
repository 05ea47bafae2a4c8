#include "TarvoVuvoApp/UI/Corrections/LocalCorrectionViews.hpp"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "Platform/MainQueue.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionTexts.hpp"
#include "TarvoVuvoApp/UI/QuitSheetRegistration.hpp"

namespace TarvoVuvoApp::UI {

namespace {

QLabel* label(const std::string& text, QWidget* parent, const char* style = nullptr) {
    auto* result = new QLabel(QString::fromStdString(text), parent);
    result->setWordWrap(true);
    if (style) result->setStyleSheet(style);
    return result;
}

constexpr const char* secondaryCaption = "color: palette(mid); font-size: 11px;";
constexpr const char* headingStyle = "font-size: 20px; font-weight: 600;";

} // namespace

LocalCorrectionEditor::LocalCorrectionEditor(std::shared_ptr<LocalCorrectionCoordinator> coordinator,
                                             LocalCorrectionDraft draft, Platform::MainQueue& queue, QWidget* parent,
                                             QuitSheetRouter& router)
    : QDialog(parent), coordinator_(std::move(coordinator)), draft_(std::move(draft)), queue_(queue),
      revision_(coordinator_->revision()) {
    const auto texts = LocalCorrectionEditorTexts::of(draft_);
    setWindowTitle(QString::fromStdString(texts.heading));
    setFixedWidth(540);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);
    layout->addWidget(label(texts.heading, this, headingStyle));

    auto* context = new QVBoxLayout;
    context->setSpacing(4);
    context->addWidget(label(texts.contextCaption, this, secondaryCaption));
    auto* title = label(draft_.title, this);
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 4 + 2);
    context->addWidget(title);
    context->addWidget(label(texts.sourcesLabel, this, secondaryCaption));
    layout->addLayout(context);

    layout->addWidget(label(texts.noteLabel, this, secondaryCaption));
    text_ = new QPlainTextEdit(this);
    text_->setObjectName("local-memory-correction");
    text_->setAccessibleName("local-memory-correction");
    text_->setMinimumHeight(140);
    text_->setPlainText(QString::fromStdString(draft_.text));
    layout->addWidget(text_);
    layout->addWidget(label(LocalCorrectionEditorTexts::explanation, this, "color: palette(mid);"));
    error_ = label("", this, "color: red;");
    layout->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton("Cancel", this);
    save_ = new QPushButton("Save", this);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    buttons->addWidget(save_);
    layout->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { startSave(); });
    connect(text_, &QPlainTextEdit::textChanged, this, [this] { update(); });
    subscription_ = coordinator_->subscribe([this] {
        if (coordinator_->revision() != revision_) {
            text_->clear();
            reject();
            return;
        }
        update();
    });
    new QuitSheetRegistration(this, QuitSheetRouter::SheetKind::editing, [this] { reject(); }, router);
    update();
}

LocalCorrectionEditor::~LocalCorrectionEditor() = default;

void LocalCorrectionEditor::update() {
    const auto& error = coordinator_->error();
    error_->setVisible(error.has_value());
    error_->setText(QString::fromStdString(error.value_or("")));
    save_->setEnabled(LocalCorrectionEditorTexts::canSave(text_->toPlainText().toStdString(), coordinator_->isSaving()));
}

void LocalCorrectionEditor::startSave() {
    QPointer<LocalCorrectionEditor> self(this);
    auto coordinator = coordinator_;
    auto draft = draft_;
    auto text = text_->toPlainText().toStdString();
    Platform::spawn(queue_, [self, coordinator, draft, text](std::stop_token) -> Platform::Task<void> {
        const bool saved = co_await coordinator->save(draft, text);
        if (saved && self) self->accept();
    });
}

LocalCorrectionsView::LocalCorrectionsView(std::shared_ptr<LocalCorrectionCoordinator> coordinator, OpenSource openSource,
                                           Platform::MainQueue& queue, QWidget* parent)
    : QDialog(parent), coordinator_(std::move(coordinator)), openSource_(std::move(openSource)), queue_(queue),
      revision_(coordinator_->revision()) {
    setWindowTitle(LocalCorrectionsListTexts::heading);
    setFixedSize(640, 560);
    content_ = new QVBoxLayout(this);
    content_->setContentsMargins(24, 24, 24, 24);
    content_->setSpacing(16);
    subscription_ = coordinator_->subscribe([this] {
        if (coordinator_->revision() != revision_) {
            revision_ = coordinator_->revision();
            if (editor_) editor_->reject();
        }
        scheduleRebuild();
    });
    rebuild();
}

LocalCorrectionsView::~LocalCorrectionsView() { appearTask_.requestStop(); }

void LocalCorrectionsView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    appearTask_.requestStop();
    auto coordinator = coordinator_;
    appearTask_ = Platform::spawn(queue_, [coordinator](std::stop_token stop) -> Platform::Task<void> {
        co_await coordinator->refresh(0, stop);
    });
}

void LocalCorrectionsView::scheduleRebuild() {
    if (rebuildScheduled_) return;
    rebuildScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        rebuildScheduled_ = false;
        rebuild();
    });
}

void LocalCorrectionsView::rebuild() {
    if (body_) {
        content_->removeWidget(body_);
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    auto* layout = new QVBoxLayout(body_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->addWidget(label(LocalCorrectionsListTexts::heading, body_, headingStyle));
    header->addStretch();
    auto* close = new QPushButton("Close", body_);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    layout->addLayout(header);

    if (const auto& notice = coordinator_->notice()) layout->addWidget(label(*notice, body_, "color: orange;"));
    if (const auto& error = coordinator_->error()) layout->addWidget(label(*error, body_, "color: red;"));
    if (coordinator_->records().empty()) layout->addWidget(label(LocalCorrectionsListTexts::empty, body_, "color: palette(mid);"));

    auto* scroll = new QScrollArea(body_);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* rows = new QWidget(scroll);
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setSpacing(20);
    for (const auto& correction : coordinator_->records()) rowsLayout->addWidget(row(correction, rows));
    rowsLayout->addStretch();
    scroll->setWidget(rows);
    layout->addWidget(scroll, 1);

    auto* paging = new QHBoxLayout;
    const auto offset = coordinator_->offset();
    if (LocalCorrectionsListTexts::showsNewer(offset)) {
        auto* newer = new QPushButton("More recent", body_);
        connect(newer, &QPushButton::clicked, this, [this, offset] {
            const auto target = LocalCorrectionsListTexts::newerOffset(offset);
            run([target](LocalCorrectionCoordinator& c) { return c.refresh(target); });
        });
        paging->addWidget(newer);
    }
    paging->addStretch();
    if (coordinator_->hasOlder()) {
        auto* older = new QPushButton("Older", body_);
        connect(older, &QPushButton::clicked, this, [this] { run([](LocalCorrectionCoordinator& c) { return c.vuvoPage(); }); });
        paging->addWidget(older);
    }
    layout->addLayout(paging);
    layout->addWidget(label(LocalCorrectionsListTexts::footer, body_, secondaryCaption));
    content_->addWidget(body_);
}

QWidget* LocalCorrectionsView::row(const UnderstandingEngine::LocalMemoryCorrection& correction, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* text = label(correction.assertion.text, row);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(label("My note", row, "color: palette(mid); font-size: 11px; font-weight: 600;"));
    const auto created = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(correction.assertion.createdAt.millisecondsSince1970()));
    line->addWidget(label(QLocale().toString(created, "d MMM, hh:mm").toStdString(), row, secondaryCaption));
    auto* sourcesLabel = label(LocalCorrectionLabels::sources(static_cast<std::int64_t>(correction.targets.size())), row,
                               secondaryCaption);
    sourcesLabel->setWordWrap(false);
    line->addWidget(sourcesLabel);
    line->addStretch();
    layout->addLayout(line);

    auto* actions = new QHBoxLayout;
    auto* edit = new QPushButton("Edit", row);
    auto* remove = new QPushButton("Delete", row);
    edit->setEnabled(!coordinator_->isSaving());
    remove->setEnabled(!coordinator_->isSaving());
    connect(edit, &QPushButton::clicked, this, [this, correction] { this->edit(correction); });
    const auto id = correction.assertion.id;
    connect(remove, &QPushButton::clicked, this, [this, id] {
        run([id](LocalCorrectionCoordinator& c) -> Platform::Task<void> { co_await c.remove(id); });
    });
    actions->addWidget(edit);
    actions->addWidget(remove);
    actions->addStretch();
    layout->addLayout(actions);

    if (openSource_) {
        auto* sources = new QHBoxLayout;
        sources->setSpacing(10);
        for (std::size_t index = 0; index < correction.targets.size(); ++index) {
            auto* link = new QPushButton(QString::fromStdString(LocalCorrectionsListTexts::sourceButton(index)), row);
            link->setFlat(true);
            link->setStyleSheet("color: palette(link); font-size: 11px;");
            const auto target = correction.targets[index];
            connect(link, &QPushButton::clicked, this, [this, target] {
                reject();
                openSource_(target);
            });
            sources->addWidget(link);
        }
        sources->addStretch();
        layout->addLayout(sources);
    }
    auto* divider = new QFrame(row);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    return row;
}

void LocalCorrectionsView::edit(const UnderstandingEngine::LocalMemoryCorrection& correction) {
    if (editor_) editor_->reject();
    editor_ = new LocalCorrectionEditor(coordinator_, LocalCorrectionDraft::editing(correction), queue_, this);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    editor_->open();
}

void LocalCorrectionsView::run(std::function<Platform::Task<void>(LocalCorrectionCoordinator&)> operation) {
    auto coordinator = coordinator_;
    Platform::spawn(queue_, [operation = std::move(operation), coordinator](std::stop_token) -> Platform::Task<void> {
        co_await operation(*coordinator);
    });
}

} // namespace TarvoVuvoApp::UI
