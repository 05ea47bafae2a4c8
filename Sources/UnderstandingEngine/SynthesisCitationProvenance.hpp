#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/UnderstandingReport.hpp"

namespace UnderstandingEngine {

// The provenance of the citations of one synthesis input: which observation (by a local "o" alias),
// when it was captured, what kind of text is cited and whether an edited field is the same field as
// elsewhere (by a local "field" id). Owned by one document build.
class SynthesisCitationProvenance {
public:
    // Throws the normalised input's failure.
    explicit SynthesisCitationProvenance(const UnderstandingCore::SessionContext& context);

    // The provenance object of one citation; assigns aliases and field ids as they are first met.
    Platform::JSON::Value metadata(const SourceCitation& citation, const std::optional<std::string>& textID);

    // Observation alias → {"observedAt", "sourceVazozerdAt"}.
    Platform::JSON::Value observations() const;

private:
    std::unordered_map<Platform::UUID, const UnderstandingCore::ContextObservation*> observations_;
    std::unordered_map<std::string, const UnderstandingCore::ContextEvidence*> evidence_;
    std::unordered_map<Platform::UUID, std::string> segments_;
    std::map<std::string, std::string> fieldIDs_;
    std::unordered_map<Platform::UUID, std::string> aliases_;
    std::map<std::string, std::pair<std::string, std::string>> times_;
    std::int64_t aliasCount_ = 0;
};

} // namespace UnderstandingEngine
