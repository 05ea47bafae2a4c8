#include "UnderstandingEngine/SegmentedUnderstandingService.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"

namespace UnderstandingEngine {

namespace {

using ErrorCase = SegmentedUnderstandingError::Case;

// One fact of an extraction reply: the model chooses sources only, never quotes.
struct SelectedFact {
    std::string id;
    std::string segmentID;
    ClaimKind kind = ClaimKind::subject;
    ClaimStatus status = ClaimStatus::observed;
    std::string text;
    std::optional<std::string> uncertainty;
    std::vector<std::string> sourceIDs;
    std::vector<std::string> supersedes;
};

struct ExtractionOutput {
    std::vector<SelectedFact> facts;
    std::vector<SegmentAssessment> segments;
};

constexpr std::string_view completedSummary =
    "No text exposed in this segment; assessment absent from the response, completed locally.";

} // namespace
} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::SelectedFact> {
    static UnderstandingEngine::SelectedFact decode(const Node& node) {
        return UnderstandingEngine::SelectedFact{
            .id = node.required<std::string>("id"),
            .segmentID = node.required<std::string>("segmentID"),
            .kind = node.required<UnderstandingEngine::ClaimKind>("kind"),
            .status = node.required<UnderstandingEngine::ClaimStatus>("status"),
            .text = node.required<std::string>("text"),
            .uncertainty = node.optional<std::string>("uncertainty"),
            .sourceIDs = node.required<std::vector<std::string>>("sourceIDs"),
            .supersedes = node.required<std::vector<std::string>>("supersedes"),
        };
    }
};
template <>
struct Coding<UnderstandingEngine::ExtractionOutput> {
    static UnderstandingEngine::ExtractionOutput decode(const Node& node) {
        return UnderstandingEngine::ExtractionOutput{
            .facts = node.required<std::vector<UnderstandingEngine::SelectedFact>>("facts"),
            .segments = node.required<std::vector<UnderstandingEngine::SegmentAssessment>>("segments"),
        };
    }
};
} // namespace Platform::JSON

namespace UnderstandingEngine {

std::int64_t SegmentedUnderstandingPlan::inputBytes() const noexcept {
    std::int64_t total = 0;
    for (const auto& batch : batches) total += static_cast<std::int64_t>(batch.prompt.input.size());
    return total;
}

std::string_view SegmentedUnderstandingError::messageFor(Case kind) noexcept {
    switch (kind) {
    case Case::invalidPlan: return "The analysis plan does not match the selected sources.";
    case Case::invalidExtraction: return "The fact extraction does not respect the sources of its segment.";
    case Case::missingSegment: return "The extraction did not examine every segment.";
    case Case::noFacts: return "The segments provided no usable fact.";
    case Case::presentationTooLarge:
        return "A card and its context exceed the batch presentation limit. Nothing was sent.";
    }
    return {};
}

SegmentedUnderstandingError::SegmentedUnderstandingError(Case kind)
    : Platform::Error(std::string(messageFor(kind))), kind_(kind) {}

std::string SegmentedUnderstandingError::typeName() const { return "SegmentedUnderstandingError"; }

bool SegmentedAnalysisAudit::operator==(const SegmentedAnalysisAudit& other) const {
    return Platform::JSON::encode(*this) == Platform::JSON::encode(other);
}

void SegmentedUnderstandingService::groundExtraction(std::string_view reply, std::int64_t index,
                                                     const PreparedExtractionBatch& batch,
                                                     const UnderstandingCore::SessionContext& context,
                                                     SegmentedAnalysisAudit& audit) {
    const std::string number = std::to_string(index + 1);
    const std::string batchLabel = "batch" + number;
    const auto output = Platform::JSON::decodeBytes<ExtractionOutput>(reply);

    // Assessments: only the batch's segments, each once; a segment that exposed text must be assessed.
    std::set<std::string> assessed;
    for (const auto& assessment : output.segments) {
        if (!batch.segmentIDs.contains(assessment.segmentID) || !assessed.insert(assessment.segmentID).second) {
            throw SegmentedUnderstandingError(ErrorCase::missingSegment);
        }
    }
    std::set<std::string> exposed;
    for (const auto& source : batch.sources) {
        if (!source.evidenceID) continue;
        if (const auto segment = batch.sourceSegmentIDs.find(source.id); segment != batch.sourceSegmentIDs.end()) {
            exposed.insert(segment->second);
        }
    }
    std::vector<SegmentAssessment> assessments = output.segments;
    for (const auto& segmentID : batch.segmentIDs) { // std::set: ascending byte order
        if (assessed.contains(segmentID)) continue;
        if (exposed.contains(segmentID)) throw SegmentedUnderstandingError(ErrorCase::missingSegment);
        assessments.push_back(SegmentAssessment{segmentID, false, std::string(completedSummary)});
        audit.warnings.push_back("segment_assessment_defaulted:" + batchLabel + ":" + segmentID);
    }

    // Facts: every chosen id must have been presented; the quote is always the whole card text.
    std::unordered_map<std::string, const FactSource*> sourcesByID;
    for (const auto& source : batch.sources) sourcesByID.emplace(source.id, &source);
    const std::unordered_set<std::string> presented(batch.presentedSourceIDs.begin(), batch.presentedSourceIDs.end());
    std::vector<ProposedFact> facts;
    facts.reserve(output.facts.size());
    for (const auto& selected : output.facts) {
        ProposedFact fact{selected.id,          selected.segmentID, selected.kind, selected.status,
                          selected.text,        selected.uncertainty, {},          selected.supersedes};
        for (const auto& listed : selected.sourceIDs) {
            if (!presented.contains(listed)) throw SegmentedUnderstandingError(ErrorCase::invalidExtraction);
            const auto expansion = batch.expansions.find(listed);
            const std::vector<std::string> expanded =
                expansion == batch.expansions.end() ? std::vector<std::string>{listed} : expansion->second;
            for (const auto& sourceID : expanded) {
                const auto source = sourcesByID.find(sourceID);
                if (source == sourcesByID.end()) throw SegmentedUnderstandingError(ErrorCase::invalidExtraction);
                fact.citations.push_back(ProposedFactCitation{
                    sourceID, source->second->evidenceID ? source->second->text : std::nullopt});
            }
        }
        facts.push_back(std::move(fact));
    }
    std::set<std::string> factSegments;
    for (const auto& fact : facts) {
        if (!batch.segmentIDs.contains(fact.segmentID)) throw SegmentedUnderstandingError(ErrorCase::invalidExtraction);
        for (const auto& citation : fact.citations) {
            const auto segment = batch.sourceSegmentIDs.find(citation.sourceID);
            if (segment == batch.sourceSegmentIDs.end() || segment->second != fact.segmentID) {
                throw SegmentedUnderstandingError(ErrorCase::invalidExtraction);
            }
        }
        factSegments.insert(fact.segmentID);
    }
    for (const auto& assessment : assessments) {
        if (assessment.hasRelevantContent && !factSegments.contains(assessment.segmentID)) {
            audit.warnings.push_back("relevant_segment_without_facts:" + batchLabel + ":" + assessment.segmentID);
        }
    }

    // Ids unique across batches; supersession entries follow, whether or not their target exists.
    const std::string prefix = batchLabel + "-";
    for (auto& fact : facts) {
        fact.id = prefix + fact.id;
        for (auto& entry : fact.supersedes) entry = prefix + entry;
    }
    audit.proposedFacts += static_cast<std::int64_t>(facts.size());
    auto [symmetric, pairs] = GroundedUnderstandingFacts::normalizeSymmetricSupersession(facts);
    for (const auto& entry : pairs) {
        audit.warnings.push_back("supersedes_symmetric_pair_normalized:" + batchLabel + ":" + entry);
    }
    auto [normalized, dropped] = GroundedUnderstandingFacts::normalizeUnmarkedSupersession(symmetric);
    for (const auto& entry : dropped) {
        audit.warnings.push_back("supersedes_unmarked_target_dropped:" + batchLabel + ":" + entry);
    }
    auto grounded = GroundedUnderstandingFacts::resolve(normalized, batch.sources, context);

    audit.groundedFacts.insert(audit.groundedFacts.end(), std::make_move_iterator(grounded.begin()),
                               std::make_move_iterator(grounded.end()));
    audit.assessments.insert(audit.assessments.end(), assessments.begin(), assessments.end());
    audit.completedExtractionCalls += 1;
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<SegmentAssessment>::encode(const SegmentAssessment& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("segmentID", value.segmentID)
        .set("hasRelevantContent", value.hasRelevantContent)
        .set("summary", value.summary)
        .take();
}

SegmentAssessment Coding<SegmentAssessment>::decode(const Node& node) {
    return SegmentAssessment{node.required<std::string>("segmentID"), node.required<bool>("hasRelevantContent"),
                             node.required<std::string>("summary")};
}

namespace {

std::vector<std::string> encodeResponses(const std::vector<std::string>& responses) {
    std::vector<std::string> result;
    result.reserve(responses.size());
    for (const auto& bytes : responses) result.push_back(Platform::base64Encode(bytes));
    return result;
}

std::string decodeBytesValue(const Node& node) {
    const auto text = node.as<std::string>();
    auto bytes = Platform::base64Decode(text);
    if (!bytes) node.fail(DecodingError::Case::dataCorrupted, "invalid base64 data");
    return std::move(*bytes);
}

std::optional<std::int64_t> parseIndex(const std::string& key) {
    if (key.empty() || key.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

Value Coding<SegmentedAnalysisAudit>::encode(const SegmentedAnalysisAudit& value, const Encoder& encoder) {
    ObjectBuilder builder(encoder);
    builder.set("phase", value.phase)
        .setIfPresent("sensitiveEvidenceFiltering", value.sensitiveEvidenceFiltering)
        .set("plannedExtractionCalls", value.plannedExtractionCalls)
        .set("completedExtractionCalls", value.completedExtractionCalls)
        .set("reservedCostUSD", value.reservedCostUSD)
        .set("estimatedUsageUSD", value.estimatedUsageUSD)
        .set("unresolvedCostUSD", value.unresolvedCostUSD)
        .set("inputTokens", value.inputTokens)
        .set("outputTokens", value.outputTokens)
        .set("proposedFacts", value.proposedFacts)
        .set("groundedFacts", value.groundedFacts)
        .set("assessments", value.assessments)
        .set("responses", encodeResponses(value.responses));
    if (value.extractionResponses) {
        Value map = Value::object();
        for (const auto& [index, bytes] : *value.extractionResponses) {
            map[std::to_string(index)] = Platform::base64Encode(bytes);
        }
        builder.setValue("extractionResponses", std::move(map));
    }
    builder.set("reusedExtractionBatches", value.reusedExtractionBatches)
        .setIfPresent("skippedExtractionBatches", value.skippedExtractionBatches);
    builder.setIfPresent("memoryPacket", value.memoryPacket);
    builder.set("warnings", value.warnings)
        .set("unusedFactIDs", value.unusedFactIDs)
        .setIfPresent("synthesisInputTokens", value.synthesisInputTokens)
        .setIfPresent("synthesisCountStatus", value.synthesisCountStatus)
        .setIfPresent("synthesisPromptVersion", value.synthesisPromptVersion)
        .setIfPresent("synthesisInputBytes", value.synthesisInputBytes)
        .setIfPresent("rejection", value.rejection);
    return builder.take();
}

SegmentedAnalysisAudit Coding<SegmentedAnalysisAudit>::decode(const Node& node) {
    SegmentedAnalysisAudit audit;
    audit.phase = node.required<std::string>("phase");
    audit.sensitiveEvidenceFiltering = node.optional<SensitiveEvidenceFilteringStatistics>("sensitiveEvidenceFiltering");
    audit.plannedExtractionCalls = node.required<std::int64_t>("plannedExtractionCalls");
    audit.completedExtractionCalls = node.required<std::int64_t>("completedExtractionCalls");
    audit.reservedCostUSD = node.required<double>("reservedCostUSD");
    audit.estimatedUsageUSD = node.required<double>("estimatedUsageUSD");
    audit.unresolvedCostUSD = node.required<double>("unresolvedCostUSD");
    audit.inputTokens = node.required<std::int64_t>("inputTokens");
    audit.outputTokens = node.required<std::int64_t>("outputTokens");
    audit.proposedFacts = node.required<std::int64_t>("proposedFacts");
    audit.groundedFacts = node.required<std::vector<GroundedFact>>("groundedFacts");
    audit.assessments = node.required<std::vector<SegmentAssessment>>("assessments");
    for (const auto& element : node.member("responses").elements()) audit.responses.push_back(decodeBytesValue(element));
    if (node.has("extractionResponses")) {
        std::map<std::int64_t, std::string> map;
        for (const auto& [key, member] : node.member("extractionResponses").members()) {
            const auto index = parseIndex(key);
            if (!index) member.fail(DecodingError::Case::dataCorrupted, "batch index is not a decimal integer");
            map[*index] = decodeBytesValue(member);
        }
        audit.extractionResponses = std::move(map);
    }
    audit.reusedExtractionBatches = node.required<std::vector<std::int64_t>>("reusedExtractionBatches");
    audit.skippedExtractionBatches = node.optional<std::vector<std::int64_t>>("skippedExtractionBatches");
    audit.memoryPacket = node.optional<MemoryPacket>("memoryPacket");
    audit.warnings = node.required<std::vector<std::string>>("warnings");
    audit.unusedFactIDs = node.required<std::vector<std::string>>("unusedFactIDs");
    audit.synthesisInputTokens = node.optional<std::int64_t>("synthesisInputTokens");
    audit.synthesisCountStatus = node.optional<std::string>("synthesisCountStatus");
    audit.synthesisPromptVersion = node.optional<std::string>("synthesisPromptVersion");
    audit.synthesisInputBytes = node.optional<std::int64_t>("synthesisInputBytes");
    audit.rejection = node.optional<std::string>("rejection");
    return audit;
}

} // namespace Platform::JSON
