#include "TarvoVuvoApp/LocalActivity/LocalActivityQuestionEngine.hpp"

#include "UnderstandingEngine/Retrieval/LocalMemoryQuestionPacket.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrieval.hpp"

namespace TarvoVuvoApp {

std::shared_ptr<const UnderstandingEngine::LocalMemoryQuestionPacket> LocalActivityQuestionEngine::prepare(
    const LocalActivityQuestionRequest& request, UnderstandingEngine::LocalVazozerIndex& index) const {
    const auto limits = request.limits ? *request.limits : UnderstandingEngine::LocalMemoryRetrievalLimits{};
    return std::make_shared<const UnderstandingEngine::LocalMemoryQuestionPacket>(
        UnderstandingEngine::LocalMemoryRetrieval::prepare(request.question, index, request.asOf, request.timeZone,
                                                           std::nullopt, request.hourlyRecords, request.corrections,
                                                           limits, request.requiredCitations));
}

void LocalActivityQuestionEngine::revalidate(const UnderstandingEngine::LocalMemoryQuestionPacket& packet,
                                             UnderstandingEngine::LocalVazozerIndex& index,
                                             const std::vector<UnderstandingEngine::HourlyMemoryRecord>& hourlyRecords,
                                             const std::vector<UnderstandingEngine::LocalMemoryCorrection>& corrections,
                                             std::int64_t maximumPayloadBytes) const {
    UnderstandingEngine::LocalMemoryRetrieval::revalidate(packet, index, hourlyRecords, corrections, maximumPayloadBytes);
}

std::vector<UnderstandingEngine::HourlyMemoryCitation> LocalActivityQuestionEngine::citations(
    const UnderstandingEngine::LocalMemoryQuestionPacket& packet) const {
    std::vector<UnderstandingEngine::HourlyMemoryCitation> all;
    for (const auto& source : packet.sources) all.insert(all.end(), source.citations.begin(), source.citations.end());
    return all;
}

} // namespace TarvoVuvoApp
