#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/LocalVazozerIndex.hpp"

namespace UnderstandingEngine {

// The reads of the capture index that question retrieval makes. The capture index provides them
// (LocalVazozerRetrievalIndex); tests use an in-memory one.
class LocalMemoryRetrievalIndex {
public:
    virtual ~LocalMemoryRetrievalIndex() = default;

    // The detail of one event with its payload size; absent when the index does not hold it.
    // Throws LocalMemoryRetrievalError(payloadLimit) when the payload is larger than allowed.
    virtual std::optional<LocalVazozerIndex::RetrievalDetail> retrievalDetail(const Platform::UUID& eventID,
                                                                              std::int64_t maximumPayloadBytes) = 0;
    // The entries of the period matching the terms, best first, at most `limit`.
    virtual std::vector<LocalVazozerEntry> retrievalEntries(const std::vector<std::string>& terms, Platform::Date from,
                                                            Platform::Date to, std::int64_t limit,
                                                            std::stop_token stop) = 0;
    // The entries of the given events that the index still holds.
    virtual std::vector<LocalVazozerEntry> retrievalEntries(const std::vector<Platform::UUID>& ids,
                                                            std::stop_token stop) = 0;
};

class LocalVazozerRetrievalIndex final : public LocalMemoryRetrievalIndex {
public:
    explicit LocalVazozerRetrievalIndex(LocalVazozerIndex& index) : index_(index) {}

    std::optional<LocalVazozerIndex::RetrievalDetail> retrievalDetail(const Platform::UUID& eventID,
                                                                      std::int64_t maximumPayloadBytes) override {
        return index_.retrievalDetail(eventID, maximumPayloadBytes);
    }
    std::vector<LocalVazozerEntry> retrievalEntries(const std::vector<std::string>& terms, Platform::Date from,
                                                    Platform::Date to, std::int64_t limit,
                                                    std::stop_token stop) override {
        return index_.retrievalEntries(terms, from, to, limit, std::move(stop));
    }
    std::vector<LocalVazozerEntry> retrievalEntries(const std::vector<Platform::UUID>& ids,
                                                    std::stop_token stop) override {
        return index_.retrievalEntries(ids, std::move(stop));
    }

private:
    LocalVazozerIndex& index_;
};

} // namespace UnderstandingEngine
