#pragma once

#include <QWidget>

#include "VazozerCore/VazozerStatus.hpp"

namespace VazozerRuntime::UI {

// A status as its word and symbol, caption size, in the status colour.
class StatusBadge : public QWidget {
    Q_OBJECT

public:
    explicit StatusBadge(VazozerCore::VazozerStatus status, QWidget* parent = nullptr);
};

} // namespace VazozerRuntime::UI
