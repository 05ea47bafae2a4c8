#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.hpp"
#include "UnderstandingEngine/GroundedUnderstandingFacts.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryTypes.hpp"
#include "UnderstandingEngine/Memory/MemoryEvidence.hpp"
#include "UnderstandingEngine/Memory/MemoryPacket.hpp"
#include "UnderstandingEngine/MemoryLinkProposal.hpp"

namespace UnderstandingEngine {

// A synthesis reply with its optional "links" (absent or null: none), read from one JSON object.
struct UnderstandingSynthesisWithMemory {
    UnderstandingSynthesis synthesis;
    std::vector<MemoryLinkProposal> links;

    static UnderstandingSynthesisWithMemory decode(std::string_view bytes);
};

struct MemoryLinkRejection {
    std::string proposalID;
    std::string reason;

    bool operator==(const MemoryLinkRejection&) const = default;
};

struct MemoryLiaisonResult {
    std::optional<UnderstandingReport> report;
    std::optional<MemoryReportRef> reportRef;
    MemoryEvidenceContext evidenceContext;
    std::vector<MemoryRelation> relations;
    std::vector<MemoryLinkRejection> rejected;
};

class MemoryLiaisonError : public Platform::Error {
public:
    enum class Case { unknownOriginContext, duplicateProposal };
    static MemoryLiaisonError unknownOriginContext(Platform::UUID contextID);
    static MemoryLiaisonError duplicateProposal(std::string proposalID);

    Case kind() const noexcept { return kind_; }
    const Platform::UUID& contextID() const noexcept { return contextID_; }
    const std::string& proposalID() const noexcept { return proposalID_; }
    std::string typeName() const override;
    bool operator==(const MemoryLiaisonError& other) const;

private:
    explicit MemoryLiaisonError(Case kind);
    Case kind_;
    Platform::UUID contextID_;
    std::string proposalID_;
};

namespace MemoryLiaison {

// Checks every link proposal of a synthesis against the packet, the snapshot and the grounded
// facts; writes each accepted one as a cited claim of one liaison report over the merged evidence
// of the session and the earlier contexts, with one relation per target. Rejected proposals carry
// a named reason. Pure; throws duplicateProposal, the evidence context's errors, and the
// validator's error on the whole liaison report.
MemoryLiaisonResult materialize(const std::vector<MemoryLinkProposal>& links, const std::vector<GroundedFact>& sessionFacts,
                                const UnderstandingCore::SessionContext& sessionContext, const MemoryPacket& packet,
                                const MemorySnapshot& snapshot,
                                const std::vector<UnderstandingCore::SessionContext>& originContexts,
                                const Platform::UUID& analysisID);

} // namespace MemoryLiaison

} // namespace UnderstandingEngine
