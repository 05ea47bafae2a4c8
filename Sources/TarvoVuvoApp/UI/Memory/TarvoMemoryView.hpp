#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/ObservableObject.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/HourlyMemoryCoordinating.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/PeriodicMemoryModel.hpp"
#include "VazozerCore/VazozerRecord.hpp"

class QComboBox;
class QScrollArea;
class QLabel;
class QVBoxLayout;

namespace TarvoVuvoApp::UI {

class InterfaceLanguage;

// What the memory home is handed besides its model: the callbacks to the other workspace pages
// and the observation status. Absent running or permission flags count as running and granted.
struct TarvoMemoryViewInputs {
    std::function<void(const UnderstandingEngine::HourlyMemoryCitation&)> openSource;
    std::function<void()> openObservations;
    std::function<void()> openTopics;
    std::function<void()> openChronicles;
    std::function<void()> openReports;
    std::function<void()> ask;
    std::function<void()> openSettings;
    std::function<void(const Platform::UUID&)> openObservation;
    std::function<std::optional<bool>()> observationRunning;
    std::function<std::optional<bool>()> observationPermission;
    std::function<std::optional<std::string>()> observationError;
    // The capture's recent records, read in place (the page looks at them on every capture); null
    // when there are none to show.
    std::function<const std::vector<VazozerCore::VazozerRecord>*()> recentRecords;
    // Called when any of the four values above may have changed.
    std::function<Platform::Subscription(std::function<void()>)> subscribeObservation;
};

// The memory home: a day or week of chronicles as hour cards, with the period bar, the recent
// activity card while the present period is shown, and the links to the other memory pages.
//
// Main thread only. It keeps no state but its model and which cards are open: it redraws (once
// per turn of the event loop) whenever the model, the coordinator, the observation status or the
// interface language changes. A new load closes every card.
class TarvoMemoryView : public QWidget {
    Q_OBJECT

public:
    TarvoMemoryView(std::shared_ptr<PeriodicMemoryModel> model, std::shared_ptr<HourlyMemoryCoordinating> coordinator,
                    TarvoMemoryViewInputs inputs, InterfaceLanguage& language, QWidget* parent = nullptr);
    ~TarvoMemoryView() override;

    PeriodicMemoryModel& model() const { return *model_; }

private:
    // What of the capture the screen shows; a change of the latest record only redraws its card.
    struct ObservationKey {
        std::optional<bool> running;
        std::optional<bool> permission;
        std::optional<std::string> error;
        std::optional<Platform::UUID> latest;
    };

    ObservationKey observationKey() const;
    void observationChanged();
    void scheduleRefresh();
    void refresh();
    QWidget* makeHeader(QWidget* parent);
    QWidget* makeHeading(QWidget* parent);
    QWidget* makePeriodBar(QWidget* parent);
    QWidget* makeRecentActivity(QWidget* parent);
    QWidget* makeContent(QWidget* parent);
    QWidget* makeEmptyCard(QWidget* parent);
    QWidget* makeFooter(QWidget* parent);
    QWidget* moment(const UnderstandingEngine::PeriodicMemoryHour& hour, QWidget* parent);
    QWidget* statement(const UnderstandingEngine::HourlyMemoryClaim& claim, QWidget* parent);
    bool isCurrentPeriod() const;
    std::string text(std::string_view key) const;

    std::shared_ptr<PeriodicMemoryModel> model_;
    std::shared_ptr<HourlyMemoryCoordinating> coordinator_;
    TarvoMemoryViewInputs inputs_;
    InterfaceLanguage& language_;
    std::string currentLanguage_;

    QVBoxLayout* column_ = nullptr;
    QWidget* recentCard_ = nullptr;
    QScrollArea* listScroll_ = nullptr;
    ObservationKey observation_;
    bool refreshPending_ = false;
    bool wasLoading_ = false;
    std::set<std::string> openCards_;
    std::set<std::string> openEntityGroups_;
    bool withoutContentOpen_ = false;

    Platform::Subscription modelSubscription_;
    Platform::Subscription coordinatorSubscription_;
    Platform::Subscription observationSubscription_;
};

} // namespace TarvoVuvoApp::UI
