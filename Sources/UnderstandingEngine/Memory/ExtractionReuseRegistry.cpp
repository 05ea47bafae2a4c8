#include "UnderstandingEngine/Memory/ExtractionReuseRegistry.hpp"

#include <algorithm>
#include <unordered_map>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/SegmentedUnderstandingService.hpp"
#include "UnderstandingEngine/SourceCardPresentationContext.hpp"

namespace UnderstandingEngine {

namespace {

using Platform::JSON::Value;

// Compact, keys sorted, "/" escaped: the hashed form of a signature.
constexpr Platform::JSON::WriteOptions hashedForm{.keys = Platform::JSON::KeyOrder::sorted,
                                                  .slashes = Platform::JSON::Slashes::escaped};
constexpr std::size_t maximumLabels = 12;

Value texts(const std::vector<std::string>& values) {
    Value list = Value::array();
    for (const auto& value : values) list.push_back(value);
    return list;
}

bool related(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    return common >= 3 && common + 1 >= a.size() && common + 1 >= b.size();
}

std::vector<std::vector<std::string>> paths(const UnderstandingCore::ContextEvidenceReference& reference) {
    std::vector<std::vector<std::string>> result;
    for (const auto& blockID : reference.blockIDs) result.push_back(SourceCardPresentationContext::path(blockID));
    return result;
}

} // namespace

std::string ExtractionReuseSignatures::digest(std::string_view bytes) { return Platform::sha256Hex(bytes); }

std::string ExtractionReuseSignatures::textDigest(std::string_view text) {
    if (text.empty()) return {};
    return digest(text);
}

ExtractionReuseSignatures ExtractionReuseSignatures::compute(const SegmentedUnderstandingPlan& plan,
                                                             const UnderstandingCore::SessionContext& context,
                                                             std::string_view contractVersion) {
    const auto filtering = SensitiveEvidenceFilter::apply(context);
    const auto& filtered = filtering.context;
    std::unordered_map<std::string, const UnderstandingCore::ContextEvidence*> evidence;
    for (const auto& item : filtered.evidence) evidence.emplace(item.id, &item);
    std::unordered_map<Platform::UUID, const UnderstandingCore::ContextObservation*> observations;
    for (const auto& observation : filtered.observations) observations.emplace(observation.id, &observation);

    ExtractionReuseSignatures result;
    result.contractVersion = std::string(contractVersion);
    for (const auto& segment : plan.normalized.segments) {
        std::optional<std::string> bundleID;
        if (segment.source && segment.source->bundleID) bundleID = segment.source->bundleID;
        std::vector<std::string> digests;
        std::vector<std::int64_t> bytes;
        std::vector<std::string> textDigests;
        std::int64_t total = 0;
        for (const auto& card : segment.cards) {
            bytes.push_back(static_cast<std::int64_t>(card.text.size()));
            total += bytes.back();
            textDigests.push_back(textDigest(card.text));
            std::vector<std::string> blockPath;
            if (!card.occurrences.empty() && !card.occurrences.front().reference.blockIDs.empty()) {
                blockPath = SourceCardPresentationContext::path(card.occurrences.front().reference.blockIDs.front());
            }
            std::vector<std::string> labels;
            const auto observation = observations.find(card.observationID);
            if (card.kind == VazozerCore::TextKind::editing && !card.occurrences.empty() &&
                observation != observations.end()) {
                const auto cardPaths = paths(card.occurrences.front().reference);
                for (const auto& reference : observation->second->evidence) {
                    const auto item = evidence.find(reference.evidenceID);
                    if (item == evidence.end() || item->second->kind != VazozerCore::TextKind::label ||
                        item->second->id == card.evidenceID) {
                        continue;
                    }
                    bool near = false;
                    for (const auto& path : paths(reference)) {
                        for (const auto& own : cardPaths) near = near || related(path, own);
                    }
                    if (near) labels.push_back(item->second->text);
                }
                std::sort(labels.begin(), labels.end()); // std::string compares as unsigned bytes
                if (labels.size() > maximumLabels) labels.resize(maximumLabels);
            }
            Value signature = Value::object();
            signature["attribute"] = card.attribute;
            signature["blockPath"] = texts(blockPath);
            if (bundleID) signature["bundleID"] = *bundleID;
            signature["change"] = std::string(toString(card.changeKind));
            signature["focused"] = card.isFocused;
            signature["kind"] = std::string(VazozerCore::toString(card.kind));
            signature["labels"] = texts(labels);
            signature["role"] = card.role;
            signature["text"] = Platform::base64Encode(card.text);
            signature["visibility"] = std::string(VazozerCore::toString(card.visibility));
            digests.push_back(digest(Platform::JSON::write(signature, hashedForm)));
        }
        Value segmentSignature = Value::object();
        if (bundleID) segmentSignature["bundleID"] = *bundleID;
        segmentSignature["cards"] = texts(digests);
        segmentSignature["contract"] = std::string(contractVersion);
        result.segmentKeys[segment.id] = digest(Platform::JSON::write(segmentSignature, hashedForm));
        result.cardDigests[segment.id] = std::move(digests);
        result.cardBytes[segment.id] = std::move(bytes);
        result.presentedBytes[segment.id] = total;
        result.textDigests[segment.id] = std::move(textDigests);
    }
    return result;
}

} // namespace UnderstandingEngine

namespace UnderstandingEngine {

std::string_view toString(ExtractionReuseDecision decision) noexcept {
    switch (decision) {
    case ExtractionReuseDecision::reusable: return "reusable";
    case ExtractionReuseDecision::newContent: return "new";
    case ExtractionReuseDecision::reevaluate: return "reevaluate";
    case ExtractionReuseDecision::empty: return "empty";
    }
    return {};
}

namespace {

bool avoidable(const PreparedExtractionBatch& batch, const std::set<std::string>& reusable,
               const std::set<std::string>& empty) {
    bool anyReusable = false;
    for (const auto& id : batch.segmentIDs) {
        if (reusable.contains(id)) anyReusable = true;
        else if (!empty.contains(id)) return false;
    }
    return anyReusable;
}

} // namespace

ExtractionReuseClassification ExtractionReuseClassification::classify(
    const SegmentedUnderstandingPlan& plan, const UnderstandingCore::SessionContext& context,
    std::string_view contractVersion, const std::map<std::string, ExtractionReuseEntry>& entries,
    const std::map<std::string, std::set<std::string>>& cardIndex) {
    const auto signatures = ExtractionReuseSignatures::compute(plan, context, contractVersion);
    ExtractionReuseClassification result;
    result.contractVersion = std::string(contractVersion);
    for (std::size_t position = 0; position < plan.normalized.segments.size(); ++position) {
        const auto& id = plan.normalized.segments[position].id;
        ExtractionReuseSegmentDecision decision;
        decision.segmentID = "s" + std::to_string(position + 1);
        const auto key = signatures.segmentKeys.find(id);
        const auto digests = signatures.cardDigests.find(id);
        const auto bytes = signatures.cardBytes.find(id);
        const auto presented = signatures.presentedBytes.find(id);
        const std::vector<std::string> none;
        const std::vector<std::int64_t> noBytes;
        const auto& cards = digests == signatures.cardDigests.end() ? none : digests->second;
        const auto& cardBytes = bytes == signatures.cardBytes.end() ? noBytes : bytes->second;
        const std::int64_t presentedBytes = presented == signatures.presentedBytes.end() ? 0 : presented->second;
        if (cards.empty()) {
            decision.decision = ExtractionReuseDecision::empty;
            result.segments.push_back(std::move(decision));
            continue;
        }
        decision.cards = static_cast<std::int64_t>(cards.size());
        decision.presentedBytes = presentedBytes;
        const auto entry = key == signatures.segmentKeys.end() ? entries.end() : entries.find(key->second);
        if (entry != entries.end() && entry->second.contractVersion == contractVersion) {
            decision.decision = ExtractionReuseDecision::reusable;
            decision.entry = entry->second;
            decision.knownCards = decision.cards;
            decision.knownBytes = presentedBytes;
        } else {
            for (std::size_t card = 0; card < cards.size(); ++card) {
                const auto known = cardIndex.find(cards[card]);
                if (known == cardIndex.end() || known->second.empty()) continue;
                decision.knownCards += 1;
                if (card < cardBytes.size()) decision.knownBytes += cardBytes[card];
            }
            decision.decision =
                decision.knownCards == 0 ? ExtractionReuseDecision::newContent : ExtractionReuseDecision::reevaluate;
        }
        result.segments.push_back(std::move(decision));
    }
    result.batchesTotal = static_cast<std::int64_t>(plan.batches.size());
    result.batchesAvoided = static_cast<std::int64_t>(result.avoidableBatchIndexes(plan).size());
    return result;
}

std::set<std::int64_t> ExtractionReuseClassification::avoidableBatchIndexes(const SegmentedUnderstandingPlan& plan) const {
    std::set<std::string> reusable;
    std::set<std::string> empty;
    for (const auto& segment : segments) {
        if (segment.decision == ExtractionReuseDecision::reusable) reusable.insert(segment.segmentID);
        if (segment.decision == ExtractionReuseDecision::empty) empty.insert(segment.segmentID);
    }
    std::set<std::int64_t> result;
    for (std::size_t index = 0; index < plan.batches.size(); ++index) {
        if (avoidable(plan.batches[index], reusable, empty)) result.insert(static_cast<std::int64_t>(index));
    }
    return result;
}

std::vector<SegmentAssessment> ExtractionReuseClassification::reusedAssessments() const {
    std::vector<SegmentAssessment> result;
    for (const auto& segment : segments) {
        if (segment.decision != ExtractionReuseDecision::reusable || !segment.entry) continue;
        const auto& entry = *segment.entry;
        const bool relevant = entry.assessment ? entry.assessment->hasRelevantContent : !entry.facts.empty();
        const std::string summary =
            entry.assessment && !entry.assessment->summary.empty() ? entry.assessment->summary : "no summary kept";
        result.push_back(SegmentAssessment{
            segment.segmentID, relevant,
            "Unchanged content, already extracted in an earlier session, not re-extracted: " + summary});
    }
    return result;
}

std::vector<GroundedFact> ExtractionReuseClassification::reusedFacts() const {
    std::vector<GroundedFact> result;
    for (const auto& segment : segments) {
        if (segment.entry) result.insert(result.end(), segment.entry->facts.begin(), segment.entry->facts.end());
    }
    return result;
}

std::int64_t ExtractionReuseClassification::count(ExtractionReuseDecision decision) const {
    return static_cast<std::int64_t>(std::count_if(segments.begin(), segments.end(),
                                                   [decision](const auto& s) { return s.decision == decision; }));
}

namespace {

template <class Take>
std::int64_t sum(const std::vector<ExtractionReuseSegmentDecision>& segments, bool reusable, bool others, Take take) {
    std::int64_t total = 0;
    for (const auto& segment : segments) {
        const bool isReusable = segment.decision == ExtractionReuseDecision::reusable;
        if ((isReusable && reusable) || (!isReusable && others)) total += take(segment);
    }
    return total;
}

} // namespace

std::int64_t ExtractionReuseClassification::presentedBytes() const {
    return sum(segments, true, true, [](const auto& s) { return s.presentedBytes; });
}
std::int64_t ExtractionReuseClassification::reusableBytes() const {
    return sum(segments, true, false, [](const auto& s) { return s.presentedBytes; });
}
std::int64_t ExtractionReuseClassification::reusableCards() const {
    return sum(segments, true, false, [](const auto& s) { return s.cards; });
}
std::int64_t ExtractionReuseClassification::knownCards() const {
    return sum(segments, false, true, [](const auto& s) { return s.knownCards; });
}
std::int64_t ExtractionReuseClassification::knownBytes() const {
    return sum(segments, false, true, [](const auto& s) { return s.knownBytes; });
}
std::int64_t ExtractionReuseClassification::newCards() const {
    return sum(segments, false, true, [](const auto& s) { return s.cards - s.knownCards; });
}

} // namespace UnderstandingEngine
