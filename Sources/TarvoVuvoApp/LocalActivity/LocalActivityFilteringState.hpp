#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Error.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/SensitiveEvidenceFilter.hpp"

namespace Platform {
class Keychain;
}

namespace TarvoVuvoApp {

// Makes the sensitive-evidence filter's verdicts consistent across indexed contexts: a value
// (text, kind, role, attribute, ordinal within its observation) excluded in any learned context
// is omitted from every context prepared afterwards.
//
// Values are remembered only as keyed fingerprints (HMAC-SHA-256 under a per-installation key
// kept in the keychain), so the stored sets cannot be used to confirm a guessed captured text.
class LocalActivityFilteringState {
public:
    using Fingerprint = std::array<std::uint8_t, 32>;

    class Failure : public Platform::Error {
    public:
        enum class Case { incompatiblePolicy, invalidEvidence, outOfOrderLearning, unlearnedEvidence };
        explicit Failure(Case kind);
        Case kind() const noexcept { return kind_; }
        std::string typeName() const override;

    private:
        Case kind_;
    };

    struct PersistentState {
        std::string policy;
        std::vector<Fingerprint> exclusions; // ascending by unsigned bytes
        bool canIncrement = true;
        std::vector<Fingerprint> seen;
        bool historicNonASCII = false;
    };

    struct Signature {
        std::string text;
        VazozerCore::TextKind kind = VazozerCore::TextKind::reading;
        std::string role;
        std::string attribute;
        std::int64_t ordinal = 0;
    };

    static constexpr const char* keychainService = "Tarvo Local Activity";
    static constexpr const char* keychainAccount = "evidence-fingerprint-key";
    // The installation's fingerprint key, made and stored on first use; throws when the keychain fails.
    static std::string fingerprintKey(const Platform::Keychain& keychain);

    static std::string policy();

    explicit LocalActivityFilteringState(std::string key);
    // Throws Failure.incompatiblePolicy for a record of another filter policy.
    LocalActivityFilteringState(std::string key, const PersistentState& persisted);

    PersistentState persistentState() const;
    // What persistentState() copies, read in place.
    const std::set<Fingerprint>& exclusionFingerprints() const noexcept { return exclusionFingerprints_; }
    const std::set<Fingerprint>& learnedFingerprints() const noexcept { return learnedSignatures_; }
    bool canIncrement() const noexcept { return canIncrement_; }
    bool historicNonASCII() const noexcept { return historicNonASCII_; }
    void learn(const UnderstandingCore::SessionContext& context);
    UnderstandingCore::SessionContext prepareLearned(const UnderstandingCore::SessionContext& context) const;
    // The index form of a new context when it can be added without re-preparing what is already
    // indexed (learning its exclusions); none otherwise. The state changes only with a result.
    std::optional<UnderstandingCore::SessionContext> prepareIndependentAddition(const UnderstandingCore::SessionContext& context);
    // The index form of a context from the learned state alone, or none.
    std::optional<UnderstandingCore::SessionContext> prepareIncremental(const UnderstandingCore::SessionContext& context,
                                                                        bool resolvingHistoricDependencies) const;

    Fingerprint fingerprint(const Signature& signature) const;
    // Evidence id to signature; none for a malformed context.
    static std::optional<std::unordered_map<std::string, Signature>> signatures(const UnderstandingCore::SessionContext& context);
    static UnderstandingCore::SessionContext omitting(const std::set<std::string>& ids, UnderstandingCore::SessionContext context);

private:
    std::string key_;
    std::shared_ptr<UnderstandingEngine::SensitiveEvidenceFilter::DecisionCache> decisionCache_;
    std::set<Fingerprint> exclusionFingerprints_;
    std::set<Fingerprint> learnedSignatures_;
    std::map<Fingerprint, std::pair<std::string, std::string>> firstMetadata_;
    std::optional<double> lastLearnedTimestamp_;
    bool canIncrement_ = true;
    bool historicNonASCII_ = false;
};

} // namespace TarvoVuvoApp
