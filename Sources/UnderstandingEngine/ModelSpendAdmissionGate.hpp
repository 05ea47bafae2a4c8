#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "ObserverResilience/ModelSpendAdmissionRefusal.hpp"
#include "Platform/UUID.hpp"

namespace UnderstandingEngine {

using ObserverResilience::isModelSpendAdmissionRefusal;
using ObserverResilience::ModelSpendAdmissionRefusal;

// A gate's answer to an admission: true when the admission is new and the call may be sent now;
// false when the id was admitted before and the call must not be sent again.
struct ModelSpendGateDecision {
    bool authorizesSend = false;

    bool operator==(const ModelSpendGateDecision&) const = default;
};

// Permission to spend before a paid call is sent, and its cost reported afterwards. Every budget
// implements it; refusals are errors deriving from ModelSpendAdmissionRefusal. Whether a gate
// serialises its own operations is the implementation's business.
class ModelSpendAdmissionGate {
public:
    virtual ~ModelSpendAdmissionGate();

    // Reserves `upperBoundUSD` under the call's id; throws when the call is refused or cannot be
    // recorded.
    virtual ModelSpendGateDecision admitSpend(const Platform::UUID& id, double upperBoundUSD) = 0;
    // Records the known cost (absent when the reply does not prove it); throws when refused.
    virtual void settleSpend(const Platform::UUID& id, std::optional<double> knownCostUSD) = 0;
};

// Where the daily and monthly budget keeps its files beside a ledger file. Stateless.
namespace ModelSpendDatedBudget {

inline constexpr std::string_view directoryName = "dated-budget";
inline constexpr std::string_view anchorFileName = ".dated-budget-activation.json";

// The ledger path made lexically normal, its last component replaced by "dated-budget".
std::filesystem::path journalDirectory(const std::filesystem::path& ledger);
// The same folder's ".dated-budget-activation.json".
std::filesystem::path activationAnchor(const std::filesystem::path& ledger);
// True when an anchor or a "dated-budget" entry of any type exists beside the ledger, or when
// its absence cannot be verified; false only when both are certainly absent. Takes no lock.
bool mirrorExists(const std::filesystem::path& ledger);

} // namespace ModelSpendDatedBudget

} // namespace UnderstandingEngine
