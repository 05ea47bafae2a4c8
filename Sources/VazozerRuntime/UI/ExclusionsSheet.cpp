#include "VazozerRuntime/UI/ExclusionsSheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <variant>

#include "Platform/MainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/TarvoLocalization.hpp"
#include "VazozerRuntime/ExclusionsSheetModel.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace VazozerRuntime::UI {

namespace Keys = ExclusionsSheetModel::Keys;
namespace Localization = Platform::TarvoLocalization;

namespace {

QPlainTextEdit* editor(QWidget* parent) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setFont(textFont(TextStyle::body, QFont::Normal, true));
    edit->setFixedHeight(92);
    edit->setTabChangesFocus(true);
    const QColor stroke = quaternaryStroke(edit->palette());
    edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: palette(base); border: 1px solid rgba(%1, %2, %3, "
                                       "%4); border-radius: 7px; padding: 7px; }")
                            .arg(stroke.red())
                            .arg(stroke.green())
                            .arg(stroke.blue())
                            .arg(stroke.alpha()));
    return edit;
}

QVBoxLayout* section(QVBoxLayout* parent, int spacing) {
    auto* layout = new QVBoxLayout;
    layout->setSpacing(spacing);
    parent->addLayout(layout);
    return layout;
}

} // namespace

ExclusionsSheet::ExclusionsSheet(std::shared_ptr<VazozerSession> session, Platform::MainQueue& queue,
                                 std::shared_ptr<Platform::UserDefaults> defaults, QWidget* parent)
    : QDialog(parent), session_(std::move(session)), queue_(queue), defaults_(std::move(defaults)) {
    setWindowModality(Qt::WindowModal);
    // 610 points wide with its padding; the height follows the wrapped texts and the error line.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(26, 26, 26, 26);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* content = new QWidget(this);
    content->setFixedWidth(610 - 2 * 26);
    outer->addWidget(content);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    const LabelOptions help{.style = TextStyle::callout, .tint = InspectorTint::secondary, .wrap = true};

    auto* header = section(layout, 8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    title_ = textLabel({}, {.style = TextStyle::title2, .weight = QFont::DemiBold}, this);
    auto* titleIcon = new QLabel(this);
    const int iconSize = QFontMetrics(title_->font()).height();
    titleIcon->setPixmap(symbol("hand.raised", title_->palette().color(QPalette::WindowText), iconSize));
    titleRow->addWidget(titleIcon);
    titleRow->addWidget(title_, 1);
    header->addLayout(titleRow);
    introduction_ = textLabel({}, {.style = TextStyle::body, .tint = InspectorTint::secondary, .wrap = true}, this);
    header->addWidget(introduction_);

    auto* applications = section(layout, 8);
    applicationsTitle_ = textLabel({}, {.style = TextStyle::headline}, this);
    applicationsHelp_ = textLabel({}, help, this);
    appEditor_ = editor(this);
    appEditor_->setObjectName(QStringLiteral("applicationEditor"));
    applications->addWidget(applicationsTitle_);
    applications->addWidget(applicationsHelp_);
    applications->addWidget(appEditor_);

    auto* domains = section(layout, 8);
    domainsTitle_ = textLabel({}, {.style = TextStyle::headline}, this);
    domainsHelp_ = textLabel({}, help, this);
    domainEditor_ = editor(this);
    domainEditor_->setObjectName(QStringLiteral("domainEditor"));
    domains->addWidget(domainsTitle_);
    domains->addWidget(domainsHelp_);
    domains->addWidget(domainEditor_);

    privateModeNote_ = textLabel({}, help, this);
    layout->addWidget(privateModeNote_);

    errorRow_ = new QWidget(this);
    auto* errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(6);
    errorLabel_ = textLabel({}, {.style = TextStyle::callout, .tint = InspectorTint::red, .wrap = true}, errorRow_);
    errorLabel_->setObjectName(QStringLiteral("validationError"));
    auto* errorIcon = new QLabel(errorRow_);
    const int errorIconSize = QFontMetrics(errorLabel_->font()).height();
    errorIcon->setPixmap(symbol("exclamationmark.triangle", errorLabel_->palette().color(QPalette::WindowText),
                                errorIconSize));
    errorLayout->addWidget(errorIcon, 0, Qt::AlignTop);
    errorLayout->addWidget(errorLabel_, 1);
    errorRow_->setVisible(false);
    layout->addWidget(errorRow_);

    auto* buttons = new QHBoxLayout;
    alwaysExcluded_ = textLabel({}, {.style = TextStyle::caption, .tint = InspectorTint::secondary}, this);
    cancelButton_ = new QPushButton(this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setAutoDefault(false);
    applyButton_ = new QPushButton(this);
    applyButton_->setObjectName(QStringLiteral("applyButton"));
    applyButton_->setDefault(true);
    buttons->addWidget(alwaysExcluded_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(applyButton_);
    layout->addLayout(buttons);

    // Escape rejects through QDialog; Return reaches the default button outside the editors.
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(applyButton_, &QPushButton::clicked, this, [this] { apply(); });

    if (defaults_) {
        // The defaults call back on the writing thread; the redraw happens on the main queue.
        languageObservation_ = defaults_->observe(Localization::interfaceLanguageKey,
                                                  [sheet = QPointer<ExclusionsSheet>(this), &queue = queue_] {
                                                      queue.post([sheet] {
                                                          if (sheet) sheet->retranslate();
                                                      });
                                                  });
    }
    retranslate();
}

ExclusionsSheet::~ExclusionsSheet() { languageObservation_.reset(); }

std::string ExclusionsSheet::language() const { return Localization::language(defaults_.get()); }

void ExclusionsSheet::retranslate() {
    const std::string current = language();
    const auto text = [&](std::string_view key) { return qt(Localization::text(key, current)); };
    setWindowTitle(text(Keys::title));
    title_->setText(text(Keys::title));
    introduction_->setText(text(Keys::introduction));
    applicationsTitle_->setText(text(Keys::applications));
    applicationsHelp_->setText(text(Keys::applicationsHelp));
    domainsTitle_->setText(text(Keys::domains));
    domainsHelp_->setText(text(Keys::domainsHelp));
    privateModeNote_->setText(text(Keys::privateModeNote));
    alwaysExcluded_->setText(text(Keys::alwaysExcluded));
    cancelButton_->setText(text(Keys::cancel));
    applyButton_->setText(text(Keys::apply));
    appEditor_->setAccessibleName(qt(Localization::message(Keys::applicationsEditor, current)));
    domainEditor_->setAccessibleName(qt(Localization::message(Keys::domainsEditor, current)));
}

void ExclusionsSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!loaded_) load();
}

void ExclusionsSheet::load() {
    loaded_ = true;
    const auto& policy = session_->policy();
    appEditor_->setPlainText(qt(ExclusionsSheetModel::editorText(policy.excludedBundleIDs)));
    domainEditor_->setPlainText(qt(ExclusionsSheetModel::editorText(policy.excludedDomains)));
}

void ExclusionsSheet::apply() {
    auto outcome = ExclusionsSheetModel::validate(appEditor_->toPlainText().toStdString(),
                                                  domainEditor_->toPlainText().toStdString());
    if (const auto* message = std::get_if<Platform::TarvoLocalizedMessage>(&outcome)) {
        validationError_ = Localization::formatted(*message, language());
        errorLabel_->setText(qt(*validationError_));
        errorRow_->setVisible(true);
        return;
    }
    auto& lists = std::get<ExclusionLists>(outcome);
    Platform::spawn(queue_, session_->updateExclusions(std::move(lists.bundleIDs), std::move(lists.domains)));
    accept();
}

} // namespace VazozerRuntime::UI
