#include "VazozerRuntime/UI/VazozerInspectorPanels.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "VazozerRuntime/UI/DiagnosticList.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"
#include "VazozerRuntime/UI/InspectorWidgets.hpp"
#include "VazozerRuntime/UI/StatusBadge.hpp"
#include "VazozerRuntime/VazozerInspectorModel.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace VazozerRuntime::UI {

namespace {

QLabel* symbolLabel(std::string_view name, const QColor& tint, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbol(name, tint, size));
    label->setFixedSize(size, size);
    return label;
}

QPushButton* prominentButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    const QColor accent = color(InspectorTint::accent, button->palette());
    const QColor onAccent = button->palette().color(QPalette::HighlightedText);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; "
                                         "padding: 5px 12px; } QPushButton:pressed { background: %3; }")
                              .arg(accent.name(), onAccent.name(), accent.darker(115).name()));
    return button;
}

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(textFont(TextStyle::caption));
    const QColor link = button->palette().color(QPalette::Link);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; text-align: left; }")
                              .arg(link.name()));
    return button;
}

} // namespace

SessionSummary::SessionSummary(std::shared_ptr<VazozerSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("sessionSummary"));
    layout_->setContentsMargins(16, 16, 16, 16);
    layout_->setSpacing(12);
    refresh();
}

void SessionSummary::refresh() {
    Shown now{
        .permissionGranted = session_->permissionGranted(),
        .isRunning = session_->isRunning(),
        .lastStatus = session_->lastStatus(),
        .owner = session_->owner(),
        .resumeAtLaunch = session_->resumeAtLaunch(),
        .lastError = session_->lastError(),
        .diagnostics = session_->diagnostics(),
    };
    if (shown_ == now) return;
    if (now.diagnostics.empty()) diagnosticsExpanded_ = false;
    shown_ = std::move(now);
    rebuild();
}

void SessionSummary::rebuild() {
    clearLayout(layout_);
    const Shown& shown = *shown_;
    const LabelOptions caption{.style = TextStyle::caption, .tint = InspectorTint::secondary};

    auto* header = new QHBoxLayout;
    header->addWidget(textLabel(QStringLiteral("OBSERVATIONS"),
                                {.style = TextStyle::caption, .tint = InspectorTint::secondary, .weight = QFont::DemiBold},
                                this));
    header->addStretch(1);
    header->addWidget(textLabel(QStringLiteral("Stage 1"), caption, this));
    layout_->addLayout(header);

    if (shown.permissionGranted) {
        auto* block = new QWidget(this);
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 0, 0, 0);
        blockLayout->addWidget(
            iconLabel("checkmark.shield", QStringLiteral("Accessibility allowed"), {.style = TextStyle::callout}, block));
        if (shown.isRunning) {
            blockLayout->addWidget(new StatusBadge(shown.lastStatus, block), 0, Qt::AlignLeft);
        } else {
            blockLayout->addWidget(textLabel(QStringLiteral("Nothing is collected while paused."), caption, block));
        }
        layout_->addWidget(block);
    } else {
        auto* block = new QWidget(this);
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 0, 0, 0);
        blockLayout->setSpacing(8);
        blockLayout->addWidget(iconLabel("accessibility", QStringLiteral("Accessibility permission required"),
                                         {.style = TextStyle::callout, .weight = QFont::Medium}, block));
        blockLayout->addWidget(
            textLabel(QStringLiteral("It allows reading the accessible texts. Screen recording is not required."),
                      {.style = TextStyle::caption, .tint = InspectorTint::secondary, .wrap = true}, block));
        auto* allow = prominentButton(QStringLiteral("Allow Accessibility"), block);
        allow->setObjectName(QStringLiteral("allowAccessibility"));
        auto* check = linkButton(QStringLiteral("Check the permission"), block);
        check->setObjectName(QStringLiteral("checkPermission"));
        connect(allow, &QPushButton::clicked, this, [session = session_] { session->requestPermission(); });
        connect(check, &QPushButton::clicked, this, [session = session_] { session->refreshPermission(); });
        blockLayout->addWidget(allow, 0, Qt::AlignLeft);
        blockLayout->addWidget(check, 0, Qt::AlignLeft);
        layout_->addWidget(block);
    }

    const auto ownerLines = VazozerInspectorModel::ownerStatusLines(shown.owner);
    if (!ownerLines.empty()) {
        auto* owner = new QWidget(this);
        owner->setObjectName(QStringLiteral("ownerStatus"));
        auto* ownerLayout = new QVBoxLayout(owner);
        ownerLayout->setContentsMargins(0, 0, 0, 0);
        ownerLayout->setSpacing(6);
        for (const auto& line : ownerLines) {
            ownerLayout->addWidget(iconLabel(line, {.style = TextStyle::caption, .wrap = true}, owner));
        }
        layout_->addWidget(owner);
    }

    auto* resume = new QCheckBox(QStringLiteral("Resume capture at launch"), this);
    resume->setObjectName(QStringLiteral("resumeAtLaunch"));
    resume->setFont(textFont(TextStyle::caption));
    resume->setToolTip(QStringLiteral("After a successful start, an explicit resume is requested from the owner. The "
                                      "hourly chronicles do not start."));
    resume->setChecked(shown.resumeAtLaunch);
    connect(resume, &QCheckBox::toggled, this, [session = session_](bool on) { session->setResumeAtLaunch(on); });
    layout_->addWidget(resume);

    if (shown.lastError) {
        auto* error = iconLabel("exclamationmark.triangle", qt(*shown.lastError),
                                {.style = TextStyle::caption, .tint = InspectorTint::red, .wrap = true}, this);
        error->setObjectName(QStringLiteral("lastError"));
        layout_->addWidget(error);
    }

    if (const auto title = VazozerInspectorModel::diagnosticsGroupTitle(shown.diagnostics.size())) {
        auto* group = new Disclosure(qt(*title), textFont(TextStyle::caption), color(InspectorTint::primary, palette()), this);
        group->setObjectName(QStringLiteral("currentDiagnostics"));
        group->setContent([diagnostics = shown.diagnostics](QWidget* parent) {
            return static_cast<QWidget*>(new DiagnosticList(diagnostics, parent));
        }, 6);
        group->setExpanded(diagnosticsExpanded_);
        connect(group, &Disclosure::expandedChanged, this, [this](bool open) { diagnosticsExpanded_ = open; });
        layout_->addWidget(group);
    }
}

RecordRow::RecordRow(const VazozerCore::VazozerRecord& record, const DateTextContext& dates, QWidget* parent)
    : QWidget(parent) {
    const auto row = VazozerInspectorModel::recordRow(record, dates);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    auto* title = new ElidedLabel(qt(row.title), 1, this);
    title->setObjectName(QStringLiteral("rowTitle"));
    title->setFont(textFont(TextStyle::callout, QFont::Medium));
    top->addWidget(title, 1);
    auto* time = textLabel(qt(row.time), {.style = TextStyle::caption, .tint = InspectorTint::secondary}, this);
    time->setObjectName(QStringLiteral("rowTime"));
    top->addWidget(time, 0, Qt::AlignBaseline);
    layout->addLayout(top);

    if (row.windowTitle) {
        auto* window = new ElidedLabel(qt(*row.windowTitle), 2, this);
        window->setObjectName(QStringLiteral("rowWindowTitle"));
        window->setFont(textFont(TextStyle::caption));
        QPalette palette = window->palette();
        palette.setColor(QPalette::WindowText, color(InspectorTint::secondary, palette));
        window->setPalette(palette);
        layout->addWidget(window);
    }

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    bottom->addWidget(new StatusBadge(row.status, this));
    if (row.isPartial) {
        auto* partial = iconLabel("exclamationmark.triangle", QStringLiteral("Partial"),
                                  {.style = TextStyle::caption2, .tint = InspectorTint::orange}, this);
        partial->setObjectName(QStringLiteral("rowPartial"));
        bottom->addWidget(partial);
    }
    bottom->addStretch(1);
    layout->addLayout(bottom);
}

QWidget* makeWelcomePage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("welcomePage"));
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(40, 40, 40, 40);
    auto* content = new QWidget(page);
    content->setMaximumWidth(650);
    centring->addStretch(1);
    centring->addWidget(content, 100);
    centring->addStretch(1);

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    layout->addWidget(symbolLabel("text.viewfinder", color(InspectorTint::accent, content->palette()), 46, content));

    auto* intro = new QVBoxLayout;
    intro->setSpacing(10);
    intro->addWidget(textLabel(QStringLiteral("See what is captured"),
                               {.style = TextStyle::largeTitle, .weight = QFont::DemiBold}, content));
    intro->addWidget(textLabel(QStringLiteral("Texts read, editing fields and context changes. Each observation keeps "
                                              "its source so the fidelity of the collection can be checked."),
                               {.style = TextStyle::title3, .tint = InspectorTint::secondary, .wrap = true}, content));
    layout->addLayout(intro);

    auto* steps = new QVBoxLayout;
    steps->setSpacing(16);
    for (const auto& item : VazozerInspectorModel::welcomeItems()) {
        auto* step = new QHBoxLayout;
        step->setSpacing(12);
        step->addWidget(symbolLabel(item.icon, color(InspectorTint::secondary, content->palette()), 22, content), 0,
                        Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(textLabel(qt(item.title), {.style = TextStyle::headline}, content));
        texts->addWidget(
            textLabel(qt(item.detail), {.style = TextStyle::body, .tint = InspectorTint::secondary, .wrap = true}, content));
        step->addLayout(texts, 1);
        steps->addLayout(step);
    }
    layout->addLayout(steps);

    layout->addWidget(divider(content));

    auto* local = new QVBoxLayout;
    local->setSpacing(8);
    const LabelOptions note{.style = TextStyle::callout, .tint = InspectorTint::secondary, .wrap = true};
    local->addWidget(iconLabel("internaldrive", QStringLiteral("On this computer"),
                               {.style = TextStyle::callout, .tint = InspectorTint::secondary, .weight = QFont::DemiBold},
                               content));
    local->addWidget(textLabel(QStringLiteral("Observations are kept locally, without file encryption in this first "
                                              "version. You can open or clear this data from the Data menu."),
                               note, content));
    local->addWidget(textLabel(QStringLiteral("Coverage depends on the texts each application exposes. Private mode "
                                              "detection is not universal: explicitly exclude a browser to suspend its "
                                              "collection."),
                               note, content));
    layout->addLayout(local);
    layout->addStretch(1);
    return page;
}

} // namespace VazozerRuntime::UI
