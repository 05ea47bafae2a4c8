#pragma once

#include <QWidget>

#include <cstddef>
#include <functional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace VazozerRuntime::UI {

// A vertical stack whose items are built as they come near the visible part of the scroll area
// that shows them, a batch at a time, so that a snapshot of thousands of blocks opens at once.
class LazyColumn : public QWidget {
    Q_OBJECT

public:
    using Factory = std::function<QWidget*(QWidget* parent)>;

    static constexpr std::size_t batchSize = 24;

    LazyColumn(std::vector<Factory> items, int spacing, QScrollArea* scrollArea, QWidget* parent = nullptr);

    std::size_t builtCount() const { return built_; }
    std::size_t itemCount() const { return items_.size(); }

private:
    // Builds the next batch while the end of the column is within a viewport of the visible part.
    void buildWhileNearEnd();
    void buildBatch();

    std::vector<Factory> items_;
    std::size_t built_ = 0;
    QScrollArea* scrollArea_;
    QVBoxLayout* layout_;
};

} // namespace VazozerRuntime::UI
