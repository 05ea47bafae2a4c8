#include "TarvoVuvoApp/UI/Hourly/HourlyMemoryView.hpp"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Platform/DateText.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/TarvoLocalization.hpp"
#include "TarvoVuvoApp/UI/Corrections/LocalCorrectionViews.hpp"
#include "TarvoVuvoApp/UI/QuitSheetRegistration.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"

namespace TarvoVuvoApp::UI {

namespace Style = VazozerRuntime::UI;
namespace Panel = HourlyMemoryPanel;
using namespace UnderstandingEngine;
using Style::qt;
using Tint = VazozerRuntime::InspectorTint;
using TS = Style::TextStyle;

namespace {

QLabel* label(std::string_view text, Style::LabelOptions options, QWidget* parent) {
    return Style::textLabel(qt(text), options, parent);
}

QPushButton* linkButton(std::string_view title, QWidget* parent) {
    auto* button = new QPushButton(qt(title), parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Style::textFont(TS::caption));
    button->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; padding: 0; }"
                                         "QPushButton:disabled { color: palette(mid); }"));
    return button;
}

QPushButton* button(const Panel::Button& model, QWidget* parent) {
    auto* made = new QPushButton(qt(model.title), parent);
    made->setEnabled(model.enabled);
    return made;
}

QString localeNumber(double value) { return QLocale().toString(value, 'g', QLocale::FloatingPointShortest); }

} // namespace

// ---- Key and ceilings ----

HourlyCredentialsSheet::HourlyCredentialsSheet(std::shared_ptr<HourlyMemoryPanelSource> source,
                                               std::shared_ptr<Platform::UserDefaults> defaults, ChooseFile chooseFile,
                                               Platform::MainQueue& queue, QWidget* parent)
    : QDialog(parent), source_(std::move(source)), defaults_(std::move(defaults)) {
    namespace C = HourlyCredentials;
    setWindowTitle(qt(C::title));
    setFixedWidth(500);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(label(C::title, {.style = TS::title2, .weight = QFont::DemiBold}, this));
    layout->addWidget(label(C::keyLine(), {.tint = Tint::secondary, .wrap = true}, this));

    key_ = new QLineEdit(this);
    key_->setEchoMode(QLineEdit::Password);
    key_->setPlaceholderText(qt(C::keyPlaceholder));
    key_->setText(qt(source_->apiKey()));
    connect(key_, &QLineEdit::textEdited, this, [this](const QString& text) { source_->setAPIKey(text.toStdString()); });
    layout->addWidget(key_);
    // A key set elsewhere (a loaded file) shows in the field, masked.
    subscription_ = source_->subscribe([this] {
        const auto held = qt(source_->apiKey());
        if (key_->text() != held) key_->setText(held);
    });

    auto* load = new QPushButton(qt(C::loadFromFile), this);
    if (!chooseFile) chooseFile = systemChooser;
    connect(load, &QPushButton::clicked, this, [this, chooseFile, &queue] {
        const auto file = chooseFile(this);
        if (!file) return;
        auto source = source_;
        Platform::spawn(queue, [source, path = *file](std::stop_token) -> Platform::Task<void> {
            co_await source->loadKey(path);
        });
    });
    layout->addWidget(load, 0, Qt::AlignLeft);
    layout->addWidget(Style::divider(this));
    layout->addWidget(label(C::ceilingsTitle, {.style = TS::headline}, this));
    layout->addWidget(label(C::ceilingsExplanation(), {.style = TS::caption, .tint = Tint::secondary, .wrap = true}, this));

    auto* fields = new QHBoxLayout;
    fields->setSpacing(12);
    daily_ = ceilingField(TarvoGoalModelBudget::dailyCapKey, TarvoGoalModelBudget::fallbackDailyCapUSD, C::dailyPlaceholder);
    monthly_ = ceilingField(TarvoGoalModelBudget::monthlyCapKey, TarvoGoalModelBudget::fallbackMonthlyCapUSD,
                            C::monthlyPlaceholder);
    fields->addWidget(daily_);
    fields->addWidget(monthly_);
    fields->addStretch();
    layout->addLayout(fields);

    auto* actions = new QHBoxLayout;
    auto* forget = new QPushButton(qt(C::forgetKey), this);
    forget->setAutoDefault(false);
    connect(forget, &QPushButton::clicked, this, [this] { source_->setAPIKey(std::string()); });
    actions->addWidget(forget);
    actions->addStretch();
    auto* done = new QPushButton(qt(C::done), this);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(done);
    layout->addLayout(actions);
    load->setAutoDefault(false);
}

QLineEdit* HourlyCredentialsSheet::ceilingField(std::string_view key, double fallback, std::string_view placeholder) {
    auto* field = new QLineEdit(this);
    field->setFixedWidth(150);
    field->setPlaceholderText(qt(placeholder));
    if (defaults_) field->setText(localeNumber(HourlyCredentials::storedCeiling(*defaults_, key, fallback)));
    connect(field, &QLineEdit::textEdited, this, [this, key](const QString& text) {
        bool parsed = false;
        const double value = QLocale().toDouble(text.trimmed(), &parsed);
        if (!parsed || !defaults_) return; // not a number: the stored value stays
        try {
            HourlyCredentials::storeCeiling(*defaults_, key, value);
        } catch (const std::exception&) {
            // The store keeps the value for this process.
        }
    });
    return field;
}

std::optional<std::filesystem::path> HourlyCredentialsSheet::systemChooser(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    dialog.setOption(QFileDialog::DontUseNativeDialog, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

// ---- The panel ----

HourlyMemoryView::HourlyMemoryView(Inputs inputs, Platform::MainQueue& queue, QWidget* parent, QuitSheetRouter& router)
    : QWidget(parent), inputs_(std::move(inputs)), queue_(queue), router_(router) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    subscription_ = inputs_.source->subscribe([this] { scheduleRebuild(); });
    if (const auto& corrections = inputs_.corrections) {
        correctionsRevision_ = corrections->revision();
        correctionsSubscription_ = corrections->subscribe([this] {
            const auto revision = inputs_.corrections->revision();
            if (revision != correctionsRevision_) {
                // Every note may have moved: an open editor goes without saving.
                correctionsRevision_ = revision;
                if (editor_) editor_->reject();
            }
            scheduleRebuild();
        });
    }
    if (inputs_.defaults) {
        for (const auto key : {TarvoGoalModelBudget::dailyCapKey, TarvoGoalModelBudget::monthlyCapKey}) {
            ceilingObservations_.push_back(inputs_.defaults->observe(key, [this] { scheduleRebuild(); }));
        }
    }
    rebuild();
}

HourlyMemoryView::~HourlyMemoryView() {
    appearTask_.requestStop();
    ceilingObservations_.clear();
}

void HourlyMemoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    appearTask_.requestStop();
    auto source = inputs_.source;
    appearTask_ = Platform::spawn(queue_, [source](std::stop_token stop) -> Platform::Task<void> {
        co_await source->refresh(stop);
    });
}

void HourlyMemoryView::hideEvent(QHideEvent* event) {
    appearTask_.requestStop();
    QWidget::hideEvent(event);
}

void HourlyMemoryView::scheduleRebuild() {
    if (rebuildScheduled_) return;
    rebuildScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        rebuildScheduled_ = false;
        rebuild();
    });
}

void HourlyMemoryView::rebuild() {
    const auto& source = *inputs_.source;
    if (controls_) {
        layout_->removeWidget(controls_);
        controls_->hide();
        controls_->deleteLater();
    }
    controls_ = controls(this);
    layout_->insertWidget(0, controls_);
    if (layout_->count() == 1) layout_->addWidget(Style::divider(this));

    const int scrollPosition = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
    if (body_) {
        layout_->removeWidget(body_);
        body_->hide();
        body_->deleteLater();
        body_ = nullptr;
        scroll_ = nullptr;
    }
    if (const auto placeholder = Panel::placeholder(source)) {
        body_ = new QWidget(this);
        auto* column = new QVBoxLayout(body_);
        column->addStretch();
        auto* icon = new QLabel(body_);
        icon->setPixmap(Style::symbol("clock.badge.checkmark", Style::color(Tint::secondary, palette()), 40));
        column->addWidget(icon, 0, Qt::AlignHCenter);
        column->addWidget(label(placeholder->title, {.style = TS::title3, .weight = QFont::DemiBold}, body_), 0,
                          Qt::AlignHCenter);
        auto* description = label(placeholder->description, {.tint = Tint::secondary, .wrap = true}, body_);
        description->setAlignment(Qt::AlignHCenter);
        column->addWidget(description);
        column->addStretch();
        layout_->addWidget(body_, 1);
        return;
    }

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* outer = new QWidget(scroll_);
    auto* centre = new QHBoxLayout(outer);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* list = new QWidget(outer);
    list->setMaximumWidth(900);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(28);
    for (const auto& record : source.records()) column->addWidget(hour(record, list));

    auto* paging = new QHBoxLayout;
    if (source.isOlderPage()) {
        auto* recent = new QPushButton(qt(Panel::backToRecent), list);
        connect(recent, &QPushButton::clicked, this, [this] { run([](auto& s) { return s.showRecent(); }); });
        paging->addWidget(recent);
    }
    paging->addStretch();
    if (source.hasOlder()) {
        auto* older = new QPushButton(qt(Panel::previousHours), list);
        connect(older, &QPushButton::clicked, this, [this] { run([](auto& s) { return s.showOlder(); }); });
        paging->addWidget(older);
    }
    column->addLayout(paging);
    column->addStretch();
    centre->addStretch();
    centre->addWidget(list, 1);
    centre->addStretch();
    scroll_->setWidget(outer);
    body_ = scroll_;
    layout_->addWidget(scroll_, 1);
    scroll_->verticalScrollBar()->setValue(scrollPosition);
}

QWidget* HourlyMemoryView::controls(QWidget* parent) {
    const auto& source = *inputs_.source;
    TarvoGoalModelBudget::Ceilings ceilings;
    if (inputs_.defaults) ceilings = TarvoGoalModelBudget::ceilings(*inputs_.defaults);
    const auto model = Panel::Controls::of(source, ceilings, inputs_.corrections != nullptr);

    auto* block = new QWidget(parent);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(label(Panel::title, {.style = TS::title2, .weight = QFont::DemiBold}, block));
    titles->addWidget(label(model.subtitle, {.style = TS::callout, .tint = Tint::secondary}, block));
    header->addLayout(titles);
    header->addStretch();
    if (model.showsMyCorrections) {
        auto* corrections = new QPushButton(qt(Panel::myCorrections), block);
        connect(corrections, &QPushButton::clicked, this, [this] { openCorrections(); });
        header->addWidget(corrections);
    }
    if (model.keyButton) {
        auto* key = button(*model.keyButton, block);
        connect(key, &QPushButton::clicked, this, [this] { openCredentials(); });
        header->addWidget(key);
    }
    auto* main = button(model.mainButton, block);
    main->setDefault(true);
    connect(main, &QPushButton::clicked, this, [this] {
        Platform::spawn(queue_, [source = inputs_.source](std::stop_token) { return Panel::toggle(source); });
    });
    header->addWidget(main);
    auto* refresh = button(model.refreshButton, block);
    connect(refresh, &QPushButton::clicked, this, [this] { run([](auto& s) { return s.refresh({}); }); });
    header->addWidget(refresh);
    layout->addLayout(header);

    layout->addWidget(label(Panel::explanation, {.style = TS::caption, .tint = Tint::secondary, .wrap = true}, block));
    if (model.ceilings) {
        layout->addWidget(label(*model.ceilings, {.style = TS::caption, .tint = Tint::secondary, .monospaced = true}, block));
    }
    if (model.working) {
        auto* row = new QHBoxLayout;
        auto* bar = new QProgressBar(block);
        bar->setRange(0, 0);
        bar->setMaximumSize(60, 10);
        bar->setTextVisible(false);
        row->addWidget(bar);
        row->addWidget(label(*model.working, {.style = TS::caption}, block));
        row->addStretch();
        layout->addLayout(row);
    } else if (model.nextCheck) {
        layout->addWidget(label(std::string(Panel::nextCheckPrefix) + Platform::DateText::skeleton(*model.nextCheck, "jms"),
                                {.style = TS::caption, .tint = Tint::secondary}, block));
    }
    if (model.error) {
        const auto text = Platform::TarvoLocalization::message(*model.error, inputs_.defaults.get());
        layout->addWidget(Style::iconLabel("exclamationmark.triangle", qt(text),
                                           {.style = TS::callout, .tint = Tint::red, .wrap = true}, block));
    }
    if (model.notice) {
        layout->addWidget(label(*model.notice, {.style = TS::caption, .tint = Tint::secondary, .wrap = true}, block));
    }
    if (model.showsCorrectionPending) {
        layout->addWidget(label(Panel::correctionPendingText, {.style = TS::caption, .tint = Tint::orange, .wrap = true}, block));
    }
    return block;
}

QWidget* HourlyMemoryView::hour(const HourlyMemoryRecord& record, QWidget* parent) {
    const auto model = Panel::HourBlock::of(record, *inputs_.source);
    auto* block = new QWidget(parent);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(label(Platform::DateText::skeleton(record.hourStart, "EEEdMMMjm"), {.style = TS::headline}, block), 0,
                      Qt::AlignBaseline);
    header->addWidget(label("\u2013 " + Platform::DateText::skeleton(record.hourStart.addingSeconds(3600), "jm"),
                            {.style = TS::callout, .tint = Tint::secondary}, block),
                      0, Qt::AlignBaseline);
    header->addStretch();
    header->addWidget(label(model.status, {.style = TS::caption, .tint = model.isCurrent ? Tint::secondary : Tint::orange},
                            block),
                      0, Qt::AlignBaseline);
    layout->addLayout(header);

    if (model.showsChronicle) {
        const auto& report = *record.report;
        if (report.chronicle.empty()) layout->addWidget(label(Panel::emptyChronicle, {.tint = Tint::secondary}, block));
        for (const auto& statement : report.chronicle) layout->addWidget(claim(statement, block));
        if (!report.entityUpdates.empty()) {
            auto* toggle = new QToolButton(block);
            toggle->setText(qt(Panel::entityGroupTitle(report.entityUpdates.size())));
            toggle->setFont(Style::textFont(TS::callout));
            toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            toggle->setArrowType(Qt::RightArrow);
            toggle->setCheckable(true);
            toggle->setAutoRaise(true);
            auto* group = new QWidget(block);
            auto* groupLayout = new QVBoxLayout(group);
            groupLayout->setContentsMargins(0, 0, 0, 0);
            for (const auto& update : report.entityUpdates) {
                auto* entity = new QWidget(group);
                auto* entityLayout = new QVBoxLayout(entity);
                entityLayout->setContentsMargins(0, 8, 0, 8);
                entityLayout->setSpacing(8);
                entityLayout->addWidget(label(update.entity, {.style = TS::callout, .weight = QFont::DemiBold}, entity));
                for (const auto& statement : update.claims) entityLayout->addWidget(claim(statement, entity));
                groupLayout->addWidget(entity);
            }
            group->setVisible(false);
            connect(toggle, &QToolButton::toggled, group, [toggle, group](bool open) {
                toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
                group->setVisible(open);
            });
            layout->addWidget(toggle, 0, Qt::AlignLeft);
            layout->addWidget(group);
        }
        layout->addWidget(label(model.coverage, {.style = TS::caption2, .tint = Tint::secondary}, block));
    } else {
        layout->addWidget(label(model.reason, {.style = TS::callout, .tint = Tint::secondary, .wrap = true}, block));
        if (model.showsRetry) {
            layout->addWidget(label(Panel::retryNote, {.style = TS::caption, .tint = Tint::secondary, .wrap = true}, block));
            auto* retry = new QPushButton(qt(Panel::retryHour), block);
            retry->setEnabled(model.retryEnabled);
            connect(retry, &QPushButton::clicked, this, [this, start = record.hourStart] {
                run([start](auto& s) { return s.retry(start); });
            });
            layout->addWidget(retry, 0, Qt::AlignLeft);
        }
    }
    layout->addWidget(Style::divider(block));
    return block;
}

QWidget* HourlyMemoryView::claim(const HourlyMemoryClaim& statement, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (statement.kind == HourlyMemoryClaimKind::humanAssertion) {
        layout->addWidget(label(Panel::laterHumanDeclaration, {.style = TS::caption2, .tint = Tint::secondary}, box));
        for (const auto& correction : Panel::notes(statement, inputs_.source->humanCorrections())) {
            layout->addWidget(note(correction, box));
        }
        return box;
    }
    layout->addWidget(Style::selectableText(qt(statement.text), {.wrap = true, .selectable = true}, box));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(label(Panel::kindLabel(statement.kind), {.style = TS::caption2, .tint = Tint::secondary}, box));
    const auto sources = Panel::sourceCitations(statement);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto* source = linkButton("Source " + std::to_string(i + 1), box);
        connect(source, &QPushButton::clicked, this, [this, citation = sources[i]] {
            if (inputs_.openSource) inputs_.openSource(citation);
        });
        row->addWidget(source);
    }
    if (const auto& corrections = inputs_.corrections) {
        auto* correct = linkButton(Panel::correct, box);
        correct->setEnabled(!corrections->isSaving());
        connect(correct, &QPushButton::clicked, this, [this, statement] { openEditor(Panel::correctionDraft(statement)); });
        row->addWidget(correct);
    }
    row->addStretch();
    layout->addLayout(row);
    return box;
}

QWidget* HourlyMemoryView::note(const LocalMemoryCorrection& correction, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(label("My note of " + Platform::DateText::skeleton(correction.assertion.createdAt, "yMMMdjm"),
                            {.style = TS::caption, .tint = Tint::secondary, .weight = QFont::DemiBold}, box));
    layout->addWidget(Style::selectableText(qt(correction.assertion.text),
                                            {.style = TS::callout, .wrap = true, .selectable = true}, box));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    for (std::size_t i = 0; i < correction.targets.size(); ++i) {
        auto* source = linkButton("Corrected source " + std::to_string(i + 1), box);
        connect(source, &QPushButton::clicked, this, [this, target = correction.targets[i]] {
            if (inputs_.openSource) inputs_.openSource(target);
        });
        row->addWidget(source);
    }
    if (const auto& corrections = inputs_.corrections) {
        auto* edit = linkButton(Panel::editMyNote, box);
        edit->setEnabled(!corrections->isSaving());
        connect(edit, &QPushButton::clicked, this, [this, correction] { openEditor(Panel::noteDraft(correction)); });
        row->addWidget(edit);
    }
    row->addStretch();
    layout->addLayout(row);
    return box;
}

HourlyCredentialsSheet* HourlyMemoryView::credentialsSheet() const {
    return credentials_ && credentials_->isVisible() ? credentials_.data() : nullptr;
}

LocalCorrectionsView* HourlyMemoryView::correctionsSheet() const {
    return correctionsList_ && correctionsList_->isVisible() ? correctionsList_.data() : nullptr;
}

LocalCorrectionEditor* HourlyMemoryView::correctionEditor() const {
    return editor_ && editor_->isVisible() ? editor_.data() : nullptr;
}

void HourlyMemoryView::openCredentials() {
    if (credentialsSheet()) return;
    credentials_ = new HourlyCredentialsSheet(inputs_.source, inputs_.defaults, inputs_.chooseKeyFile, queue_, this);
    credentials_->setAttribute(Qt::WA_DeleteOnClose);
    credentials_->open();
}

void HourlyMemoryView::openCorrections() {
    if (!inputs_.corrections || correctionsSheet()) return;
    correctionsList_ = new LocalCorrectionsView(inputs_.corrections, inputs_.openSource, queue_, this);
    correctionsList_->setAttribute(Qt::WA_DeleteOnClose);
    new QuitSheetRegistration(correctionsList_, QuitSheetRouter::SheetKind::readOnly,
                              [sheet = correctionsList_] {
                                  if (sheet) sheet->reject();
                              },
                              router_);
    correctionsList_->open();
}

void HourlyMemoryView::openEditor(LocalCorrectionDraft draft) {
    if (!inputs_.corrections) return;
    if (editor_) editor_->reject();
    editor_ = new LocalCorrectionEditor(inputs_.corrections, std::move(draft), queue_, this, router_);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    editor_->open();
}

void HourlyMemoryView::run(std::function<Platform::Task<void>(HourlyMemoryPanelSource&)> operation) {
    Platform::spawn(queue_, [operation = std::move(operation), source = inputs_.source](std::stop_token) -> Platform::Task<void> {
        co_await operation(*source);
    });
}

} // namespace TarvoVuvoApp::UI
