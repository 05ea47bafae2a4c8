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
