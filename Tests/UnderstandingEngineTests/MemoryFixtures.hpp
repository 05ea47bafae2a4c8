#pragma once

#include <string>
#include <vector>

#include "SmallContexts.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryTypes.hpp"
#include "UnderstandingEngine/UnderstandingReport.hpp"

// Session contexts and reports for the claim memory tests. Context k has the id uuid(100 + k) and
// observations uuid(10 * k + i), observation i showing the evidence "e<i>" with the i-th text.
namespace MemoryTesting {

using namespace UnderstandingEngine;
using UnderstandingEngineTesting::uuid;

inline Platform::UUID contextID(int k) { return uuid(100 + k); }
inline Platform::UUID observationID(int k, int i) { return uuid(10 * k + i); }

inline UnderstandingCore::SessionContext memoryContext(int k, const std::vector<std::string>& texts) {
    using namespace UnderstandingEngineTesting;
    std::vector<UnderstandingCore::ContextObservation> observations;
    std::vector<UnderstandingCore::ContextEvidence> pool;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        const auto id = "e" + std::to_string(index + 1);
        pool.push_back(evidence(id, texts[index]));
        auto item = observation(static_cast<int>(10 * k + index + 1), {reference(id)});
        item.id = observationID(k, static_cast<int>(index + 1));
        observations.push_back(item);
    }
    auto result = context(std::move(observations), std::move(pool));
    result.id = contextID(k);
    return result;
}

// A citation of observation i of context k quoting `quote` from its evidence.
inline SourceCitation cite(int k, int i, std::string quote) {
    return SourceCitation{.observationID = observationID(k, i), .evidenceID = "e" + std::to_string(i),
                          .quote = std::move(quote)};
}

inline UnderstandingClaim memoryClaim(std::string id, ClaimKind kind, std::string text,
                                      std::vector<SourceCitation> citations,
                                      ClaimStatus status = ClaimStatus::observed,
                                      std::vector<std::string> supersedes = {}) {
    return UnderstandingClaim{.id = std::move(id), .kind = kind, .status = status, .text = std::move(text),
                              .uncertainty = std::nullopt, .citations = std::move(citations),
                              .supersedes = std::move(supersedes)};
}

// One episode: the subject "s" citing `subjectCitation`, then `claims`.
inline UnderstandingReport memoryReport(int k, SourceCitation subjectCitation, std::vector<UnderstandingClaim> claims,
                                        std::string subjectText = "Subject") {
    UnderstandingReport report{.contextID = contextID(k)};
    report.episodes.push_back(
        {"ep1", memoryClaim("s", ClaimKind::subject, std::move(subjectText), {std::move(subjectCitation)}),
         std::move(claims)});
    return report;
}

} // namespace MemoryTesting
