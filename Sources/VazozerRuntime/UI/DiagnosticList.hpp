#pragma once

#include <QWidget>

#include <vector>

#include "VazozerCore/VazozerDiagnostic.hpp"

namespace VazozerRuntime::UI {

// The diagnostics in their order, each as its message over its code (and count).
class DiagnosticList : public QWidget {
    Q_OBJECT

public:
    explicit DiagnosticList(const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics, QWidget* parent = nullptr);
};

} // namespace VazozerRuntime::UI
