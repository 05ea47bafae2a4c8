#pragma once

#include "Platform/Error.hpp"

namespace TarvoVuvoApp {

// Failures of the question subsystem itself; the coordinator and the run show their own texts.
class QuestionFailure : public Platform::Error {
public:
    enum class Kind { historyLimit, packetMismatch, auditUnavailable };

    explicit QuestionFailure(Kind kind);
    Kind kind() const noexcept { return kind_; }
    std::string typeName() const override;

private:
    Kind kind_;
};

} // namespace TarvoVuvoApp
