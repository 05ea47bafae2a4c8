#pragma once

#include "TarvoVuvoApp/LocalActivity/LocalActivityQuestionRetrieval.hpp"

namespace TarvoVuvoApp {

// The local question engine behind the index worker: packets are prepared and revalidated over the
// worker's own index, the question's period read from its words.
class LocalActivityQuestionEngine final : public LocalActivityQuestionRetrieval {
public:
    std::shared_ptr<const UnderstandingEngine::LocalMemoryQuestionPacket> prepare(
        const LocalActivityQuestionRequest& request, UnderstandingEngine::LocalVazozerIndex& index) const override;
    void revalidate(const UnderstandingEngine::LocalMemoryQuestionPacket& packet,
                    UnderstandingEngine::LocalVazozerIndex& index,
                    const std::vector<UnderstandingEngine::HourlyMemoryRecord>& hourlyRecords,
                    const std::vector<UnderstandingEngine::LocalMemoryCorrection>& corrections,
                    std::int64_t maximumPayloadBytes) const override;
    std::vector<UnderstandingEngine::HourlyMemoryCitation> citations(
        const UnderstandingEngine::LocalMemoryQuestionPacket& packet) const override;
};

} // namespace TarvoVuvoApp
