#include "UnderstandingEngine/SynthesisCitationProvenance.hpp"

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/NormalizedUnderstandingInput.hpp"

namespace UnderstandingEngine {

using Platform::JSON::Value;

SynthesisCitationProvenance::SynthesisCitationProvenance(const UnderstandingCore::SessionContext& context) {
    for (const auto& observation : context.observations) observations_.emplace(observation.id, &observation);
    for (const auto& item : context.evidence) evidence_.emplace(item.id, &item);
    const auto normalized = NormalizedUnderstandingInput::build(context);
    for (const auto& segment : normalized.segments) {
        for (const auto& id : segment.observationIDs) segments_.emplace(id, segment.id);
    }
}

Value SynthesisCitationProvenance::metadata(const SourceCitation& citation, const std::optional<std::string>& textID) {
    Value result = Value::object();
    const auto found = observations_.find(citation.observationID);
    if (found == observations_.end()) return result;
    const auto& observation = *found->second;
    auto alias = aliases_.find(observation.id);
    if (alias == aliases_.end()) {
        alias = aliases_.emplace(observation.id, "o" + std::to_string(++aliasCount_)).first;
        times_[alias->second] = {observation.timestamp.iso8601(true),
                                 observation.snapshotTimestamp.value_or(observation.timestamp).iso8601(true)};
    }
    result["observationID"] = alias->second;
    if (textID) result["textID"] = *textID;
    if (!citation.evidenceID) return result;
    const auto item = evidence_.find(*citation.evidenceID);
    if (item == evidence_.end()) return result;
    const UnderstandingCore::ContextEvidenceReference* only = nullptr;
    std::size_t references = 0;
    for (const auto& reference : observation.evidence) {
        if (reference.evidenceID != *citation.evidenceID) continue;
        ++references;
        only = &reference;
    }
    if (references == 0) return result;
    const auto& evidence = *item->second;
    result["kind"] = std::string(VazozerCore::toString(evidence.kind));
    if (evidence.kind != VazozerCore::TextKind::editing) return result;
    result["empty"] = evidence.text.empty();
    result["completeText"] = citation.quote.has_value() && *citation.quote == evidence.text;
    const auto segment = segments_.find(observation.id);
    if (references != 1 || only->blockIDs.empty() || !observation.source || segment == segments_.end()) return result;
    std::string key = segment->second;
    key += '\0';
    key += NormalizedUnderstandingInput::fieldIdentity(*only, evidence);
    auto field = fieldIDs_.find(key);
    if (field == fieldIDs_.end()) {
        field = fieldIDs_.emplace(key, "field" + std::to_string(fieldIDs_.size() + 1)).first;
    }
    result["fieldID"] = field->second;
    return result;
}

Value SynthesisCitationProvenance::observations() const {
    Value result = Value::object();
    for (const auto& [alias, times] : times_) {
        result[alias] = Value{{"observedAt", times.first}, {"sourceVazozerdAt", times.second}};
    }
    return result;
}

} // namespace UnderstandingEngine
