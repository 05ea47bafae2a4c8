#include "ObserverResilience/PrivateAtomicFileError.hpp"

#include <utility>

namespace ObserverResilience {

namespace {

std::string messageFor(PrivateAtomicFileError::Case kind, const std::string& operation, std::int32_t code) {
    using Case = PrivateAtomicFileError::Case;
    switch (kind) {
    case Case::io:
        return "The private file failed during " + operation + " (errno " + std::to_string(code) + ").";
    case Case::durabilityUncertain:
        return "The file was replaced but its synchronization failed (errno " + std::to_string(code) + ").";
    case Case::unsafeLocation:
        return "The bench folder or one of its files was replaced or is not a safe local file.";
    case Case::sizeLimit:
        return "The private file or directory exceeds its read limit.";
    case Case::alreadyOwned:
        return "This folder is already owned by another writer.";
    }
    return {};
}

} // namespace

PrivateAtomicFileError::PrivateAtomicFileError(Case kind, std::string operation, std::int32_t code)
    : Platform::Error(messageFor(kind, operation, code)), kind_(kind), operation_(std::move(operation)), code_(code) {}

PrivateAtomicFileError PrivateAtomicFileError::io(std::string operation, std::int32_t code) {
    return {Case::io, std::move(operation), code};
}

PrivateAtomicFileError PrivateAtomicFileError::durabilityUncertain(std::int32_t code) {
    return {Case::durabilityUncertain, {}, code};
}

PrivateAtomicFileError PrivateAtomicFileError::unsafeLocation() { return {Case::unsafeLocation, {}, 0}; }

PrivateAtomicFileError PrivateAtomicFileError::sizeLimit() { return {Case::sizeLimit, {}, 0}; }

PrivateAtomicFileError PrivateAtomicFileError::alreadyOwned() { return {Case::alreadyOwned, {}, 0}; }

std::string PrivateAtomicFileError::typeName() const { return "PrivateAtomicFileError"; }

bool PrivateAtomicFileError::operator==(const PrivateAtomicFileError& other) const {
    return kind_ == other.kind_ && operation_ == other.operation_ && code_ == other.code_;
}

} // namespace ObserverResilience
