#include "TarvoVuvoApp/UI/Memory/MemoryDisclosure.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace TarvoVuvoApp::UI {

MemoryDisclosure::MemoryDisclosure(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    label_ = new QWidget(this);
    label_->setCursor(Qt::PointingHandCursor);
    label_->installEventFilter(this);
    auto* row = new QHBoxLayout(label_);
    row->setContentsMargins(0, 0, 0, 0);
    arrow_ = new QToolButton(label_);
    arrow_->setAutoRaise(true);
    arrow_->setArrowType(Qt::RightArrow);
    arrow_->setAccessibleName(QStringLiteral("Show"));
    row->addWidget(arrow_, 0, Qt::AlignTop);
    labelLayout_ = new QVBoxLayout;
    labelLayout_->setContentsMargins(0, 0, 0, 0);
    row->addLayout(labelLayout_, 1);
    outer->addWidget(label_);
    content_ = new QWidget(this);
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(24, 0, 0, 0);
    content_->hide();
    outer->addWidget(content_);
    connect(arrow_, &QToolButton::clicked, this, [this] { setOpen(!open_); });
}

void MemoryDisclosure::setOpen(bool open) {
    if (open == open_) return;
    open_ = open;
    arrow_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    content_->setVisible(open);
    emit toggled(open);
}

bool MemoryDisclosure::eventFilter(QObject* watched, QEvent* event) {
    if (watched == label_ && event->type() == QEvent::MouseButtonRelease) {
        setOpen(!open_);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace TarvoVuvoApp::UI
