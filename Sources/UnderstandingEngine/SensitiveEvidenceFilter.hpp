#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/JSONValue.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"

namespace UnderstandingEngine {

// The counts of one filtering. `reasons` counts removed evidence items per reason code.
struct SensitiveEvidenceFilteringStatistics {
    std::string version = "sensitive-evidence-filter-v3";
    std::int64_t excludedEvidence = 0;
    std::int64_t excludedEvidenceBytes = 0;
    std::int64_t excludedReferences = 0;
    std::int64_t excludedDiagnostics = 0;
    std::int64_t cleanedMetadataFields = 0;
    std::int64_t affectedObservations = 0;
    std::map<std::string, std::int64_t> reasons;

    bool operator==(const SensitiveEvidenceFilteringStatistics&) const = default;
};

struct SensitiveEvidenceFilteringResult {
    UnderstandingCore::SessionContext context;
    SensitiveEvidenceFilteringStatistics statistics;
    std::map<Platform::UUID, std::int64_t> excludedReferencesByObservation;
    std::map<Platform::UUID, std::int64_t> excludedDiagnosticsByObservation;
};

// Clears a session context of evidence that looks like a secret, a payment card number or the value
// of a secret input field, and cleans the source metadata of every observation. An evidence item
// is removed whole or kept whole; only metadata texts are rewritten.
//
// Texts are untrusted: every pattern search runs under a time limit, and a search that hits it
// counts as a match (the text is treated as sensitive rather than let through unchecked).
//
// Pure apart from the optional cache; calls may run concurrently on any thread as long as no two
// running calls share one cache.
class SensitiveEvidenceFilter {
public:
    static constexpr std::string_view version = "sensitive-evidence-filter-v3";

    // A bounded memo of per-text decisions (exclusion reason, secret-label test), first in first out.
    // Its keys are the raw texts, secrets included: it lives in memory only, has no serialised or
    // printable form, and is not copyable. Not synchronised: one task at a time.
    class DecisionCache {
    public:
        // A bound of 0 or less switches memoising off; every question is then evaluated (and counted).
        // The byte bound counts what an entry takes in memory: its text once (short texts live in the
        // string itself), the map node, its bucket and its place in the eviction order.
        DecisionCache(std::int64_t maximumBytes, std::int64_t maximumEntries);
        DecisionCache(const DecisionCache&) = delete;
        DecisionCache& operator=(const DecisionCache&) = delete;
        ~DecisionCache();

        std::int64_t retainedByteCount() const noexcept { return retainedByteCount_; }
        std::int64_t exclusionEvaluations() const noexcept { return exclusionEvaluations_; }
        std::int64_t labelEvaluations() const noexcept { return labelEvaluations_; }
        std::size_t entryCount() const noexcept { return decisions_.size(); }

        // The memory an entry for `text` takes while it has no exclusion reason.
        static std::int64_t entryBytes(std::string_view text);

    private:
        friend class SensitiveEvidenceFilter;

        struct Decisions {
            // Outer absent: not evaluated yet; inner absent: admissible.
            std::optional<std::optional<std::string>> reason;
            std::optional<bool> secretLabel;
        };

        std::optional<std::string> reason(std::string_view text);
        bool secretLabel(std::string_view text);
        void store(const Decisions& decisions, std::string_view text);
        bool bypasses(std::string_view text) const;
        static std::int64_t bytesOf(const std::string& key, const Decisions& decisions);

        std::int64_t maximumBytes_;
        std::int64_t maximumEntries_;
        std::unordered_map<std::string, Decisions> decisions_;
        // Oldest first, pointing at the map's own keys (nodes do not move); entries before
        // `oldest_` are already evicted.
        std::vector<const std::string*> insertionOrder_;
        std::size_t oldest_ = 0;
        std::int64_t retainedByteCount_ = 0;
        std::int64_t exclusionEvaluations_ = 0;
        std::int64_t labelEvaluations_ = 0;
    };

    // Throws NormalizedUnderstandingInput's duplicate-evidence-id failure when two evidence items
    // share an id; nothing is filtered then. The result is the same with or without a cache.
    static SensitiveEvidenceFilteringResult apply(const UnderstandingCore::SessionContext& context,
                                                  DecisionCache* cache = nullptr);

    // The reason code of the first rule the text meets, or absent. Evaluated directly.
    static std::optional<std::string> exclusionReason(std::string_view text);
    // Whether the text names a secret or payment input field (English and French field names).
    static bool isSecretFieldLabel(std::string_view text);
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::SensitiveEvidenceFilteringStatistics> {
    static Value encode(const UnderstandingEngine::SensitiveEvidenceFilteringStatistics& value, const Encoder& encoder);
    static UnderstandingEngine::SensitiveEvidenceFilteringStatistics decode(const Node& node);
};
} // namespace Platform::JSON
