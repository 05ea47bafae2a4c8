#include "UnderstandingEngine/ReportProvenanceResolver.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "Platform/Text.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/ReportValidator.hpp"

namespace UnderstandingEngine {

namespace {

// The identity of a citation: exact bytes, absent distinct from empty.
using CitationKey = std::tuple<Platform::UUID, std::optional<std::string>, std::optional<std::string>,
                               std::optional<std::string>>;

CitationKey keyOf(const SourceCitation& citation) {
    return {citation.observationID, citation.evidenceID, citation.quote, citation.diagnosticCode};
}

} // namespace

UnderstandingReport ReportProvenanceResolver::resolve(const UnderstandingReport& report,
                                                      const UnderstandingCore::SessionContext& context) const {
    const ReportValidator validator;
    validator.validate(report, context);

    const std::vector<UnderstandingClaim> claims = report.allClaims();
    // Validation guarantees ids unique under canonical equivalence, which is how entries name claims.
    const auto idKey = [](const std::string& id) { return Platform::Text::nfc(id); };
    std::unordered_map<std::string, std::size_t> positions;
    for (std::size_t index = 0; index < claims.size(); ++index) positions.emplace(idKey(claims[index].id), index);

    std::vector<std::vector<std::size_t>> links(claims.size());
    for (std::size_t index = 0; index < claims.size(); ++index) {
        for (const auto& entry : claims[index].supersedes) {
            const auto target = positions.find(idKey(entry));
            if (target == positions.end()) continue;
            links[index].push_back(target->second);
            links[target->second].push_back(index);
        }
    }

    std::unordered_map<std::string, std::vector<SourceCitation>> resolved;
    std::vector<bool> marked(claims.size(), false);
    for (std::size_t start = 0; start < claims.size(); ++start) {
        if (links[start].empty() || marked[start]) continue;
        std::vector<std::size_t> stack{start};
        std::vector<std::size_t> members;
        while (!stack.empty()) {
            const std::size_t position = stack.back();
            stack.pop_back();
            if (marked[position]) continue;
            marked[position] = true;
            members.push_back(position);
            stack.insert(stack.end(), links[position].begin(), links[position].end());
        }
        std::sort(members.begin(), members.end());
        for (const std::size_t member : members) {
            std::vector<const SourceCitation*> candidates;
            for (const auto& citation : claims[member].citations) candidates.push_back(&citation);
            for (const std::size_t other : members) {
                if (other == member) continue;
                for (const auto& citation : claims[other].citations) candidates.push_back(&citation);
            }
            std::set<CitationKey> seen;
            std::vector<SourceCitation> kept;
            for (const SourceCitation* citation : candidates) {
                if (seen.insert(keyOf(*citation)).second) kept.push_back(*citation);
            }
            resolved[idKey(claims[member].id)] = std::move(kept);
        }
    }

    UnderstandingReport result = report;
    const auto apply = [&](UnderstandingClaim& claim) {
        const auto found = resolved.find(idKey(claim.id));
        if (found != resolved.end()) claim.citations = found->second;
    };
    for (auto& episode : result.episodes) {
        apply(episode.subject);
        for (auto& claim : episode.claims) apply(claim);
    }
    for (auto& limitation : result.limitations) apply(limitation);

    validator.validate(result, context);
    return result;
}

} // namespace UnderstandingEngine
