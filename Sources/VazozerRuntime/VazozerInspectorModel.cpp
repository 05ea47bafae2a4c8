#include "VazozerRuntime/VazozerInspectorModel.hpp"

#include "VazozerRuntime/VazozerOwnerReport.hpp"

namespace VazozerRuntime {

using VazozerCore::VazozerRecord;
using VazozerCore::VazozerStatus;

StatusAppearance statusAppearance(VazozerStatus status) {
    switch (status) {
    case VazozerStatus::captured:
        return {"Captured", "checkmark.circle", InspectorTint::green};
    case VazozerStatus::unchanged:
        return {"Unchanged", "equal.circle", InspectorTint::secondary};
    case VazozerStatus::excluded:
        return {"Excluded", "hand.raised", InspectorTint::secondary};
    case VazozerStatus::unavailable:
        return {"Unavailable", "circle.slash", InspectorTint::orange};
    case VazozerStatus::error:
        return {"Error", "exclamationmark.triangle", InspectorTint::red};
    }
    return {"Error", "exclamationmark.triangle", InspectorTint::red};
}

namespace VazozerInspectorModel {

const VazozerRecord* selectedRecord(const std::vector<VazozerRecord>& records,
                                    const std::optional<Platform::UUID>& selection) {
    if (!selection) return nullptr;
    for (const auto& record : records) {
        if (record.id == *selection) return &record;
    }
    return nullptr;
}

std::string observationsCounter(std::int64_t totalObservations) {
    return std::to_string(totalObservations) + " observations recorded";
}

std::string eventsCounter(std::size_t recordCount) {
    return std::to_string(recordCount) + " events in this inspector · sources kept on this computer";
}

Toolbar toolbar(bool isRunning, bool permissionGranted, bool hasPendingEffect) {
    const bool enabled = (permissionGranted || isRunning) && !hasPendingEffect;
    if (isRunning) {
        return {"Capture running", InspectorTint::green, "Pause", "pause.fill", "Stop collecting immediately", enabled};
    }
    return {"Paused", InspectorTint::secondary, "Start", "play.fill", "Observe the texts of the active window", enabled};
}

std::vector<InspectorLabel> ownerStatusLines(const VazozerOwnerReport& owner) {
    if (!owner.availability.isAvailable()) {
        return {{owner.availability.text(), "lock.circle", InspectorTint::red}};
    }
    std::vector<InspectorLabel> lines;
    if (owner.pendingEffect) {
        lines.push_back({"Pending effect: " + *owner.pendingEffect +
                             ". Run the history clear again to resolve it; resume is refused until then.",
                         "exclamationmark.arrow.circlepath", InspectorTint::orange});
    }
    if (owner.boundaryPending) {
        lines.push_back({"Pause boundary not recorded: resume waits for it to be recorded.", "exclamationmark.triangle",
                         InspectorTint::orange});
    }
    if (owner.stopped) {
        lines.push_back({"Owner stopped; relaunch the application.", "stop.circle", InspectorTint::secondary});
    }
    return lines;
}

std::optional<std::string> diagnosticsGroupTitle(std::size_t count) {
    if (count == 0) return std::nullopt;
    return "Current diagnostics (" + std::to_string(count) + ")";
}

RecordRow recordRow(const VazozerRecord& record, const DateTextContext& dates) {
    RecordRow row{
        .title = std::string(statusAppearance(record.status).word),
        .time = timeOfDayText(record.timestamp, dates),
        .windowTitle = std::nullopt,
        .status = record.status,
        .isPartial = false,
    };
    if (record.snapshot) {
        const auto& source = record.snapshot->source;
        row.title = source.appName;
        if (source.windowTitle && !source.windowTitle->empty()) row.windowTitle = source.windowTitle;
        row.isPartial = !record.snapshot->isComplete;
    }
    return row;
}

const std::array<WelcomeItem, 3>& welcomeItems() {
    static constexpr std::array<WelcomeItem, 3> items{{
        {"1.circle", "Allow, then start", "The application always opens paused. Collection begins only with Start."},
        {"2.circle", "Use your applications",
         "The active window is observed in the background. This inspector is itself excluded."},
        {"3.circle", "Compare the source with the result",
         "Select an event to read its full texts, their roles and the limits of the Accessibility traversal."},
    }};
    return items;
}

} // namespace VazozerInspectorModel

} // namespace VazozerRuntime
