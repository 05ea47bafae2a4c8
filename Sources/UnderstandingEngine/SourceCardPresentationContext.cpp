#include "UnderstandingEngine/SourceCardPresentationContext.hpp"

#include <algorithm>

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/CardMerging.hpp"
#include "UnderstandingEngine/NormalizedUnderstandingInput.hpp"

namespace UnderstandingEngine {

namespace {

using Platform::JSON::Value;

constexpr std::size_t maximumLabelsPerOccurrence = 3;
constexpr std::size_t maximumNeighbours = 12;
constexpr std::size_t maximumLabelBytes = 600;

std::int64_t sharedDepth(const SourceCardPresentationContext::ElementPath& a,
                         const SourceCardPresentationContext::ElementPath& b) {
    std::size_t shared = 0;
    while (shared < a.size() && shared < b.size() && a[shared] == b[shared]) ++shared;
    return static_cast<std::int64_t>(shared);
}

Value runList(const std::set<std::int64_t>& values) {
    Value list = Value::array();
    for (const auto& [first, last] : SourceCardPresentationContext::ranges(values)) list.push_back(Value::array({first, last}));
    return list;
}

std::string compactKey(const Value& value) {
    return Platform::JSON::write(value, {.keys = Platform::JSON::KeyOrder::sorted});
}

Value blockIDList(const std::vector<std::string>& blockIDs) {
    Value list = Value::array();
    for (const auto& blockID : blockIDs) list.push_back(blockID);
    return list;
}

} // namespace

SourceCardPresentationContext::SourceCardPresentationContext(const UnderstandingCore::SessionContext& filteredContext) {
    std::unordered_map<std::string, const UnderstandingCore::ContextEvidence*> pool;
    for (const auto& evidence : filteredContext.evidence) pool.emplace(evidence.id, &evidence);
    for (const auto& observation : filteredContext.observations) {
        auto& list = labels_[observation.id];
        for (std::size_t position = 0; position < observation.evidence.size(); ++position) {
            const auto& reference = observation.evidence[position];
            const auto found = pool.find(reference.evidenceID);
            if (found == pool.end() || found->second->kind != VazozerCore::TextKind::label || found->second->text.empty()) {
                continue;
            }
            Label label{*found->second, reference, {}, static_cast<std::int64_t>(position)};
            for (const auto& blockID : reference.blockIDs) label.paths.push_back(path(blockID));
            list.push_back(std::move(label));
        }
    }
}

SourceCardPresentationContext::ElementPath SourceCardPresentationContext::path(std::string_view blockID) {
    ElementPath components;
    std::size_t start = 0;
    while (start <= blockID.size()) {
        const std::size_t slash = blockID.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? blockID.size() : slash;
        if (end > start) components.emplace_back(blockID.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (!components.empty()) {
        const std::string& last = components.back();
        if (last.starts_with("utf16:") && Platform::Text::isDecimalInteger(std::string_view(last).substr(6))) components.pop_back();
    }
    if (!components.empty() && components.back().starts_with("AX")) components.pop_back();
    return components;
}

std::vector<NormalizedOccurrence> SourceCardPresentationContext::exactOccurrences(const NormalizedSourceCard& card) {
    std::vector<NormalizedOccurrence> result;
    for (const auto& occurrence : card.occurrences) {
        if (occurrence.evidenceID == card.evidenceID) result.push_back(occurrence);
    }
    return result;
}

std::vector<std::pair<std::int64_t, std::int64_t>> SourceCardPresentationContext::ranges(const std::set<std::int64_t>& values) {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (const std::int64_t value : values) {
        if (!runs.empty() && runs.back().second + 1 == value) runs.back().second = value;
        else runs.emplace_back(value, value);
    }
    return runs;
}

Value SourceCardPresentationContext::presence(const MergedSourceCard& card, const Indices& indices) {
    std::vector<std::set<std::int64_t>> partSets;
    for (const auto& part : card.parts) {
        std::set<std::int64_t> numbers;
        for (const auto& occurrence : exactOccurrences(part)) {
            const auto found = indices.find(occurrence.observationID);
            if (found != indices.end()) numbers.insert(found->second);
        }
        partSets.push_back(std::move(numbers));
    }
    std::set<std::int64_t> common;
    if (!partSets.empty()) {
        common = partSets.front();
        for (std::size_t index = 1; index < partSets.size(); ++index) {
            std::set<std::int64_t> both;
            std::set_intersection(common.begin(), common.end(), partSets[index].begin(), partSets[index].end(),
                                  std::inserter(both, both.end()));
            common = std::move(both);
        }
    }
    Value result = Value::object();
    result["presence"] = runList(common);
    const bool differs = std::any_of(partSets.begin(), partSets.end(), [&](const auto& set) { return set != common; });
    if (differs) {
        Value parts = Value::array();
        for (std::size_t index = 0; index < partSets.size(); ++index) {
            Value part = Value::object();
            part["part"] = static_cast<std::int64_t>(index + 1);
            part["presence"] = runList(partSets[index]);
            parts.push_back(std::move(part));
        }
        result["partPresence"] = std::move(parts);
    }
    return result;
}

SourceCardPresentationContext::NearestLabels
SourceCardPresentationContext::nearestLabels(const MergedSourceCard& card, std::string_view id, const Indices& indices) const {
    NearestLabels result;
    if (card.parts.size() != 1 || (card.kind != VazozerCore::TextKind::editing && !card.beforeHandle)) return result;
    const NormalizedSourceCard& part = card.parts.front();

    std::vector<Neighbour> neighbours;
    std::vector<std::string> admissionKeys;
    for (const auto& occurrence : exactOccurrences(part)) {
        const auto number = indices.find(occurrence.observationID);
        if (number == indices.end()) continue;
        std::vector<ElementPath> cardPaths;
        for (const auto& blockID : occurrence.reference.blockIDs) cardPaths.push_back(path(blockID));

        struct Candidate {
            const Label* label;
            std::int64_t depth;
        };
        std::vector<Candidate> candidates;
        const auto labels = labels_.find(occurrence.observationID);
        if (labels != labels_.end()) {
            for (const auto& label : labels->second) {
                if (label.evidence.id == part.evidenceID) continue;
                std::int64_t depth = 0;
                for (const auto& cardPath : cardPaths) {
                    for (const auto& labelPath : label.paths) depth = std::max(depth, sharedDepth(cardPath, labelPath));
                }
                if (depth > 2) candidates.push_back({&label, depth});
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            if (a.depth != b.depth) return a.depth > b.depth;
            return a.label->order < b.label->order;
        });
        std::vector<Candidate> taken;
        for (const auto& candidate : candidates) {
            if (taken.size() == maximumLabelsPerOccurrence) break;
            if (candidate.label->evidence.text.size() <= maximumLabelBytes) taken.push_back(candidate);
        }
        result.omitted += static_cast<std::int64_t>(candidates.size() - taken.size());

        for (const auto& candidate : taken) {
            const Label& label = *candidate.label;
            const std::string admissionKey =
                compactKey(Value::array({label.evidence.id, blockIDList(label.reference.blockIDs),
                                         std::string(VazozerCore::toString(label.reference.visibility)), candidate.depth}));
            const auto existing = std::find(admissionKeys.begin(), admissionKeys.end(), admissionKey);
            if (existing != admissionKeys.end()) {
                neighbours[static_cast<std::size_t>(existing - admissionKeys.begin())].indices.insert(number->second);
                continue;
            }
            if (neighbours.size() == maximumNeighbours) {
                result.omitted += 1;
                continue;
            }
            neighbours.push_back(Neighbour{label, occurrence.observationID, candidate.depth, {number->second}});
            admissionKeys.push_back(admissionKey);
        }
    }

    for (std::size_t index = 0; index < neighbours.size(); ++index) {
        const Neighbour& neighbour = neighbours[index];
        const std::string sourceID = std::string(id) + "-label" + std::to_string(index + 1);
        const std::string visibility(VazozerCore::toString(neighbour.label.reference.visibility));
        Value shown = Value::object();
        shown["sourceID"] = sourceID;
        shown["text"] = neighbour.label.evidence.text;
        shown["sharedAXDepth"] = neighbour.depth;
        shown["presence"] = runList(neighbour.indices);
        shown["sourceObservation"] = indices.at(neighbour.observationID);
        shown["visibility"] = visibility;
        result.shown.push_back(std::move(shown));
        result.sources.push_back(FactSource{sourceID, neighbour.observationID, neighbour.label.evidence.id, std::nullopt,
                                            neighbour.label.evidence.text});
        result.keys.push_back(compactKey(
            Value::array({neighbour.label.evidence.id, blockIDList(neighbour.label.reference.blockIDs), visibility})));
    }
    return result;
}

} // namespace UnderstandingEngine
