#pragma once

#include <cstdint>
#include <string>

#include "Platform/Error.hpp"

namespace ObserverResilience {

// The failures of a private atomic directory, each with its fixed message.
class PrivateAtomicFileError : public Platform::Error {
public:
    enum class Case { io, durabilityUncertain, unsafeLocation, sizeLimit, alreadyOwned };

    static PrivateAtomicFileError io(std::string operation, std::int32_t code);
    static PrivateAtomicFileError durabilityUncertain(std::int32_t code);
    static PrivateAtomicFileError unsafeLocation();
    static PrivateAtomicFileError sizeLimit();
    static PrivateAtomicFileError alreadyOwned();

    Case kind() const noexcept { return kind_; }
    // `io` only.
    const std::string& operation() const noexcept { return operation_; }
    // `io` and `durabilityUncertain` only.
    std::int32_t code() const noexcept { return code_; }

    std::string typeName() const override;
    bool operator==(const PrivateAtomicFileError& other) const;

private:
    PrivateAtomicFileError(Case kind, std::string operation, std::int32_t code);

    Case kind_;
    std::string operation_;
    std::int32_t code_;
};

} // namespace ObserverResilience
