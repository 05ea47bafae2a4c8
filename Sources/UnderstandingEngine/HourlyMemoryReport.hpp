#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"

namespace UnderstandingEngine {

struct HourlyMemoryInput;

// A cited passage of an hour. The JSON form writes all six keys, absent values as null.
struct HourlyMemoryCitation {
    Platform::UUID eventID;
    std::optional<Platform::UUID> snapshotRecordID;
    std::optional<std::string> snapshotKey;
    std::optional<std::string> bodyVersion;
    std::optional<std::int64_t> blockIndex;
    std::optional<std::string> quote;
    bool operator==(const HourlyMemoryCitation&) const = default;
};

enum class HourlyMemoryClaimKind { reading, editing, unobserved, humanAssertion };
std::string_view toString(HourlyMemoryClaimKind kind) noexcept;
std::optional<HourlyMemoryClaimKind> parseHourlyMemoryClaimKind(std::string_view text) noexcept;

struct HourlyMemoryClaim {
    std::string id;
    HourlyMemoryClaimKind kind = HourlyMemoryClaimKind::reading;
    std::string text;
    std::vector<HourlyMemoryCitation> citations;
    // Present on human-assertion claims only.
    std::optional<std::vector<Platform::UUID>> correctionIDs;
    bool operator==(const HourlyMemoryClaim&) const = default;
};

enum class HourlyMemoryEntityCategory { person, organization, project, topic };
std::string_view toString(HourlyMemoryEntityCategory category) noexcept;
std::optional<HourlyMemoryEntityCategory> parseHourlyMemoryEntityCategory(std::string_view text) noexcept;

struct HourlyMemoryEntityUpdate {
    std::string entity;
    HourlyMemoryEntityCategory category = HourlyMemoryEntityCategory::topic;
    std::vector<HourlyMemoryClaim> claims;
    bool operator==(const HourlyMemoryEntityUpdate&) const = default;
};

struct HourlyMemoryCoverage {
    std::int64_t eventCount = 0;
    std::int64_t revisitCount = 0;
    double observedSeconds = 0;

    HourlyMemoryCoverage() = default;
    HourlyMemoryCoverage(std::int64_t events, std::int64_t revisits, double seconds)
        : eventCount(events), revisitCount(revisits), observedSeconds(seconds) {}
    // Events of the hour (carry-in not counted), revisits among them, ledger seconds in row order.
    explicit HourlyMemoryCoverage(const HourlyMemoryInput& input);
    bool operator==(const HourlyMemoryCoverage&) const = default;
};

// The validated chronicle of one hour.
struct HourlyMemoryReport {
    std::int64_t schemaVersion = 2;
    Platform::Date intervalStart;
    Platform::Date intervalEnd;
    std::string inputDigest;
    HourlyMemoryCoverage coverage;
    std::vector<HourlyMemoryClaim> chronicle;
    std::vector<HourlyMemoryEntityUpdate> entityUpdates;
    bool operator==(const HourlyMemoryReport&) const = default;

    // The one byte form of a report, used for the stored blob and for its digest: keys sorted,
    // "/" raw, dates as milliseconds since 1970.
    std::string encoded() const;
    static HourlyMemoryReport decode(std::string_view bytes);
    // Lower-case hexadecimal SHA-256 of `encoded()`.
    std::string digest() const;
};

// A rejected report or model reply, named by a snake_case code.
class InvalidHourlyMemoryReport : public Platform::Error {
public:
    explicit InvalidHourlyMemoryReport(std::string code);
    const std::string& code() const noexcept { return code_; }
    std::string typeName() const override;
    bool operator==(const InvalidHourlyMemoryReport& other) const { return code_ == other.code_; }

private:
    std::string code_;
};

// `value` as an object whose key set is exactly `keys`; otherwise throws
// InvalidHourlyMemoryReport("json_keys"). Shared by the readers of the hourly reply formats.
const Platform::JSON::Value& requireReplyKeys(const Platform::JSON::Value& value,
                                              std::initializer_list<std::string_view> keys);

// The one gate of every hourly report: whether it may stand for an hour input. Stateless; the
// first failing rule refuses the whole report with its code, nothing is repaired or dropped.
struct HourlyMemoryReportValidator {
    // Bounds a report's compact JSON and the bytes of a model reply.
    static constexpr std::size_t maximumResponseBytes = 65'536;

    // Throws InvalidHourlyMemoryReport; the report's encoding error (a non-finite number) and an
    // evidence-identity error pass through unchanged.
    static void validate(const HourlyMemoryReport& report, const HourlyMemoryInput& input,
                         std::string_view fingerprint);
    // Prepares `input` (256 MiB) for its fingerprint first; HourlyMemoryInputError passes through.
    static void validate(const HourlyMemoryReport& report, const HourlyMemoryInput& input);
    // The strict reader of a report document: exact key sets, no repeated key, dates in
    // milliseconds. Every refusal is an InvalidHourlyMemoryReport and nothing else.
    static HourlyMemoryReport decode(std::string_view bytes);
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
#define TARVO_REPORT_CODING(T)                                                                       \
    template <>                                                                                      \
    struct Coding<UnderstandingEngine::T> {                                                          \
        static Value encode(const UnderstandingEngine::T& value, const Encoder& encoder);            \
        static UnderstandingEngine::T decode(const Node& node);                                      \
    };
TARVO_REPORT_CODING(HourlyMemoryCitation)
TARVO_REPORT_CODING(HourlyMemoryClaimKind)
TARVO_REPORT_CODING(HourlyMemoryClaim)
TARVO_REPORT_CODING(HourlyMemoryEntityCategory)
TARVO_REPORT_CODING(HourlyMemoryEntityUpdate)
TARVO_REPORT_CODING(HourlyMemoryCoverage)
TARVO_REPORT_CODING(HourlyMemoryReport)
#undef TARVO_REPORT_CODING
} // namespace Platform::JSON
