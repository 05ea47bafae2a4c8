#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "VazozerCore/TextKind.hpp"
#include "VazozerCore/TextVisibility.hpp"
#include "VazozerCore/VazozerDiagnostic.hpp"
#include "VazozerCore/VazozerSource.hpp"
#include "VazozerCore/VazozerStatus.hpp"

namespace UnderstandingCore {

// The evidence document of one time interval of captured work. Observations point into one shared
// pool of texts by pool id ("e1", "e2", ...). The records check no invariant of their own: the
// builder guarantees them, and readers of stored contexts take them on trust.
//
// Equality compares every field, texts under canonical equivalence (so a context and a copy whose
// pool texts differ only in normalization are equal while their bytes are not).

struct ContextTerminalIdentity {
    std::string number;
    std::string descriptorEvidenceID;

    bool operator==(const ContextTerminalIdentity& other) const;
};

struct ContextTerminalRegion {
    std::string id;
    std::optional<ContextTerminalIdentity> identity;
    std::vector<std::string> rowEvidenceIDs;
    std::vector<std::string> supplementaryEvidenceIDs;
    bool supplementaryRepeatsRows = false;

    bool operator==(const ContextTerminalRegion& other) const;
};

struct ContextEvidenceReference {
    std::string evidenceID;
    std::vector<std::string> blockIDs; // the captured blocks joined into the value, in order
    VazozerCore::TextVisibility visibility = VazozerCore::TextVisibility::unknown;
    bool isFocused = false;

    bool operator==(const ContextEvidenceReference& other) const;
};

struct ContextEvidence {
    std::string id; // "e<position in the pool, from 1>"
    std::string text;
    VazozerCore::TextKind kind = VazozerCore::TextKind::reading;
    std::string role;
    std::string attribute;

    bool operator==(const ContextEvidence& other) const;
};

// One admitted capture record. `source`, `snapshotRecordID`, `snapshotTimestamp` and `isComplete`
// are present together, exactly when a snapshot was resolved for the record.
struct ContextObservation {
    Platform::UUID id;
    Platform::Date timestamp;
    VazozerCore::VazozerStatus status = VazozerCore::VazozerStatus::unavailable;
    std::optional<VazozerCore::VazozerSource> source;
    std::optional<Platform::UUID> snapshotRecordID;
    std::optional<Platform::Date> snapshotTimestamp;
    std::optional<bool> isComplete;
    std::vector<VazozerCore::VazozerDiagnostic> diagnostics;
    std::vector<ContextEvidenceReference> evidence;
    std::optional<ContextTerminalIdentity> focusedTerminal;
    bool hasAmbiguousTerminalIdentity = false;
    std::vector<ContextTerminalRegion> terminalRegions;

    bool operator==(const ContextObservation& other) const;
};

struct SessionContext {
    std::int64_t schemaVersion = 1;
    Platform::UUID id;
    Platform::Date startedAt;
    Platform::Date endedAt;
    std::vector<ContextObservation> observations;
    std::vector<ContextEvidence> evidence; // the pool
    std::vector<VazozerCore::VazozerDiagnostic> diagnostics;

    bool operator==(const SessionContext& other) const;
};

// The byte forms of a context. All three are compact with keys sorted; they differ in "/"
// escaping and in the unit and epoch of instants, so a context must be read back in the form it
// was written in (another form reads without error but with wrong instants).
enum class SessionContextJSONForm {
    savedAnalysis, // "/" escaped, milliseconds since 1970: the stored "context.json"
    fingerprint,   // "/" raw, seconds since 2001-01-01: the bytes whose SHA-256 is a context fingerprint
    modelInput,    // "/" raw, milliseconds since 1970: the starting point of model input
};

std::string encodeSessionContext(const SessionContext& context, SessionContextJSONForm form);
// Throws Platform::JSON::DecodingError naming the offending key path; no partial context results.
SessionContext decodeSessionContext(std::string_view bytes, SessionContextJSONForm form);

} // namespace UnderstandingCore

namespace Platform::JSON {
template <>
struct Coding<UnderstandingCore::ContextTerminalIdentity> {
    static Value encode(const UnderstandingCore::ContextTerminalIdentity& value, const Encoder& encoder);
    static UnderstandingCore::ContextTerminalIdentity decode(const Node& node);
};
template <>
struct Coding<UnderstandingCore::ContextTerminalRegion> {
    static Value encode(const UnderstandingCore::ContextTerminalRegion& value, const Encoder& encoder);
    static UnderstandingCore::ContextTerminalRegion decode(const Node& node);
};
template <>
struct Coding<UnderstandingCore::ContextEvidenceReference> {
    static Value encode(const UnderstandingCore::ContextEvidenceReference& value, const Encoder& encoder);
    static UnderstandingCore::ContextEvidenceReference decode(const Node& node);
};
template <>
struct Coding<UnderstandingCore::ContextEvidence> {
    static Value encode(const UnderstandingCore::ContextEvidence& value, const Encoder& encoder);
    static UnderstandingCore::ContextEvidence decode(const Node& node);
};
template <>
struct Coding<UnderstandingCore::ContextObservation> {
    static Value encode(const UnderstandingCore::ContextObservation& value, const Encoder& encoder);
    static UnderstandingCore::ContextObservation decode(const Node& node);
};
template <>
struct Coding<UnderstandingCore::SessionContext> {
    static Value encode(const UnderstandingCore::SessionContext& value, const Encoder& encoder);
    static UnderstandingCore::SessionContext decode(const Node& node);
};
} // namespace Platform::JSON
