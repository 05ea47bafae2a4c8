#include "UnderstandingEngine/LocalPreparationMetrics.hpp"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"

namespace UnderstandingEngine {

namespace LocalPreparationMetrics {

namespace {

using Platform::JSON::Value;
using UnderstandingCore::ContextEvidence;
using UnderstandingCore::ContextObservation;
using UnderstandingCore::SessionContext;

using EvidenceMap = std::unordered_map<std::string, const ContextEvidence*>;

const Platform::JSON::Encoder encoder{.dates = Platform::JSON::DateStrategy::millisecondsSince1970};

// Sorted keys; "/" escaped as the writer does by default.
std::string write(const Value& value) {
    return Platform::JSON::write(value, {.keys = Platform::JSON::KeyOrder::sorted});
}

template <class T>
Value encode(const T& value) {
    return Platform::JSON::encode(value, encoder);
}

EvidenceMap evidenceMap(const SessionContext& context) {
    EvidenceMap map;
    for (const auto& item : context.evidence) {
        if (!map.emplace(item.id, &item).second) throw Failure(Failure::Case::duplicateEvidenceID);
    }
    return map;
}

std::unordered_map<std::string, std::string> identities(const SessionContext& context) {
    std::unordered_map<std::string, std::string> result;
    for (const auto& [key, item] : evidenceMap(context)) {
        Value identity = Value::object();
        identity["digest"] = Platform::sha256Hex(item->text);
        identity["kind"] = std::string(VazozerCore::toString(item->kind));
        identity["role"] = item->role;
        identity["attribute"] = item->attribute;
        result.emplace(key, Platform::sha256Hex(write(identity)));
    }
    return result;
}

Value referenceIdentity(const std::string& evidence, const UnderstandingCore::ContextEvidenceReference& reference) {
    Value identity = Value::object();
    identity["evidence"] = evidence;
    identity["blocks"] = encode(reference.blockIDs);
    identity["visibility"] = std::string(VazozerCore::toString(reference.visibility));
    identity["focused"] = reference.isFocused;
    return identity;
}

std::string snapshotKey(const ContextObservation& observation,
                        const std::unordered_map<std::string, std::string>& identities) {
    Value refs = Value::array();
    for (const auto& reference : observation.evidence) {
        const auto found = identities.find(reference.evidenceID);
        if (found == identities.end()) throw Failure(Failure::Case::missingEvidenceReference);
        refs.push_back(referenceIdentity(found->second, reference));
    }
    Value identity = Value::object();
    if (observation.source) identity["source"] = encode(*observation.source);
    if (observation.isComplete) identity["complete"] = *observation.isComplete;
    identity["refs"] = std::move(refs);
    if (observation.focusedTerminal) identity["focusedTerminal"] = encode(*observation.focusedTerminal);
    identity["terminals"] = encode(observation.terminalRegions);
    return Platform::sha256Hex(write(identity));
}

std::int64_t bytes(const ContextObservation& observation, const EvidenceMap& evidence) {
    std::int64_t total = 0;
    for (const auto& reference : observation.evidence) {
        const auto found = evidence.find(reference.evidenceID);
        if (found == evidence.end()) throw Failure(Failure::Case::missingEvidenceReference);
        total += static_cast<std::int64_t>(found->second->text.size());
    }
    return total;
}

std::optional<double> reduction(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 0) return std::nullopt;
    return 1.0 - static_cast<double>(numerator) / static_cast<double>(denominator);
}

bool sameObservations(const SessionContext& a, const SessionContext& b) {
    if (a.observations.size() != b.observations.size()) return false;
    for (std::size_t i = 0; i < a.observations.size(); ++i) {
        if (a.observations[i].id != b.observations[i].id) return false;
    }
    return true;
}

// Distinct values in first-seen order, positions from 1, found by their JSON bytes.
class PreviewTable {
public:
    std::int64_t insert(const Value& value) { return insertKeyed(write(value), value); }

    std::int64_t insertKeyed(std::string key, const Value& value) {
        const auto found = positions_.find(key);
        if (found != positions_.end()) return found->second;
        values_.push_back(value);
        const auto position = static_cast<std::int64_t>(values_.size());
        positions_.emplace(std::move(key), position);
        return position;
    }

    Value take() {
        Value list = Value::array();
        for (auto& value : values_) list.push_back(std::move(value));
        return list;
    }

private:
    std::vector<Value> values_;
    std::unordered_map<std::string, std::int64_t> positions_;
};

} // namespace

Failure::Failure(Case kind)
    : Platform::Error(kind == Case::duplicateEvidenceID        ? "LocalPreparationMetrics.Failure.duplicateEvidenceID"
                      : kind == Case::missingEvidenceReference ? "LocalPreparationMetrics.Failure.missingEvidenceReference"
                                                               : "LocalPreparationMetrics.Failure.mismatchedObservations"),
      kind_(kind) {}

std::string Failure::typeName() const { return "LocalPreparationMetrics.Failure"; }

LocalPreparationByteMetrics measure(const SessionContext& original, const SessionContext& filtered,
                                    const SessionContext& body) {
    if (!sameObservations(original, filtered) || !sameObservations(original, body))
        throw Failure(Failure::Case::mismatchedObservations);
    const EvidenceMap originalEvidence = evidenceMap(original);
    const EvidenceMap filteredEvidence = evidenceMap(filtered);
    const EvidenceMap bodyEvidence = evidenceMap(body);
    const auto identityMap = identities(original);

    std::unordered_set<std::string> seen;
    std::unordered_map<Platform::UUID, std::string> memo;
    LocalPreparationByteMetrics metrics;
    metrics.events = static_cast<std::int64_t>(original.observations.size());
    for (std::size_t i = 0; i < original.observations.size(); ++i) {
        const auto& observation = original.observations[i];
        const std::int64_t resolved = bytes(observation, originalEvidence);
        metrics.resolvedEventTextBytes += resolved;
        if (!observation.source || (observation.status != VazozerCore::VazozerStatus::captured &&
                                    observation.status != VazozerCore::VazozerStatus::unchanged))
            continue;
        std::string key;
        const auto memoized = observation.snapshotRecordID ? memo.find(*observation.snapshotRecordID) : memo.end();
        if (memoized != memo.end()) {
            key = memoized->second;
        } else {
            key = snapshotKey(observation, identityMap);
            if (observation.snapshotRecordID) memo.emplace(*observation.snapshotRecordID, key);
        }
        if (!seen.insert(key).second) continue;
        metrics.distinctSnapshotTextBytes += resolved;
        metrics.filteredTextBytesOnInputSnapshots += bytes(filtered.observations[i], filteredEvidence);
        metrics.bodyTextBytesOnInputSnapshots += bytes(body.observations[i], bodyEvidence);
    }
    for (const auto& item : body.evidence) metrics.bodyEvidenceDictionaryTextBytes += static_cast<std::int64_t>(item.text.size());
    metrics.inputSnapshots = static_cast<std::int64_t>(seen.size());
    metrics.deduplicationReduction = reduction(metrics.distinctSnapshotTextBytes, metrics.resolvedEventTextBytes);
    metrics.sensitiveFilteringReduction =
        reduction(metrics.filteredTextBytesOnInputSnapshots, metrics.distinctSnapshotTextBytes);
    metrics.bodyReductionAfterFiltering =
        reduction(metrics.bodyTextBytesOnInputSnapshots, metrics.filteredTextBytesOnInputSnapshots);
    metrics.totalReduction = reduction(metrics.bodyTextBytesOnInputSnapshots, metrics.resolvedEventTextBytes);
    return metrics;
}

std::string presentation(const SessionContext& context) {
    const EvidenceMap evidence = evidenceMap(context);

    PreviewTable texts, evidenceMetadata, sources, references, pages, diagnostics;
    Value evidenceEntries = Value::array();
    for (const auto& item : context.evidence) {
        const std::int64_t text = texts.insertKeyed(item.text, Value(item.text));
        Value metadata = Value::object();
        metadata["kind"] = std::string(VazozerCore::toString(item.kind));
        metadata["role"] = item.role;
        metadata["attribute"] = item.attribute;
        Value entry = Value::object();
        entry["id"] = item.id;
        entry["text"] = text;
        entry["metadata"] = evidenceMetadata.insert(metadata);
        evidenceEntries.push_back(std::move(entry));
    }

    Value events = Value::array();
    for (const auto& observation : context.observations) {
        Value refs = Value::array();
        for (const auto& reference : observation.evidence) {
            if (!evidence.contains(reference.evidenceID)) throw Failure(Failure::Case::missingEvidenceReference);
            refs.push_back(references.insert(referenceIdentity(reference.evidenceID, reference)));
        }
        Value page = Value::object();
        if (observation.source) page["source"] = sources.insert(encode(*observation.source));
        if (observation.isComplete) page["complete"] = *observation.isComplete;
        page["refs"] = std::move(refs);
        if (observation.focusedTerminal) page["focusedTerminal"] = encode(*observation.focusedTerminal);
        page["terminalRegions"] = encode(observation.terminalRegions);
        page["ambiguousTerminal"] = observation.hasAmbiguousTerminalIdentity;
        const std::int64_t pagePosition = pages.insert(page);

        Value diagnosticPositions = Value::array();
        for (const auto& diagnostic : observation.diagnostics) diagnosticPositions.push_back(diagnostics.insert(encode(diagnostic)));
        Value event = Value::object();
        event["id"] = observation.id.uuidString();
        event["t"] = observation.timestamp.secondsSince1970;
        event["status"] = std::string(VazozerCore::toString(observation.status));
        event["diagnostics"] = std::move(diagnosticPositions);
        if (observation.snapshotRecordID) event["snapshotRecordID"] = observation.snapshotRecordID->uuidString();
        if (observation.snapshotTimestamp) event["snapshotTimestamp"] = observation.snapshotTimestamp->secondsSince1970;
        event["page"] = pagePosition;
        events.push_back(std::move(event));
    }
    Value contextDiagnostics = Value::array();
    for (const auto& diagnostic : context.diagnostics) contextDiagnostics.push_back(diagnostics.insert(encode(diagnostic)));

    Value preview = Value::object();
    preview["version"] = "local-body-preview-v2";
    preview["contextSchemaVersion"] = context.schemaVersion;
    preview["contextID"] = context.id.uuidString();
    preview["start"] = context.startedAt.secondsSince1970;
    preview["end"] = context.endedAt.secondsSince1970;
    preview["texts"] = texts.take();
    preview["evidenceMetadata"] = evidenceMetadata.take();
    preview["evidence"] = std::move(evidenceEntries);
    preview["sources"] = sources.take();
    preview["references"] = references.take();
    preview["pages"] = pages.take();
    preview["events"] = std::move(events);
    preview["diagnostics"] = diagnostics.take();
    preview["contextDiagnostics"] = std::move(contextDiagnostics);
    return write(preview);
}

} // namespace LocalPreparationMetrics

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<LocalPreparationByteMetrics>::encode(const LocalPreparationByteMetrics& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("events", value.events)
        .set("inputSnapshots", value.inputSnapshots)
        .set("resolvedEventTextBytes", value.resolvedEventTextBytes)
        .set("distinctSnapshotTextBytes", value.distinctSnapshotTextBytes)
        .set("filteredTextBytesOnInputSnapshots", value.filteredTextBytesOnInputSnapshots)
        .set("bodyTextBytesOnInputSnapshots", value.bodyTextBytesOnInputSnapshots)
        .set("bodyEvidenceDictionaryTextBytes", value.bodyEvidenceDictionaryTextBytes)
        .setIfPresent("deduplicationReduction", value.deduplicationReduction)
        .setIfPresent("sensitiveFilteringReduction", value.sensitiveFilteringReduction)
        .setIfPresent("bodyReductionAfterFiltering", value.bodyReductionAfterFiltering)
        .setIfPresent("totalReduction", value.totalReduction)
        .take();
}

LocalPreparationByteMetrics Coding<LocalPreparationByteMetrics>::decode(const Node& node) {
    return {.events = node.required<std::int64_t>("events"),
            .inputSnapshots = node.required<std::int64_t>("inputSnapshots"),
            .resolvedEventTextBytes = node.required<std::int64_t>("resolvedEventTextBytes"),
            .distinctSnapshotTextBytes = node.required<std::int64_t>("distinctSnapshotTextBytes"),
            .filteredTextBytesOnInputSnapshots = node.required<std::int64_t>("filteredTextBytesOnInputSnapshots"),
            .bodyTextBytesOnInputSnapshots = node.required<std::int64_t>("bodyTextBytesOnInputSnapshots"),
            .bodyEvidenceDictionaryTextBytes = node.required<std::int64_t>("bodyEvidenceDictionaryTextBytes"),
            .deduplicationReduction = node.optional<double>("deduplicationReduction"),
            .sensitiveFilteringReduction = node.optional<double>("sensitiveFilteringReduction"),
            .bodyReductionAfterFiltering = node.optional<double>("bodyReductionAfterFiltering"),
            .totalReduction = node.optional<double>("totalReduction")};
}

} // namespace Platform::JSON
