#include "TarvoVuvoApp/UI/Memory/MemoryPages.hpp"

#include "TarvoVuvoApp/MemoryBrowsing/EntityMemoryLoader.hpp"
#include "TarvoVuvoApp/MemoryBrowsing/PeriodicMemoryModel.hpp"
#include "TarvoVuvoApp/UI/Memory/EntityMemoryView.hpp"
#include "TarvoVuvoApp/UI/Memory/TarvoMemoryView.hpp"
#include "VazozerRuntime/VazozerSession.hpp"

namespace TarvoVuvoApp::UI {

namespace {

constexpr std::int64_t entityPageSize = 100;

HourlyMemoryCitation workspaceCitation(const UnderstandingEngine::HourlyMemoryCitation& citation) {
    return {citation.eventID, citation.snapshotRecordID, citation.snapshotKey, citation.bodyVersion, citation.blockIndex,
            citation.quote};
}

// The workspace's page callback of that name, as the routing hands it to the page.
std::function<void()> callback(const std::weak_ptr<MemoryRootModel>& workspace, TarvoNavigation section,
                               std::string_view name) {
    for (const auto& candidate : workspaceRoute(section).callbacks) {
        if (candidate.name != name) continue;
        return [workspace, candidate] {
            if (const auto held = workspace.lock()) held->invoke(candidate);
        };
    }
    return {};
}

std::function<void(const UnderstandingEngine::HourlyMemoryCitation&)> openCitation(
    const std::weak_ptr<MemoryRootModel>& workspace) {
    return [workspace](const UnderstandingEngine::HourlyMemoryCitation& citation) {
        if (const auto held = workspace.lock()) held->openCitation(workspaceCitation(citation));
    };
}

} // namespace

QWidget* makeMemoryPage(const WorkspaceDestination& destination, const MemoryPagesContext& context, QWidget* parent) {
    const auto& workspace = context.workspace;
    if (destination.page == WorkspacePage::entityMemory) {
        auto loader = EntityMemoryLoader::create(context.hourly, entityPageSize, context.queue, context.background);
        return new EntityMemoryView(context.hourly, std::move(loader), openCitation(workspace), context.queue, parent);
    }
    if (destination.page != WorkspacePage::memoryHome) return nullptr;

    using N = TarvoNavigation;
    TarvoMemoryViewInputs inputs;
    inputs.openSource = openCitation(workspace);
    inputs.openObservations = callback(workspace, N::days, "openObservations");
    inputs.openTopics = callback(workspace, N::days, "openTopics");
    inputs.openChronicles = callback(workspace, N::days, "openChronicles");
    inputs.openReports = callback(workspace, N::days, "openReports");
    inputs.ask = callback(workspace, N::days, "ask");
    inputs.openSettings = callback(workspace, N::days, "openSettings");
    inputs.openObservation = [workspace](const Platform::UUID& id) {
        if (const auto held = workspace.lock()) held->openObservation(id);
    };
    if (const auto session = context.session) {
        std::weak_ptr<VazozerRuntime::VazozerSession> weak = session;
        inputs.observationRunning = [weak]() -> std::optional<bool> {
            const auto held = weak.lock();
            return held ? std::optional(held->isRunning()) : std::nullopt;
        };
        inputs.observationPermission = [weak]() -> std::optional<bool> {
            const auto held = weak.lock();
            return held ? std::optional(held->permissionGranted()) : std::nullopt;
        };
        inputs.observationError = [weak]() -> std::optional<std::string> {
            const auto held = weak.lock();
            return held ? held->lastError() : std::nullopt;
        };
        // subscribeObservation below holds the session: its records stay in place while the page reads them.
        inputs.recentRecords = [weak]() -> const std::vector<VazozerCore::VazozerRecord>* {
            const auto held = weak.lock();
            return held ? &held->records() : nullptr;
        };
        inputs.subscribeObservation = [session](std::function<void()> changed) {
            return session->subscribe(std::move(changed));
        };
    }
    auto model = PeriodicMemoryModel::create(context.hourly, UnderstandingEngine::PeriodicMemoryCalendar::paris(),
                                             context.queue, context.background);
    return new TarvoMemoryView(std::move(model), context.hourly, std::move(inputs), context.language, parent);
}

} // namespace TarvoVuvoApp::UI
