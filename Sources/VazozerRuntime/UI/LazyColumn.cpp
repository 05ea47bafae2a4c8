#include "VazozerRuntime/UI/LazyColumn.hpp"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace VazozerRuntime::UI {

LazyColumn::LazyColumn(std::vector<Factory> items, int spacing, QScrollArea* scrollArea, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), scrollArea_(scrollArea), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(spacing);
    buildBatch();
    if (scrollArea_ == nullptr) return;
    QScrollBar* bar = scrollArea_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { buildWhileNearEnd(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { buildWhileNearEnd(); });
}

void LazyColumn::buildWhileNearEnd() {
    if (built_ == items_.size()) return;
    const QWidget* viewport = scrollArea_->viewport();
    const int visibleBottom = scrollArea_->verticalScrollBar()->value() + viewport->height();
    const QPoint columnEnd = mapTo(scrollArea_->widget(), QPoint(0, height()));
    if (columnEnd.y() <= visibleBottom + viewport->height()) buildBatch();
}

void LazyColumn::buildBatch() {
    const std::size_t end = std::min(items_.size(), built_ + batchSize);
    for (; built_ < end; ++built_) layout_->addWidget(items_[built_](this));
}

} // namespace VazozerRuntime::UI
