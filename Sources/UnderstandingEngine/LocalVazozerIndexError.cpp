#include "UnderstandingEngine/LocalVazozerIndexError.hpp"

namespace UnderstandingEngine {

namespace {

std::string nameOf(LocalVazozerIndexError::Case kind, std::int64_t fromVersion, std::int32_t code) {
    using Case = LocalVazozerIndexError::Case;
    switch (kind) {
    case Case::rebuildRequired: return "rebuildRequired(" + std::to_string(fromVersion) + ")";
    case Case::database: return "database(" + std::to_string(code) + ")";
    case Case::unsafePath: return "unsafePath";
    case Case::unsupportedSchema: return "unsupportedSchema";
    case Case::invalidContext: return "invalidContext";
    case Case::corruptIndex: return "corruptIndex";
    case Case::queryTooLarge: return "queryTooLarge";
    }
    return "unknown";
}

} // namespace

LocalVazozerIndexError::LocalVazozerIndexError(Case kind) : LocalVazozerIndexError(kind, 0, 0) {}

LocalVazozerIndexError::LocalVazozerIndexError(Case kind, std::int64_t fromVersion, std::int32_t code)
    : Platform::Error(nameOf(kind, fromVersion, code)), kind_(kind), fromVersion_(fromVersion), code_(code) {}

LocalVazozerIndexError LocalVazozerIndexError::rebuildRequired(std::int64_t fromVersion) {
    return LocalVazozerIndexError(Case::rebuildRequired, fromVersion, 0);
}

LocalVazozerIndexError LocalVazozerIndexError::database(std::int32_t code) {
    return LocalVazozerIndexError(Case::database, 0, code);
}

std::string LocalVazozerIndexError::typeName() const { return "LocalVazozerIndexError"; }

bool LocalVazozerIndexError::operator==(const LocalVazozerIndexError& other) const {
    return kind_ == other.kind_ && fromVersion_ == other.fromVersion_ && code_ == other.code_;
}

} // namespace UnderstandingEngine
