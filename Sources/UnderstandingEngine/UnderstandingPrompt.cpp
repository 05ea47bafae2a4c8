#include "UnderstandingEngine/UnderstandingPrompt.hpp"

#include <unordered_map>

#include "Platform/JSON.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/CompactUnderstandingInput.hpp"
#include "UnderstandingEngine/LiteralBlockUnderstandingInput.hpp"
#include "UnderstandingEngine/StrictReplySchema.hpp"

namespace UnderstandingEngine {

UnderstandingInputError::UnderstandingInputError(Case kind, std::int64_t actual, std::int64_t limit)
    : Platform::Error(kind == Case::emptyInterval
                          ? std::string("No observation in this interval.")
                          : "This interval represents " + std::to_string(actual) + " bytes, beyond the limit of " +
                                std::to_string(limit) + ". Select a shorter interval. No text was deleted or sent."),
      kind_(kind), actual_(actual), limit_(limit) {}

UnderstandingInputError UnderstandingInputError::tooLarge(std::int64_t actual, std::int64_t limit) {
    return UnderstandingInputError(Case::tooLarge, actual, limit);
}

UnderstandingInputError UnderstandingInputError::emptyInterval() {
    return UnderstandingInputError(Case::emptyInterval, 0, 0);
}

std::string UnderstandingInputError::typeName() const { return "UnderstandingInputError"; }

namespace UnderstandingPrompt {

namespace {

using Platform::JSON::Value;

constexpr Platform::JSON::WriteOptions compactSorted{.keys = Platform::JSON::KeyOrder::sorted,
                                                     .slashes = Platform::JSON::Slashes::raw};

std::string iso(Platform::Date date) { return date.iso8601(true); }

using StrictReplySchema::objectSchema;
using StrictReplySchema::typed;

Value citationSchema(bool evidence, bool quote, bool diagnostic) {
    Value properties = Value::object();
    properties["observationID"] = typed("string");
    properties["evidenceID"] = typed(evidence ? "string" : "null");
    properties["quote"] = typed(quote ? "string" : "null");
    properties["diagnosticCode"] = typed(diagnostic ? "string" : "null");
    return objectSchema(std::move(properties));
}

Value claimSchema() {
    Value properties = Value::object();
    properties["id"] = typed("string");
    Value kind = typed("string");
    kind["enum"] = {"subject", "objective", "problem", "proposal", "action", "result", "decision", "openQuestion", "limitation"};
    properties["kind"] = std::move(kind);
    Value status = typed("string");
    status["enum"] = {"observed", "proposed", "reported", "inferred", "unknown", "superseded"};
    properties["status"] = std::move(status);
    properties["text"] = typed("string");
    properties["uncertainty"] = Value{{"type", {"string", "null"}}};
    Value citations = typed("array");
    citations["minItems"] = 1;
    citations["items"] = Value{{"anyOf", {citationSchema(true, true, false), citationSchema(false, false, true),
                                          citationSchema(false, false, false)}}};
    properties["citations"] = std::move(citations);
    Value supersedes = typed("array");
    supersedes["items"] = typed("string");
    properties["supersedes"] = std::move(supersedes);
    return objectSchema(std::move(properties));
}

} // namespace

std::string outputSchema() {
    const Value claim = claimSchema();
    Value episode = Value::object();
    episode["id"] = typed("string");
    episode["subject"] = claim;
    Value claims = typed("array");
    claims["items"] = claim;
    episode["claims"] = std::move(claims);

    Value root = Value::object();
    Value schemaVersion = typed("integer");
    schemaVersion["enum"] = {1};
    root["schemaVersion"] = std::move(schemaVersion);
    root["contextID"] = typed("string");
    Value episodes = typed("array");
    episodes["items"] = objectSchema(std::move(episode));
    root["episodes"] = std::move(episodes);
    Value limitations = typed("array");
    limitations["items"] = claim;
    root["limitations"] = std::move(limitations);
    return Platform::JSON::write(objectSchema(std::move(root)), compactSorted);
}

std::string enrichedContextJSON(const UnderstandingCore::SessionContext& context) {
    using VazozerCore::VazozerStatus;
    Value object = Platform::JSON::parse(
        UnderstandingCore::encodeSessionContext(context, UnderstandingCore::SessionContextJSONForm::modelInput));
    std::unordered_map<std::string, const UnderstandingCore::ContextEvidence*> pool;
    for (const auto& evidence : context.evidence) pool.emplace(evidence.id, &evidence); // first of an id wins
    auto& observations = object.at("observations");
    for (std::size_t index = 0; index < context.observations.size(); ++index) {
        const auto& observation = context.observations[index];
        auto& target = observations.at(index);
        target["observedAtISO8601"] = iso(observation.timestamp);
        if (observation.snapshotTimestamp) target["sourceVazozerdAtISO8601"] = iso(*observation.snapshotTimestamp);
        std::int64_t resolved = 0;
        std::int64_t nonempty = 0;
        std::int64_t emptyEditing = 0;
        if (observation.status == VazozerStatus::captured || observation.status == VazozerStatus::unchanged) {
            for (const auto& reference : observation.evidence) {
                const auto found = pool.find(reference.evidenceID);
                if (found == pool.end()) continue;
                ++resolved;
                if (!found->second->text.empty()) ++nonempty;
                if (found->second->kind == VazozerCore::TextKind::editing && found->second->text.empty()) ++emptyEditing;
            }
        }
        bool unavailable = false;
        for (const auto& diagnostic : observation.diagnostics) unavailable = unavailable || diagnostic.code == "text.unavailable";
        Value summary = Value::object();
        summary["resolvedEvidenceCount"] = resolved;
        summary["nonemptyTextCount"] = nonempty;
        summary["emptyEditingValueCount"] = emptyEditing;
        summary["textUnavailableDiagnosticPresent"] = unavailable;
        target["vazozerTextSummary"] = std::move(summary);
    }
    object["intervalStartISO8601"] = iso(context.startedAt);
    object["intervalEndISO8601"] = iso(context.endedAt);
    return Platform::JSON::write(object, compactSorted);
}

PreparedUnderstandingPrompt prepare(const UnderstandingCore::SessionContext& context, std::int64_t maximumInputBytes,
                                    std::optional<std::int64_t> maximumReadableInputBytes) {
    if (context.observations.empty()) throw UnderstandingInputError::emptyInterval();
    const std::string enriched = enrichedContextJSON(context);
    const auto plainBytes = static_cast<std::int64_t>(enriched.size());
    if (plainBytes <= maximumInputBytes) {
        return {instructions(), enriched, outputSchema(), std::string(version), "expanded-v1"};
    }
    const std::string factored = CompactUnderstandingInput::compactV1(enriched);
    const auto factoredBytes = static_cast<std::int64_t>(factored.size());
    if (factoredBytes < plainBytes && factoredBytes <= maximumInputBytes) {
        return {instructions() + "\n\n" + compactInstructions(), factored, outputSchema(), std::string(compactVersion),
                "factored-v1"};
    }
    const std::string readable = LiteralBlockUnderstandingInput::compactLiteral(factored);
    const auto readableBytes = static_cast<std::int64_t>(readable.size());
    const std::int64_t readableLimit = maximumReadableInputBytes.value_or(
        maximumInputBytes == defaultMaximumInputBytes ? defaultMaximumReadableInputBytes : maximumInputBytes);
    if (readableBytes < plainBytes && readableBytes <= readableLimit) {
        return {instructions() + "\n\n" + readableInstructions(), readable, outputSchema(), std::string(readableVersion),
                "readable-blocks-v1"};
    }
    throw UnderstandingInputError::tooLarge(plainBytes, readableLimit);
}

} // namespace UnderstandingPrompt

} // namespace UnderstandingEngine
