#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/Error.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"
#include "UnderstandingEngine/LocalMemoryCorrection.hpp"

namespace UnderstandingEngine {
class LocalVazozerIndex;
struct LocalMemoryQuestionPacket;
struct LocalMemoryRetrievalLimits;
} // namespace UnderstandingEngine

namespace TarvoVuvoApp {

// A question to prepare a packet for, with what the packet draws on besides the index.
struct LocalActivityQuestionRequest {
    std::string question;
    Platform::Date asOf;
    std::string timeZone; // zone identifier in which the question's day words are read
    std::vector<UnderstandingEngine::HourlyMemoryRecord> hourlyRecords;
    std::vector<UnderstandingEngine::LocalMemoryCorrection> corrections;
    std::shared_ptr<const UnderstandingEngine::LocalMemoryRetrievalLimits> limits;
    std::vector<UnderstandingEngine::HourlyMemoryCitation> requiredCitations; // the packet must keep these
};

// The local question engine as the index worker calls it, on the worker's executor, reading the
// index only. The worker passes every packet on unchanged; it only looks at what the packet cites.
class LocalActivityQuestionRetrieval {
public:
    virtual ~LocalActivityQuestionRetrieval();

    // The packet for the request, its period inferred from the question's words (no interval).
    // Throws the engine's errors (LocalMemoryRetrievalError) and the index's.
    virtual std::shared_ptr<const UnderstandingEngine::LocalMemoryQuestionPacket> prepare(
        const LocalActivityQuestionRequest& request, UnderstandingEngine::LocalVazozerIndex& index) const = 0;
    // Returns when every source of the packet is still current; otherwise throws.
    virtual void revalidate(const UnderstandingEngine::LocalMemoryQuestionPacket& packet,
                            UnderstandingEngine::LocalVazozerIndex& index,
                            const std::vector<UnderstandingEngine::HourlyMemoryRecord>& hourlyRecords,
                            const std::vector<UnderstandingEngine::LocalMemoryCorrection>& corrections,
                            std::int64_t maximumPayloadBytes) const = 0;
    // Every citation of the packet's sources, source by source in order.
    virtual std::vector<UnderstandingEngine::HourlyMemoryCitation> citations(
        const UnderstandingEngine::LocalMemoryQuestionPacket& packet) const = 0;
};

// Thrown by the question operations of a worker built without a question engine.
class LocalActivityQuestionsUnavailable : public Platform::Error {
public:
    LocalActivityQuestionsUnavailable();
    std::string typeName() const override;
};

} // namespace TarvoVuvoApp
