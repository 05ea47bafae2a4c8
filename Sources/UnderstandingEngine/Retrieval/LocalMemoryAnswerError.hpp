#pragma once

#include <string>

#include "Platform/Error.hpp"

namespace UnderstandingEngine {

// The refusals of a cited answer, compared by case; the screen that shows one words it.
class LocalMemoryAnswerError : public Platform::Error {
public:
    enum class Case {
        invalidPacket,
        invalidResponse,
        unknownAlias,
        unsupportedStatement,
        inconsistentAnswer,
        responseLimit,
        invalidConversationContext,
    };

    explicit LocalMemoryAnswerError(Case kind);
    Case kind() const noexcept { return kind_; }
    std::string typeName() const override;
    bool operator==(const LocalMemoryAnswerError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

} // namespace UnderstandingEngine
