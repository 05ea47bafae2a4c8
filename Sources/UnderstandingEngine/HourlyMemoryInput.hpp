#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/LocalVazozerEntry.hpp"
#include "VazozerCore/TextKind.hpp"
#include "VazozerCore/TextVisibility.hpp"
#include "VazozerCore/VazozerSource.hpp"
#include "VazozerCore/VazozerStatus.hpp"

namespace UnderstandingEngine {

// The self-describing input of one closed clock hour: its events, the distinct snapshots they
// show with interned texts, the hour's time ledger and diagnostics. Plain values; `prepare`
// validates one and freezes it into canonical JSON with a fingerprint.

struct HourlyMemoryText {
    std::int64_t id = 0;
    std::string text;
    bool operator==(const HourlyMemoryText&) const = default;
};

struct HourlyMemoryBlock {
    std::vector<std::string> blockIDs;
    std::int64_t textID = 0;
    VazozerCore::TextKind kind = VazozerCore::TextKind::reading;
    std::string role;
    std::string attribute;
    VazozerCore::TextVisibility visibility = VazozerCore::TextVisibility::unknown;
    bool isFocused = false;
    bool operator==(const HourlyMemoryBlock&) const = default;
};

struct HourlyMemoryEvidenceLink {
    struct Auxiliary {
        std::int64_t textID = 0;
        VazozerCore::TextKind kind = VazozerCore::TextKind::reading;
        std::string role;
        std::string attribute;
        bool operator==(const Auxiliary&) const = default;
    };
    std::vector<std::int64_t> blockIndices;
    std::optional<Auxiliary> auxiliary;
    bool operator==(const HourlyMemoryEvidenceLink&) const = default;
};

struct HourlyMemoryTerminalIdentity {
    std::string number;
    HourlyMemoryEvidenceLink descriptor;
    bool operator==(const HourlyMemoryTerminalIdentity&) const = default;
};

struct HourlyMemoryTerminalRegion {
    std::string id;
    std::optional<HourlyMemoryTerminalIdentity> identity;
    std::vector<HourlyMemoryEvidenceLink> rows;
    std::vector<HourlyMemoryEvidenceLink> supplementary;
    bool supplementaryRepeatsRows = false;
    bool operator==(const HourlyMemoryTerminalRegion&) const = default;
};

struct HourlyMemorySnapshot {
    std::int64_t id = 0;
    std::string key;
    std::optional<std::string> bodyVersion;
    VazozerCore::VazozerSource source;
    std::optional<bool> isComplete;
    std::vector<HourlyMemoryBlock> blocks;
    std::optional<HourlyMemoryTerminalIdentity> focusedTerminal;
    bool hasAmbiguousTerminalIdentity = false;
    std::vector<HourlyMemoryTerminalRegion> terminalRegions;
    bool operator==(const HourlyMemorySnapshot&) const = default;
};

struct HourlyMemoryEvent {
    enum class Change { newSnapshot, modifiedSnapshot, revisitedSnapshot, boundary, unresolved };

    Platform::UUID id;
    Platform::Date timestamp;
    VazozerCore::VazozerStatus status = VazozerCore::VazozerStatus::captured;
    std::optional<std::int64_t> snapshotID;
    std::optional<Platform::UUID> snapshotRecordID;
    std::optional<Platform::Date> snapshotTimestamp;
    Change change = Change::unresolved;
    double observedSeconds = 0;
    std::optional<Platform::UUID> vuvoEventID;
    bool operator==(const HourlyMemoryEvent&) const = default;
};

std::string_view toString(HourlyMemoryEvent::Change value) noexcept;
std::optional<HourlyMemoryEvent::Change> parseHourlyMemoryEventChange(std::string_view text) noexcept;

struct HourlyMemoryBoundary {
    Platform::UUID id;
    Platform::Date timestamp;
    VazozerCore::VazozerStatus status = VazozerCore::VazozerStatus::captured;
    bool operator==(const HourlyMemoryBoundary&) const = default;
};

struct HourlyMemoryDiagnostic {
    enum class Code { noEvents, longGap, noFollowingObservation, unresolvedSource, incompleteSnapshot, unknownSnapshotTime };

    Code code = Code::noEvents;
    std::optional<Platform::UUID> eventID;
    bool operator==(const HourlyMemoryDiagnostic&) const = default;
};

std::string_view toString(HourlyMemoryDiagnostic::Code value) noexcept;
std::optional<HourlyMemoryDiagnostic::Code> parseHourlyMemoryDiagnosticCode(std::string_view text) noexcept;

struct HourlyMemoryMetrics {
    std::int64_t events = 0;
    std::int64_t snapshots = 0;
    std::int64_t distinctTexts = 0;
    std::int64_t textBytes = 0;
    std::int64_t inputBytes = 0;
    double observedSeconds = 0;
    bool operator==(const HourlyMemoryMetrics&) const = default;
};

struct HourlyMemoryPreparedInput {
    std::string version;
    std::string input;
    std::string fingerprint;
    HourlyMemoryMetrics metrics;
    bool operator==(const HourlyMemoryPreparedInput&) const = default;
};

// The caps under which the capture index reads an hour.
struct HourlyMemoryLimits {
    std::int64_t maximumEvents = 0;
    std::int64_t maximumPayloadBytes = 0;
    std::int64_t maximumPreparedBytes = 0;

    // The largest `maximumBytes` that preparation accepts (256 MiB).
    static constexpr std::int64_t maximumArchiveBytes = 268'435'456;

    bool operator==(const HourlyMemoryLimits&) const = default;
};

// What the capture index hands to the builder for one event. `content` comes with the first
// event of each snapshot key only.
struct HourlyMemoryIndexedEvent {
    LocalVazozerEntry entry;
    std::optional<LocalVazozerContent> content;
    std::optional<double> firstSeen;
    double observedSeconds = 0;
    std::optional<Platform::UUID> vuvoEventID;
};

// The correction context of an hour is attached by the hourly store; inputs built here never
// carry one, and validation refuses an input that claims one.
struct HourlyMemoryInput {
    static constexpr std::string_view contractVersion = "hourly-memory-input-v1";
    static constexpr std::string_view correctionContractVersion = "hourly-memory-input-v2";

    std::string version;
    Platform::Date hourStart;
    Platform::Date hourEnd;
    std::vector<HourlyMemoryText> texts;
    std::vector<HourlyMemorySnapshot> snapshots;
    std::vector<HourlyMemoryEvent> events;
    std::optional<HourlyMemoryEvent> carryIn;
    std::optional<HourlyMemoryBoundary> followingEvent;
    std::vector<LocalTimeEntry> timeLedger;
    std::vector<HourlyMemoryDiagnostic> diagnostics;

    bool operator==(const HourlyMemoryInput&) const = default;

    // Validates, encodes (keys sorted, "/" raw, dates as seconds since 1970), checks the byte
    // limit and fingerprints. Throws HourlyMemoryInputError; encoding errors pass through.
    HourlyMemoryPreparedInput prepare(std::int64_t maximumBytes) const;
    // Decodes the prepared JSON form and validates it.
    static HourlyMemoryInput decodePrepared(std::string_view bytes);
    // Throws HourlyMemoryInputError::invalidInput at the first broken rule.
    void validate() const;
    // Text id → text; invalidInput when two texts share an id.
    std::unordered_map<std::int64_t, std::string> textValues() const;
    // The capture content a snapshot stands for; invalidInput for an unresolved text id or block index.
    static LocalVazozerContent content(const HourlyMemorySnapshot& snapshot,
                                       const std::unordered_map<std::int64_t, std::string>& values);
    // The capture detail of one event of the input (carry-in included); absent for an unknown id.
    std::optional<LocalVazozerDetail> detail(const Platform::UUID& eventID) const;

    class Builder;
};

// Turns indexed events, in the order of the hour, into the input's texts, snapshots and events.
class HourlyMemoryInput::Builder {
public:
    Builder() = default;

    HourlyMemoryEvent append(const HourlyMemoryIndexedEvent& event);
    std::int64_t textID(const std::string& text);

    const std::vector<HourlyMemoryText>& texts() const noexcept { return texts_; }
    const std::vector<HourlyMemorySnapshot>& snapshots() const noexcept { return snapshots_; }

private:
    HourlyMemoryEvidenceLink link(const LocalVazozerEvidenceLink& link);
    HourlyMemoryTerminalIdentity identity(const LocalVazozerTerminalIdentity& identity);

    std::vector<HourlyMemoryText> texts_;
    std::unordered_map<std::string, std::int64_t> textIDs_;
    std::vector<HourlyMemorySnapshot> snapshots_;
    std::unordered_map<std::string, std::int64_t> snapshotIDs_;
    std::unordered_set<std::string> keysMet_;
    std::unordered_map<std::string, std::string> lastKeyAtPlace_;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
#define TARVO_HOURLY_CODING(T)                                                                       \
    template <>                                                                                      \
    struct Coding<UnderstandingEngine::T> {                                                          \
        static Value encode(const UnderstandingEngine::T& value, const Encoder& encoder);            \
        static UnderstandingEngine::T decode(const Node& node);                                      \
    };
TARVO_HOURLY_CODING(HourlyMemoryText)
TARVO_HOURLY_CODING(HourlyMemoryBlock)
TARVO_HOURLY_CODING(HourlyMemoryEvidenceLink::Auxiliary)
TARVO_HOURLY_CODING(HourlyMemoryEvidenceLink)
TARVO_HOURLY_CODING(HourlyMemoryTerminalIdentity)
TARVO_HOURLY_CODING(HourlyMemoryTerminalRegion)
TARVO_HOURLY_CODING(HourlyMemorySnapshot)
TARVO_HOURLY_CODING(HourlyMemoryEvent)
TARVO_HOURLY_CODING(HourlyMemoryBoundary)
TARVO_HOURLY_CODING(HourlyMemoryDiagnostic)
TARVO_HOURLY_CODING(HourlyMemoryMetrics)
TARVO_HOURLY_CODING(HourlyMemoryPreparedInput)
TARVO_HOURLY_CODING(HourlyMemoryInput)
#undef TARVO_HOURLY_CODING
} // namespace Platform::JSON
