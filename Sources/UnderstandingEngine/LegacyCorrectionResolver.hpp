#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Error.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"
#include "UnderstandingEngine/LocalVazozerEntry.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryTypes.hpp"
#include "UnderstandingEngine/UnderstandingReport.hpp"

namespace UnderstandingEngine {

class LegacyCorrectionResolutionError : public Platform::Error {
public:
    enum class Case { archiveMismatch, sourceMismatch, ambiguousEvidence, missingEvidence };
    explicit LegacyCorrectionResolutionError(Case kind);
    Case kind() const noexcept { return kind_; }
    std::string typeName() const override;
    bool operator==(const LegacyCorrectionResolutionError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

// Carries the citations of a corrected claim of the older claim memory over to exact passages of
// the capture index, refusing whatever it cannot prove to be the same observation and text.
class LegacyCorrectionResolver {
public:
    // Throws archiveMismatch, or what report validation and page-body extraction throw.
    LegacyCorrectionResolver(const MemoryClaimRecord& claim, const UnderstandingCore::SessionContext& context,
                             const UnderstandingReport& report);

    const std::vector<SourceCitation>& citations() const noexcept { return citations_; }

    // One citation of the claim, against what the index now holds for its observation.
    HourlyMemoryCitation resolve(const SourceCitation& citation, const LocalVazozerDetail& detail) const;

private:
    std::optional<LocalVazozerContent> content(const UnderstandingCore::ContextObservation& observation) const;

    std::vector<SourceCitation> citations_;
    std::unordered_map<Platform::UUID, UnderstandingCore::ContextObservation> original_;
    std::unordered_map<Platform::UUID, UnderstandingCore::ContextObservation> body_;
    std::unordered_map<std::string, UnderstandingCore::ContextEvidence> evidence_;
};

} // namespace UnderstandingEngine
