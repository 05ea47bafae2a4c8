#pragma once

#include <QScrollArea>

#include <cstdint>
#include <memory>
#include <optional>

#include "VazozerCore/VazozerPresentation.hpp"
#include "VazozerCore/VazozerRecord.hpp"
#include "VazozerCore/VazozerSnapshot.hpp"
#include "VazozerRuntime/VazozerInspectorDates.hpp"

class QAbstractButton;
class QVBoxLayout;

namespace Platform {
class MainQueue;
}

namespace VazozerRuntime {
class VazozerSession;
}

namespace VazozerRuntime::UI {

// The read-only page of one record: header, the source card and texts of its snapshot (its own,
// or the one of the record it refers to), and its diagnostics.
//
// Main thread only. It starts in the loading state and resolves the snapshot once, in a closure
// posted to `queue`, through the session (which may read the referenced record from its owner).
class RecordDetail : public QScrollArea {
    Q_OBJECT

public:
    RecordDetail(VazozerCore::VazozerRecord record, std::shared_ptr<VazozerSession> session, Platform::MainQueue& queue,
                 DateTextContext dates = {}, QWidget* parent = nullptr);
    ~RecordDetail() override;

    const VazozerCore::VazozerRecord& record() const { return record_; }
    // Shows another record: the header at once, its snapshot once resolution has run again. The
    // chosen presentation is kept.
    void setRecord(VazozerCore::VazozerRecord record);

    bool didResolve() const { return didResolve_; }
    bool showsRaw() const { return showRaw_; }
    void setShowRaw(bool showRaw);

private:
    void scheduleResolution();
    void resolve();
    void rebuildHeader();
    void rebuildBody();
    void rebuildContent();
    QWidget* sourceCard(const VazozerCore::VazozerSnapshot& snapshot);
    QWidget* diagnosticCard(const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics);

    VazozerCore::VazozerRecord record_;
    std::shared_ptr<VazozerSession> session_;
    Platform::MainQueue& queue_;
    DateTextContext dates_;
    std::optional<VazozerCore::VazozerSnapshot> snapshot_;
    std::optional<VazozerCore::VazozerPresentation> presentation_;
    bool didResolve_ = false;
    bool showRaw_ = false;
    // Resolutions scheduled so far; a posted resolution for an older record does nothing.
    std::uint64_t resolutionTicket_ = 0;

    QVBoxLayout* headerLayout_;
    QVBoxLayout* bodyLayout_;
    QVBoxLayout* contentLayout_ = nullptr;
    QAbstractButton* groupedButton_ = nullptr;
    QAbstractButton* rawButton_ = nullptr;
};

} // namespace VazozerRuntime::UI
