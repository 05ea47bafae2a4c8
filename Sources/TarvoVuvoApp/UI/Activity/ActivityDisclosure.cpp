#include "TarvoVuvoApp/UI/Activity/ActivityDisclosure.hpp"

#include <QToolButton>
#include <QVBoxLayout>

namespace TarvoVuvoApp::UI {

ActivityDisclosure::ActivityDisclosure(const QString& title, const QFont& font, const QColor& tint, Factory content,
                                       bool expanded, QWidget* parent)
    : QWidget(parent), button_(new QToolButton(this)), layout_(new QVBoxLayout(this)), factory_(std::move(content)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    button_->setText(title);
    button_->setFont(font);
    button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button_->setAutoRaise(true);
    button_->setCheckable(true);
    QPalette palette = button_->palette();
    palette.setColor(QPalette::ButtonText, tint);
    button_->setPalette(palette);
    layout_->addWidget(button_, 0, Qt::AlignLeft);
    connect(button_, &QToolButton::toggled, this, &ActivityDisclosure::setExpanded);
    setExpanded(expanded);
}

bool ActivityDisclosure::isExpanded() const { return button_->isChecked(); }

void ActivityDisclosure::setExpanded(bool expanded) {
    if (button_->isChecked() != expanded) button_->setChecked(expanded); // comes back through toggled
    button_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    if (expanded && !content_) {
        content_ = factory_(this);
        layout_->addWidget(content_);
    }
    if (content_) content_->setVisible(expanded);
}

void ActivityDisclosure::setContent(Factory content) {
    factory_ = std::move(content);
    if (!content_) return;
    delete content_;
    content_ = nullptr;
    if (isExpanded()) setExpanded(true);
}

} // namespace TarvoVuvoApp::UI
