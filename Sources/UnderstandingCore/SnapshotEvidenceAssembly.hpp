#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "UnderstandingCore/SessionContext.hpp"
#include "VazozerCore/VazozerPresentation.hpp"
#include "VazozerCore/VazozerSnapshot.hpp"

namespace UnderstandingCore {

// The identity of a text in the evidence pool. The text is compared by its UTF-8 bytes, so two
// normalization forms of one word are two keys.
struct EvidenceKey {
    std::string bytes;
    VazozerCore::TextKind kind = VazozerCore::TextKind::reading;
    std::string role;
    std::string attribute;

    bool operator==(const EvidenceKey&) const = default;
};

struct EvidenceKeyHash {
    std::size_t operator()(const EvidenceKey& key) const noexcept;
};

// For each key, the pool ids already given to it, in the order they were made.
using EvidenceIndex = std::unordered_map<EvidenceKey, std::vector<std::string>, EvidenceKeyHash>;

// What one snapshot contributes to each observation that shows it.
struct AssembledSnapshot {
    std::vector<ContextEvidenceReference> references; // one per presentation value, in its order
    std::optional<ContextTerminalIdentity> focusedTerminal;
    bool hasAmbiguousTerminalIdentity = false;
    std::vector<ContextTerminalRegion> terminalRegions;
    std::vector<VazozerCore::VazozerDiagnostic> diagnostics;
};

// Turns one snapshot into references into the pool, growing the pool (and its index) by a
// counted deduplication: the k-th value of a snapshot with a given key gets the k-th pool id of
// that key, so an entry is added only when a snapshot shows a key more often than every snapshot
// before it. `presentation` is the snapshot's, from the cache; when null it is computed here.
// Never fails.
AssembledSnapshot assemble(const VazozerCore::VazozerSnapshot& snapshot, const VazozerCore::VazozerPresentation* presentation,
                           EvidenceIndex& dictionary, std::vector<ContextEvidence>& evidence);

} // namespace UnderstandingCore
