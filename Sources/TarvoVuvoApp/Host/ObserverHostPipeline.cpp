#include "TarvoVuvoApp/Host/ObserverHostPipeline.hpp"

namespace TarvoVuvoApp {

ObserverHostPipeline::MeetingHistory::~MeetingHistory() = default;
ObserverHostPipeline::MeetingEngine::~MeetingEngine() = default;
ObserverHostPipeline::Editorial::~Editorial() = default;
ObserverHostPipeline::SourcedWriting::~SourcedWriting() = default;
ObserverHostPipeline::Corrections::~Corrections() = default;
ObserverHostPipeline::Questions::~Questions() = default;
ObserverHostPipeline::ClaimMemory::~ClaimMemory() = default;
ObserverHostPipeline::LocalActivity::~LocalActivity() = default;
ObserverHostPipeline::HourlyMemory::~HourlyMemory() = default;

} // namespace TarvoVuvoApp
