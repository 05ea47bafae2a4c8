#pragma once

#include <cstdint>
#include <string>

#include "Platform/Error.hpp"

namespace UnderstandingEngine {

// The one error of the hourly store, compared by case and payload. `database` carries the SQLite
// result code and `io` the errno value; the other cases carry nothing.
class HourlyMemoryStoreError : public Platform::Error {
public:
    enum class Case {
        database,
        io,
        unsafePath,
        unsupportedSchema,
        invalidInput,
        staleTicket,
        staleInput,
        indexGenerationMismatch,
        retiredIndexGeneration,
        deletedSource,
        conflictingResult,
        corruptStore,
        invalidPage,
        exportExists,
        unknownCorrection,
        retiredCorrection,
    };

    explicit HourlyMemoryStoreError(Case kind, std::int32_t code = 0);
    static HourlyMemoryStoreError database(std::int32_t resultCode) { return HourlyMemoryStoreError(Case::database, resultCode); }
    static HourlyMemoryStoreError io(std::int32_t error) { return HourlyMemoryStoreError(Case::io, error); }

    Case kind() const noexcept { return kind_; }
    std::int32_t code() const noexcept { return code_; }
    std::string typeName() const override;
    bool operator==(const HourlyMemoryStoreError& other) const {
        return kind_ == other.kind_ && code_ == other.code_;
    }

private:
    Case kind_;
    std::int32_t code_;
};

} // namespace UnderstandingEngine
