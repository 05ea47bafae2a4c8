#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VazozerCore/VazozerDiagnostic.hpp"
#include "VazozerCore/VazozerRecord.hpp"
#include "VazozerCore/VazozerStatus.hpp"
#include "VazozerRuntime/VazozerInspectorDates.hpp"
#include "VazozerRuntime/VazozerOwnerReport.hpp"

class QVBoxLayout;

namespace VazozerRuntime {
class VazozerSession;
}

namespace VazozerRuntime::UI {

// The top of the inspector's list column: Accessibility, capture and owner state, the
// resume-at-launch choice, the last error and the current diagnostics. refresh() redraws it from
// the session, and only when something it shows changed.
class SessionSummary : public QWidget {
    Q_OBJECT

public:
    explicit SessionSummary(std::shared_ptr<VazozerSession> session, QWidget* parent = nullptr);

    void refresh();

private:
    struct Shown {
        bool permissionGranted = false;
        bool isRunning = false;
        VazozerCore::VazozerStatus lastStatus = VazozerCore::VazozerStatus::unavailable;
        VazozerOwnerReport owner;
        bool resumeAtLaunch = false;
        std::optional<std::string> lastError;
        std::vector<VazozerCore::VazozerDiagnostic> diagnostics;

        bool operator==(const Shown&) const = default;
    };

    void rebuild();

    std::shared_ptr<VazozerSession> session_;
    std::optional<Shown> shown_;
    bool diagnosticsExpanded_ = false;
    QVBoxLayout* layout_;
};

// One row of the record list: source (or status), time of day, window title, status and
// completeness.
class RecordRow : public QWidget {
    Q_OBJECT

public:
    RecordRow(const VazozerCore::VazozerRecord& record, const DateTextContext& dates, QWidget* parent = nullptr);
};

// The detail pane's page while no record is selected.
QWidget* makeWelcomePage(QWidget* parent = nullptr);

} // namespace VazozerRuntime::UI
