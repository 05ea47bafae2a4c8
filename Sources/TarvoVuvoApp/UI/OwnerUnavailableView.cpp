#include "TarvoVuvoApp/UI/OwnerUnavailableView.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "TarvoVuvoApp/Entry/AppTexts.hpp"
#include "TarvoVuvoApp/UI/InterfaceLanguage.hpp"
#include "VazozerRuntime/UI/InspectorStyle.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace TarvoVuvoApp::UI {

namespace Style = VazozerRuntime::UI;

OwnerUnavailableView::OwnerUnavailableView(std::shared_ptr<VazozerRuntime::VazozerSession> session,
                                           const std::string& reason, InterfaceLanguage& language, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), language_(language) {
    setAccessibleName(QStringLiteral("owner-unavailable"));

    auto* column = new QWidget(this);
    // The stack takes its whole 620 points (wrapped labels would otherwise shrink it) plus margins.
    column->setFixedWidth(620 + 2 * 40);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(40, 40, 40, 40);
    stack->setSpacing(14);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* icon = new QLabel(column);
    icon->setPixmap(Style::symbol("lock.circle", Style::color(VazozerRuntime::InspectorTint::primary, palette()), 22));
    titleRow->addWidget(icon, 0, Qt::AlignTop);
    title_ = Style::textLabel({}, {.style = Style::TextStyle::title2, .weight = QFont::DemiBold, .wrap = true}, column);
    titleRow->addWidget(title_, 1);
    stack->addLayout(titleRow);

    reasonLabel_ = Style::textLabel(Style::qt(reason),
                                    {.tint = VazozerRuntime::InspectorTint::secondary, .wrap = true, .selectable = true},
                                    column);
    stack->addWidget(reasonLabel_);
    note_ = Style::textLabel({}, {.style = Style::TextStyle::callout, .tint = VazozerRuntime::InspectorTint::secondary, .wrap = true},
                             column);
    stack->addWidget(note_);

    // Centred in all the space the window gives, leading-aligned inside its own width.
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(column, 0, 0, Qt::AlignCenter);

    refresh();
    subscription_ = session_->subscribe([this] { refresh(); });
    connect(&language_, &InterfaceLanguage::changed, this, &OwnerUnavailableView::refresh);
}

OwnerUnavailableView::~OwnerUnavailableView() = default;

QString OwnerUnavailableView::titleText() const { return title_->text(); }
QString OwnerUnavailableView::reasonText() const { return reasonLabel_->text(); }
QString OwnerUnavailableView::noteText() const { return note_->text(); }

void OwnerUnavailableView::refresh() {
    const auto language = language_.current();
    title_->setText(Style::qt(AppTexts::vazozerUnavailable.in(language)));
    note_->setText(Style::qt(AppTexts::nothingReadOrWritten.in(language)));
}

} // namespace TarvoVuvoApp::UI
