// The rules a report must meet before it stands for an hour. A pure function of its arguments;
// every refusal is one code, the code of the first failing rule in the fixed order below.

#include "UnderstandingEngine/HourlyMemoryReport.hpp"

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/HourlyMemoryEvidenceIdentity.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryVersionedModelInputSupport.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace UnderstandingEngine {

namespace {

using VazozerCore::TextKind;
using VazozerCore::VazozerStatus;

constexpr std::size_t maximumModelClaims = 8;
constexpr std::size_t maximumEntityUpdates = 12;
constexpr std::size_t maximumEntityClaims = 4;
constexpr std::size_t maximumClaimIDBytes = 64;
constexpr std::size_t maximumClaimTextBytes = 600;
constexpr std::size_t maximumCitations = 8;
constexpr std::size_t maximumQuoteBytes = 2'048;
constexpr std::size_t maximumEntityNameBytes = 160;

[[noreturn]] void reject(const char* code) { throw InvalidHourlyMemoryReport(code); }

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool isEvidence(VazozerStatus status) {
    return status == VazozerStatus::captured || status == VazozerStatus::unchanged;
}

// The tables of one validation call, built from the input and dropped at its end.
class ReportCheck {
public:
    ReportCheck(const HourlyMemoryReport& report, const HourlyMemoryInput& input) : report_(report), input_(input) {
        if (input.correctionContext) {
            for (const auto& correction : input.correctionContext->corrections) {
                corrections_.emplace(correction.assertion.id, &correction);
            }
        }
        if (input.carryIn) events_.emplace(input.carryIn->id, &*input.carryIn);
        for (const auto& event : input.events) events_.emplace(event.id, &event);
        for (const auto& snapshot : input.snapshots) snapshots_.emplace(snapshot.id, &snapshot);
        for (const auto& text : input.texts) texts_.emplace(text.id, &text.text);
    }

    void claim(const HourlyMemoryClaim& claim);
    void entity(const HourlyMemoryEntityUpdate& update);

private:
    const HourlyMemorySnapshot* snapshotOf(const HourlyMemoryEvent& event) const {
        if (!event.snapshotID) return nullptr;
        auto found = snapshots_.find(*event.snapshotID);
        return found == snapshots_.end() ? nullptr : found->second;
    }
    const HourlyMemoryEvent* eventOf(const Platform::UUID& id) const {
        auto found = events_.find(id);
        return found == events_.end() ? nullptr : found->second;
    }
    const std::string* textOf(std::int64_t id) const {
        auto found = texts_.find(id);
        return found == texts_.end() ? nullptr : found->second;
    }
    const std::string& identity(const HourlyMemorySnapshot& snapshot) {
        auto found = identities_.find(snapshot.id);
        if (found == identities_.end()) {
            // Text values are copied only for the quoted citations that need an identity.
            if (!textValues_) {
                textValues_.emplace();
                for (const auto& text : input_.texts) textValues_->emplace(text.id, text.text);
            }
            found = identities_.emplace(snapshot.id, HourlyMemoryEvidenceIdentity::context(snapshot, *textValues_)).first;
        }
        return found->second;
    }
    bool hasMatchingProof(const HourlyMemoryClaim& claim, const HourlyMemoryEvent& event,
                          const HourlyMemorySnapshot& snapshot);
    void humanAssertion(const HourlyMemoryClaim& claim) const;
    // Whether the citation gives the claim an editing source.
    bool citation(const HourlyMemoryClaim& claim, const HourlyMemoryCitation& citation);
    bool providesName(const HourlyMemoryCitation& citation, std::string_view name) const;

    const HourlyMemoryReport& report_;
    std::unordered_map<Platform::UUID, const LocalMemoryCorrection*> corrections_;
    std::unordered_map<Platform::UUID, const HourlyMemoryEvent*> events_;
    std::unordered_map<std::int64_t, const HourlyMemorySnapshot*> snapshots_;
    const HourlyMemoryInput& input_;
    std::unordered_map<std::int64_t, const std::string*> texts_;
    std::optional<std::unordered_map<std::int64_t, std::string>> textValues_;
    // Claim ids compare as Unicode text: canonically equivalent spellings are one id.
    std::unordered_set<std::string> claimIDs_;
    std::unordered_set<std::string> entityNames_;
    std::unordered_map<std::int64_t, std::string> identities_;
};

void ReportCheck::humanAssertion(const HourlyMemoryClaim& claim) const {
    if (report_.schemaVersion != 3 || !claim.citations.empty() || !claim.correctionIDs ||
        claim.correctionIDs->size() != 1) {
        reject("human_assertion");
    }
    auto correction = corrections_.find(claim.correctionIDs->front());
    if (correction == corrections_.end() || correction->second->assertion.text != claim.text) reject("human_assertion");
}

void ReportCheck::claim(const HourlyMemoryClaim& claim) {
    if (claim.id.empty() || claim.id.size() > maximumClaimIDBytes) reject("claim_shape");
    if (!claimIDs_.insert(HourlyModelText::unicodeKey(claim.id)).second) reject("claim_shape");
    if (Platform::Text::isBlank(claim.text)) reject("claim_shape");
    if (claim.kind == HourlyMemoryClaimKind::humanAssertion) {
        humanAssertion(claim);
        return;
    }
    if (claim.correctionIDs || claim.text.size() > maximumClaimTextBytes || claim.citations.empty() ||
        claim.citations.size() > maximumCitations) {
        reject("claim_shape");
    }
    bool editingSource = false;
    for (const auto& cited : claim.citations) editingSource = citation(claim, cited) || editingSource;
    if (claim.kind == HourlyMemoryClaimKind::editing && !editingSource) reject("editing_source_required");
}

bool ReportCheck::citation(const HourlyMemoryClaim& claim, const HourlyMemoryCitation& citation) {
    const auto* event = eventOf(citation.eventID);
    if (!event) reject("event");
    const auto* snapshot = snapshotOf(*event);
    if (citation.snapshotRecordID != event->snapshotRecordID) reject("source_version");
    if (!snapshot) {
        if (citation.snapshotKey || citation.bodyVersion) reject("source_version");
    } else if (citation.snapshotKey != snapshot->key || citation.bodyVersion != snapshot->bodyVersion) {
        reject("source_version");
    }

    if (report_.schemaVersion != 1) {
        if (citation.quote) reject("version_two_quote");
        if (claim.kind == HourlyMemoryClaimKind::unobserved) {
            if (citation.blockIndex) reject("unobserved_field");
            return false;
        }
        if (!isEvidence(event->status) || !snapshot) reject("source_required");
        if (claim.kind == HourlyMemoryClaimKind::editing) {
            const auto index = citation.blockIndex;
            if (!index || *index < 0 || *index >= static_cast<std::int64_t>(snapshot->blocks.size()) ||
                snapshot->blocks[static_cast<std::size_t>(*index)].kind != TextKind::editing) {
                reject("editing_source_required");
            }
            return true;
        }
        if (citation.blockIndex) reject("editing_as_reading");
        return false;
    }

    if (!citation.blockIndex) {
        if (citation.quote) reject("text_required");
        if (claim.kind == HourlyMemoryClaimKind::unobserved) return false;
        if (!snapshot || !hasMatchingProof(claim, *event, *snapshot)) reject("observation_without_matching_evidence");
        return false;
    }

    const auto index = *citation.blockIndex;
    if (!isEvidence(event->status) || !snapshot || index < 0 ||
        index >= static_cast<std::int64_t>(snapshot->blocks.size()) || !citation.quote ||
        citation.quote->size() > maximumQuoteBytes) {
        reject("block");
    }
    const auto& block = snapshot->blocks[static_cast<std::size_t>(index)];
    const auto* text = textOf(block.textID);
    if (!text) reject("block");
    const auto& quote = *citation.quote;
    if (quote.empty()) {
        if (claim.kind == HourlyMemoryClaimKind::reading || !text->empty() || block.kind != TextKind::editing) {
            reject("empty_quote");
        }
        return true;
    }
    if (!contains(*text, quote)) reject("quote_bytes");
    if (block.kind != TextKind::editing) return false;
    if (claim.kind == HourlyMemoryClaimKind::reading) reject("editing_as_reading");
    return true;
}

bool ReportCheck::hasMatchingProof(const HourlyMemoryClaim& claim, const HourlyMemoryEvent& event,
                                   const HourlyMemorySnapshot& snapshot) {
    if (!isEvidence(event.status)) return false;
    const std::string observed = identity(snapshot);
    for (const auto& quoted : claim.citations) {
        if (!quoted.blockIndex || !quoted.quote) continue;
        const auto* quotedEvent = eventOf(quoted.eventID);
        if (!quotedEvent) continue;
        const auto* other = snapshotOf(*quotedEvent);
        const auto index = *quoted.blockIndex;
        if (!other || index < 0 || index >= static_cast<std::int64_t>(other->blocks.size())) continue;
        const auto& proof = other->blocks[static_cast<std::size_t>(index)];
        if (claim.kind == HourlyMemoryClaimKind::editing && proof.kind != TextKind::editing) continue;
        if (identity(*other) != observed) continue;
        const auto* proofText = textOf(proof.textID);
        for (const auto& block : snapshot.blocks) {
            if (block.kind != proof.kind || block.visibility != proof.visibility || block.isFocused != proof.isFocused ||
                block.role != proof.role || block.attribute != proof.attribute || block.blockIDs != proof.blockIDs) {
                continue;
            }
            const auto* text = textOf(block.textID);
            if (text && proofText && *text == *proofText) return true;
        }
    }
    return false;
}

bool ReportCheck::providesName(const HourlyMemoryCitation& citation, std::string_view name) const {
    if (report_.schemaVersion == 1) return citation.quote && contains(*citation.quote, name);
    const auto* event = eventOf(citation.eventID);
    if (!event) return false;
    const auto* snapshot = snapshotOf(*event);
    if (!snapshot) return false;
    return std::any_of(snapshot->blocks.begin(), snapshot->blocks.end(), [&](const HourlyMemoryBlock& block) {
        const auto* text = textOf(block.textID);
        return text && contains(*text, name);
    });
}

void ReportCheck::entity(const HourlyMemoryEntityUpdate& update) {
    if (Platform::Text::isBlank(update.entity) || update.entity.size() > maximumEntityNameBytes ||
        !entityNames_.insert(update.entity).second) {
        reject("entity_shape");
    }
    if (update.claims.empty() || update.claims.size() > maximumEntityClaims) reject("entity_shape");
    for (const auto& each : update.claims) claim(each);
    if (report_.schemaVersion == 3 &&
        std::any_of(update.claims.begin(), update.claims.end(), [&](const HourlyMemoryClaim& each) {
            return each.kind == HourlyMemoryClaimKind::humanAssertion && contains(each.text, update.entity);
        })) {
        return;
    }
    // No citation at all refuses with the same code as citations that all miss the name.
    for (const auto& each : update.claims) {
        for (const auto& citation : each.citations) {
            if (providesName(citation, update.entity)) return;
        }
    }
    reject("entity_name_without_source");
}

} // namespace

void HourlyMemoryReportValidator::validate(const HourlyMemoryReport& report, const HourlyMemoryInput& input,
                                           std::string_view fingerprint) {
    // The size measure is the report's own compact form: declaration order, "/" escaped.
    const auto compact = Platform::JSON::encodeBytes(
        report, {.dates = Platform::JSON::DateStrategy::millisecondsSince1970}, {});
    if (compact.size() > maximumResponseBytes) reject("response_size");

    if (report.schemaVersion < 1 || report.schemaVersion > 3 || report.inputDigest != fingerprint ||
        (report.schemaVersion == 3) != input.correctionContext.has_value()) {
        reject("input_version");
    }
    if (report.intervalStart != input.hourStart || report.intervalEnd != input.hourEnd) reject("hour");
    const HourlyMemoryCoverage coverage(input);
    if (report.coverage.eventCount != coverage.eventCount || report.coverage.revisitCount != coverage.revisitCount ||
        !std::isfinite(report.coverage.observedSeconds) ||
        report.coverage.observedSeconds != coverage.observedSeconds) {
        reject("coverage");
    }

    const std::size_t corrections = input.correctionContext ? input.correctionContext->corrections.size() : 0;
    const auto modelClaims = static_cast<std::size_t>(
        std::count_if(report.chronicle.begin(), report.chronicle.end(), [](const HourlyMemoryClaim& claim) {
            return claim.kind != HourlyMemoryClaimKind::humanAssertion;
        }));
    if (modelClaims > maximumModelClaims || report.chronicle.size() > maximumModelClaims + corrections ||
        report.entityUpdates.size() > maximumEntityUpdates) {
        reject("report_size");
    }

    ReportCheck check(report, input);
    for (const auto& claim : report.chronicle) check.claim(claim);

    if (report.schemaVersion == 3) {
        std::vector<Platform::UUID> restated;
        for (const auto& claim : report.chronicle) {
            if (claim.kind != HourlyMemoryClaimKind::humanAssertion || !claim.correctionIDs) continue;
            restated.insert(restated.end(), claim.correctionIDs->begin(), claim.correctionIDs->end());
        }
        std::unordered_set<Platform::UUID> expected;
        for (const auto& correction : input.correctionContext->corrections) expected.insert(correction.assertion.id);
        const std::unordered_set<Platform::UUID> restatedSet(restated.begin(), restated.end());
        if (restated.size() != corrections || restatedSet != expected) reject("human_assertion_coverage");
    }

    for (const auto& update : report.entityUpdates) check.entity(update);
}

void HourlyMemoryReportValidator::validate(const HourlyMemoryReport& report, const HourlyMemoryInput& input) {
    const auto prepared = input.prepare(HourlyMemoryLimits::maximumArchiveBytes);
    validate(report, input, prepared.fingerprint);
}

} // namespace UnderstandingEngine
