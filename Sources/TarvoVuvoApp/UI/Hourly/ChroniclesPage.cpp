#include "TarvoVuvoApp/UI/Hourly/ChroniclesPage.hpp"

#include "TarvoVuvoApp/Host/ObserverHost.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"
#include "TarvoVuvoApp/UI/Hourly/HourlyMemoryView.hpp"

namespace TarvoVuvoApp::UI {

QWidget* makeChroniclesPage(const WorkspaceDestination& destination, const ObserverHost& host,
                            std::weak_ptr<MemoryRootModel> workspace, std::shared_ptr<Platform::UserDefaults> defaults,
                            Platform::MainQueue& queue, QWidget* parent) {
    if (destination.page != WorkspacePage::hourlyMemory || !host.hourly()) return nullptr;
    HourlyMemoryView::Inputs inputs;
    inputs.source = HourlyMemoryPanelSource::over(host.hourly());
    inputs.openSource = [workspace](const UnderstandingEngine::HourlyMemoryCitation& citation) {
        if (const auto held = workspace.lock()) {
            held->openCitation({citation.eventID, citation.snapshotRecordID, citation.snapshotKey, citation.bodyVersion,
                                citation.blockIndex, citation.quote});
        }
    };
    inputs.corrections = host.corrections();
    inputs.defaults = std::move(defaults);
    return new HourlyMemoryView(std::move(inputs), queue, parent);
}

} // namespace TarvoVuvoApp::UI
