#include "UnderstandingCore/SessionContext.hpp"

#include <algorithm>

#include "Platform/JSON.hpp"
#include "VazozerCore/CanonicalText.hpp"

namespace UnderstandingCore {

namespace {

bool equalTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return VazozerCore::CanonicalText::equal(x, y); });
}

struct FormSettings {
    Platform::JSON::DateStrategy dates;
    Platform::JSON::Slashes slashes;
};

FormSettings settingsOf(SessionContextJSONForm form) {
    using Platform::JSON::DateStrategy;
    using Platform::JSON::Slashes;
    switch (form) {
    case SessionContextJSONForm::savedAnalysis: return {DateStrategy::millisecondsSince1970, Slashes::escaped};
    case SessionContextJSONForm::fingerprint: return {DateStrategy::secondsSinceReferenceDate, Slashes::raw};
    case SessionContextJSONForm::modelInput: return {DateStrategy::millisecondsSince1970, Slashes::raw};
    }
    return {DateStrategy::millisecondsSince1970, Slashes::escaped};
}

} // namespace

bool ContextTerminalIdentity::operator==(const ContextTerminalIdentity& other) const {
    using VazozerCore::CanonicalText::equal;
    return equal(number, other.number) && equal(descriptorEvidenceID, other.descriptorEvidenceID);
}

bool ContextTerminalRegion::operator==(const ContextTerminalRegion& other) const {
    return VazozerCore::CanonicalText::equal(id, other.id) && identity == other.identity &&
           equalTexts(rowEvidenceIDs, other.rowEvidenceIDs) &&
           equalTexts(supplementaryEvidenceIDs, other.supplementaryEvidenceIDs) &&
           supplementaryRepeatsRows == other.supplementaryRepeatsRows;
}

bool ContextEvidenceReference::operator==(const ContextEvidenceReference& other) const {
    return VazozerCore::CanonicalText::equal(evidenceID, other.evidenceID) && equalTexts(blockIDs, other.blockIDs) &&
           visibility == other.visibility && isFocused == other.isFocused;
}

bool ContextEvidence::operator==(const ContextEvidence& other) const {
    using VazozerCore::CanonicalText::equal;
    return equal(id, other.id) && equal(text, other.text) && kind == other.kind && equal(role, other.role) &&
           equal(attribute, other.attribute);
}

bool ContextObservation::operator==(const ContextObservation& other) const {
    return id == other.id && timestamp == other.timestamp && status == other.status && source == other.source &&
           snapshotRecordID == other.snapshotRecordID && snapshotTimestamp == other.snapshotTimestamp &&
           isComplete == other.isComplete && diagnostics == other.diagnostics && evidence == other.evidence &&
           focusedTerminal == other.focusedTerminal &&
           hasAmbiguousTerminalIdentity == other.hasAmbiguousTerminalIdentity &&
           terminalRegions == other.terminalRegions;
}

bool SessionContext::operator==(const SessionContext& other) const {
    return schemaVersion == other.schemaVersion && id == other.id && startedAt == other.startedAt &&
           endedAt == other.endedAt && observations == other.observations && evidence == other.evidence &&
           diagnostics == other.diagnostics;
}

std::string encodeSessionContext(const SessionContext& context, SessionContextJSONForm form) {
    const auto settings = settingsOf(form);
    const Platform::JSON::Encoder encoder{.dates = settings.dates};
    const Platform::JSON::WriteOptions options{
        .keys = Platform::JSON::KeyOrder::sorted,
        .slashes = settings.slashes,
        .layout = Platform::JSON::Layout::compact,
    };
    return Platform::JSON::encodeBytes(context, encoder, options);
}

SessionContext decodeSessionContext(std::string_view bytes, SessionContextJSONForm form) {
    const Platform::JSON::Decoder decoder{.dates = settingsOf(form).dates};
    return Platform::JSON::decodeBytes<SessionContext>(bytes, decoder);
}

} // namespace UnderstandingCore

namespace Platform::JSON {

using namespace UnderstandingCore;

Value Coding<ContextTerminalIdentity>::encode(const ContextTerminalIdentity& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("number", value.number)
        .set("descriptorEvidenceID", value.descriptorEvidenceID)
        .take();
}

ContextTerminalIdentity Coding<ContextTerminalIdentity>::decode(const Node& node) {
    return ContextTerminalIdentity{
        .number = node.required<std::string>("number"),
        .descriptorEvidenceID = node.required<std::string>("descriptorEvidenceID"),
    };
}

Value Coding<ContextTerminalRegion>::encode(const ContextTerminalRegion& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .setIfPresent("identity", value.identity)
        .set("rowEvidenceIDs", value.rowEvidenceIDs)
        .set("supplementaryEvidenceIDs", value.supplementaryEvidenceIDs)
        .set("supplementaryRepeatsRows", value.supplementaryRepeatsRows)
        .take();
}

ContextTerminalRegion Coding<ContextTerminalRegion>::decode(const Node& node) {
    return ContextTerminalRegion{
        .id = node.required<std::string>("id"),
        .identity = node.optional<ContextTerminalIdentity>("identity"),
        .rowEvidenceIDs = node.required<std::vector<std::string>>("rowEvidenceIDs"),
        .supplementaryEvidenceIDs = node.required<std::vector<std::string>>("supplementaryEvidenceIDs"),
        .supplementaryRepeatsRows = node.required<bool>("supplementaryRepeatsRows"),
    };
}

Value Coding<ContextEvidenceReference>::encode(const ContextEvidenceReference& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("evidenceID", value.evidenceID)
        .set("blockIDs", value.blockIDs)
        .set("visibility", value.visibility)
        .set("isFocused", value.isFocused)
        .take();
}

ContextEvidenceReference Coding<ContextEvidenceReference>::decode(const Node& node) {
    return ContextEvidenceReference{
        .evidenceID = node.required<std::string>("evidenceID"),
        .blockIDs = node.required<std::vector<std::string>>("blockIDs"),
        .visibility = node.required<VazozerCore::TextVisibility>("visibility"),
        .isFocused = node.required<bool>("isFocused"),
    };
}

Value Coding<ContextEvidence>::encode(const ContextEvidence& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("text", value.text)
        .set("kind", value.kind)
        .set("role", value.role)
        .set("attribute", value.attribute)
        .take();
}

ContextEvidence Coding<ContextEvidence>::decode(const Node& node) {
    return ContextEvidence{
        .id = node.required<std::string>("id"),
        .text = node.required<std::string>("text"),
        .kind = node.required<VazozerCore::TextKind>("kind"),
        .role = node.required<std::string>("role"),
        .attribute = node.required<std::string>("attribute"),
    };
}

Value Coding<ContextObservation>::encode(const ContextObservation& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .set("timestamp", value.timestamp)
        .set("status", value.status)
        .setIfPresent("source", value.source)
        .setIfPresent("snapshotRecordID", value.snapshotRecordID)
        .setIfPresent("snapshotTimestamp", value.snapshotTimestamp)
        .setIfPresent("isComplete", value.isComplete)
        .set("diagnostics", value.diagnostics)
        .set("evidence", value.evidence)
        .setIfPresent("focusedTerminal", value.focusedTerminal)
        .set("hasAmbiguousTerminalIdentity", value.hasAmbiguousTerminalIdentity)
        .set("terminalRegions", value.terminalRegions)
        .take();
}

ContextObservation Coding<ContextObservation>::decode(const Node& node) {
    return ContextObservation{
        .id = node.required<UUID>("id"),
        .timestamp = node.required<Date>("timestamp"),
        .status = node.required<VazozerCore::VazozerStatus>("status"),
        .source = node.optional<VazozerCore::VazozerSource>("source"),
        .snapshotRecordID = node.optional<UUID>("snapshotRecordID"),
        .snapshotTimestamp = node.optional<Date>("snapshotTimestamp"),
        .isComplete = node.optional<bool>("isComplete"),
        .diagnostics = node.required<std::vector<VazozerCore::VazozerDiagnostic>>("diagnostics"),
        .evidence = node.required<std::vector<ContextEvidenceReference>>("evidence"),
        .focusedTerminal = node.optional<ContextTerminalIdentity>("focusedTerminal"),
        .hasAmbiguousTerminalIdentity = node.required<bool>("hasAmbiguousTerminalIdentity"),
        .terminalRegions = node.required<std::vector<ContextTerminalRegion>>("terminalRegions"),
    };
}

Value Coding<SessionContext>::encode(const SessionContext& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("schemaVersion", value.schemaVersion)
        .set("id", value.id)
        .set("startedAt", value.startedAt)
        .set("endedAt", value.endedAt)
        .set("observations", value.observations)
        .set("evidence", value.evidence)
        .set("diagnostics", value.diagnostics)
        .take();
}

SessionContext Coding<SessionContext>::decode(const Node& node) {
    return SessionContext{
        .schemaVersion = node.required<std::int64_t>("schemaVersion"),
        .id = node.required<UUID>("id"),
        .startedAt = node.required<Date>("startedAt"),
        .endedAt = node.required<Date>("endedAt"),
        .observations = node.required<std::vector<ContextObservation>>("observations"),
        .evidence = node.required<std::vector<ContextEvidence>>("evidence"),
        .diagnostics = node.required<std::vector<VazozerCore::VazozerDiagnostic>>("diagnostics"),
    };
}

} // namespace Platform::JSON
