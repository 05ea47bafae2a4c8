#pragma once

#include <cstdint>
#include <string>

#include "Platform/Error.hpp"

namespace UnderstandingEngine {

// The failures of the capture index, compared by case and payload. The message is only the case
// name, for logs: callers show failures in words of their own.
class LocalVazozerIndexError : public Platform::Error {
public:
    enum class Case { rebuildRequired, database, unsafePath, unsupportedSchema, invalidContext, corruptIndex, queryTooLarge };

    // Every case without a payload.
    explicit LocalVazozerIndexError(Case kind);
    static LocalVazozerIndexError rebuildRequired(std::int64_t fromVersion);
    static LocalVazozerIndexError database(std::int32_t code);

    Case kind() const noexcept { return kind_; }
    std::int64_t fromVersion() const noexcept { return fromVersion_; } // rebuildRequired only
    std::int32_t code() const noexcept { return code_; }               // database only

    std::string typeName() const override;
    bool operator==(const LocalVazozerIndexError& other) const;

private:
    LocalVazozerIndexError(Case kind, std::int64_t fromVersion, std::int32_t code);

    Case kind_;
    std::int64_t fromVersion_ = 0;
    std::int32_t code_ = 0;
};

} // namespace UnderstandingEngine
