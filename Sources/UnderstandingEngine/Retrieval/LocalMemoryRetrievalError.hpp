#pragma once

#include <string>

#include "Platform/Error.hpp"

namespace UnderstandingEngine {

// The failures of question retrieval, compared by case; no text of their own.
class LocalMemoryRetrievalError : public Platform::Error {
public:
    enum class Case {
        invalidLimits,
        invalidQuestion,
        invalidInterval,
        payloadLimit,
        packetLimit,
        staleSource,
        staleHourlyRecord,
        staleCorrection,
    };

    explicit LocalMemoryRetrievalError(Case kind);
    Case kind() const noexcept { return kind_; }
    std::string typeName() const override;
    bool operator==(const LocalMemoryRetrievalError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

} // namespace UnderstandingEngine
