#include "UnderstandingEngine/NormalizedUnderstandingInput.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "UnderstandingEngine/CompactUnderstandingInput.hpp"

namespace UnderstandingEngine {

namespace {

using Platform::JSON::Value;
using UnderstandingCore::ContextEvidence;
using UnderstandingCore::ContextEvidenceReference;
using UnderstandingCore::ContextObservation;
using UnderstandingCore::SessionContext;

constexpr std::string_view terminalSupplementaryNotPresentedMessage =
    "Structured terminal rows are presented; concurrent supplementary buffers remain in the original context. Text "
    "equivalence is not assumed.";
constexpr std::string_view terminalSupplementaryFallbackMessage =
    "This terminal has no structured rows; its supplementary buffer is presented with uncertain rendering fidelity.";
constexpr std::size_t appendMinimumBytes = 256;

// The animated status line of a coding agent in a terminal; group 1 is the status verb.
constexpr std::string_view statusLinePattern =
    "^[\u2733\u2736\u2722\u273B\u273D\u00B7] ([A-Z][A-Za-z]+)\u2026(?: \\(\\d+s(?: \u00B7 \u2193 \\d+ tokens)?"
    "(?: \u00B7 (?:(?:still )?thinking with [a-z]+ effort|thought for \\d+s))?\\))?\\s*$";

bool sameDiagnostic(const VazozerCore::VazozerDiagnostic& a, const VazozerCore::VazozerDiagnostic& b) {
    return a.code == b.code && a.message == b.message && a.count == b.count;
}

void addDiagnostic(std::vector<VazozerCore::VazozerDiagnostic>& list, const VazozerCore::VazozerDiagnostic& diagnostic) {
    for (const auto& existing : list) {
        if (sameDiagnostic(existing, diagnostic)) return;
    }
    list.push_back(diagnostic);
}

Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

std::string sourceIdentity(const ContextObservation& observation) {
    if (!observation.source) return "no-source";
    const auto& source = *observation.source;
    const auto& title = source.documentTitle ? source.documentTitle : source.windowTitle;
    return CompactUnderstandingInput::canonical(Value::array(
        {optionalText(source.bundleID), source.processID, source.windowID, optionalText(source.documentURL),
         optionalText(title),
         observation.focusedTerminal ? Value(observation.focusedTerminal->number) : Value(nullptr)}));
}

Value textList(const std::vector<std::string>& texts) {
    Value list = Value::array();
    for (const auto& text : texts) list.push_back(text);
    return list;
}

std::string handle(const ContextObservation& observation, const ContextEvidenceReference& reference) {
    return "source-" + Platform::sha256Hex(CompactUnderstandingInput::canonical(
                           Value::array({observation.id.uuidString(), reference.evidenceID, textList(reference.blockIDs)})));
}

// The status-line pattern, compiled on first use within one normalization.
class StatusLine {
public:
    // The status verb when `text` is a status line.
    std::optional<icu::UnicodeString> verb(const std::string& text) {
        if (!pattern_) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            pattern_.reset(icu::RegexPattern::compile(
                icu::UnicodeString::fromUTF8(icu::StringPiece(statusLinePattern.data(), int32_t(statusLinePattern.size()))),
                0, parseError, status));
            if (U_FAILURE(status)) throw Platform::Error("The status-line pattern does not compile.");
        }
        const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
        if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
        icu::UnicodeString group = matcher->group(1, status);
        if (U_FAILURE(status)) return std::nullopt;
        return group;
    }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

bool appends(const std::string& old, const std::string& updated) {
    return old.size() >= appendMinimumBytes && updated.size() > old.size() && updated.compare(0, old.size(), old) == 0;
}

} // namespace

std::string_view toString(NormalizedChangeKind value) noexcept {
    switch (value) {
    case NormalizedChangeKind::initial: return "initial";
    case NormalizedChangeKind::appendFinal: return "appendFinal";
    case NormalizedChangeKind::replacement: return "replacement";
    case NormalizedChangeKind::cleared: return "cleared";
    case NormalizedChangeKind::animationFinal: return "animationFinal";
    }
    return "initial";
}

std::optional<NormalizedChangeKind> parseNormalizedChangeKind(std::string_view text) noexcept {
    for (const auto kind : {NormalizedChangeKind::initial, NormalizedChangeKind::appendFinal,
                            NormalizedChangeKind::replacement, NormalizedChangeKind::cleared,
                            NormalizedChangeKind::animationFinal}) {
        if (toString(kind) == text) return kind;
    }
    return std::nullopt;
}

namespace NormalizedUnderstandingInput {

Failure::Failure(Case kind)
    : Platform::Error(kind == Case::duplicateEvidenceID ? "NormalizedUnderstandingInput.Failure.duplicateEvidenceID"
                                                        : "NormalizedUnderstandingInput.Failure.unorderedObservations"),
      kind_(kind) {}

std::string Failure::typeName() const { return "NormalizedUnderstandingInput.Failure"; }

std::string blockPath(std::string_view blockID) {
    constexpr std::string_view marker = "/utf16:";
    const auto at = blockID.rfind(marker);
    if (at == std::string_view::npos) return std::string(blockID);
    std::string_view rest = blockID.substr(at + marker.size());
    if (rest.empty()) return std::string(blockID);
    std::string_view digits = rest;
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty()) return std::string(blockID);
    std::uint64_t magnitude = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::string(blockID);
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (std::uint64_t(1) << 63) / 10) return std::string(blockID);
        magnitude = magnitude * 10 + digit;
    }
    const std::uint64_t limit = negative ? (std::uint64_t(1) << 63) : (std::uint64_t(1) << 63) - 1;
    if (magnitude > limit) return std::string(blockID);
    return std::string(blockID.substr(0, at));
}

std::string fieldIdentity(const ContextEvidenceReference& reference, const ContextEvidence& evidence) {
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;
    for (const auto& blockID : reference.blockIDs) {
        std::string path = blockPath(blockID);
        if (seen.insert(path).second) paths.push_back(std::move(path));
    }
    return CompactUnderstandingInput::canonical(
        Value::array({textList(paths), std::string(VazozerCore::toString(evidence.kind)), evidence.role, evidence.attribute}));
}

NormalizedSession build(const SessionContext& context) {
    std::unordered_map<std::string, const ContextEvidence*> evidenceMap;
    for (const auto& item : context.evidence) evidenceMap.emplace(item.id, &item);
    if (evidenceMap.size() < context.evidence.size()) throw Failure(Failure::Case::duplicateEvidenceID);
    for (std::size_t i = 1; i < context.observations.size(); ++i) {
        if (context.observations[i].timestamp < context.observations[i - 1].timestamp)
            throw Failure(Failure::Case::unorderedObservations);
    }

    NormalizedSession session{.contextID = context.id, .segments = {}, .statistics = {}};
    auto& statistics = session.statistics;
    StatusLine statusLine;
    std::optional<std::string> currentIdentity;
    std::unordered_map<std::string, std::size_t> cardIndex;

    for (const auto& observation : context.observations) {
        ++statistics.observations;
        std::string identity = sourceIdentity(observation);
        if (!currentIdentity || *currentIdentity != identity) {
            session.segments.push_back(NormalizedSegment{.id = "segment-" + observation.id.uuidString(),
                                                         .source = observation.source,
                                                         .startedAt = observation.timestamp,
                                                         .endedAt = observation.timestamp,
                                                         .observationIDs = {},
                                                         .diagnostics = {},
                                                         .cards = {},
                                                         .terminalSupplementaryNotPresented = {}});
            cardIndex.clear();
            currentIdentity = std::move(identity);
        }
        auto& segment = session.segments.back();
        segment.endedAt = observation.timestamp;
        segment.observationIDs.push_back(observation.id);
        for (const auto& diagnostic : observation.diagnostics) addDiagnostic(segment.diagnostics, diagnostic);

        std::unordered_set<std::string> rows;
        for (const auto& region : observation.terminalRegions) rows.insert(region.rowEvidenceIDs.begin(), region.rowEvidenceIDs.end());
        std::unordered_set<std::string> heldBack;
        bool fallback = false;
        for (const auto& region : observation.terminalRegions) {
            if (region.rowEvidenceIDs.empty()) {
                if (!region.supplementaryEvidenceIDs.empty()) fallback = true;
                continue;
            }
            for (const auto& id : region.supplementaryEvidenceIDs) {
                if (!rows.contains(id)) heldBack.insert(id);
            }
        }
        if (!heldBack.empty()) {
            addDiagnostic(segment.diagnostics, {.code = "terminalSupplementaryNotPresented",
                                                .message = std::string(terminalSupplementaryNotPresentedMessage),
                                                .count = std::nullopt});
        }
        if (fallback) {
            addDiagnostic(segment.diagnostics, {.code = "terminalSupplementaryFallback",
                                                .message = std::string(terminalSupplementaryFallbackMessage),
                                                .count = std::nullopt});
        }

        const Platform::Date sourceTime = observation.snapshotTimestamp.value_or(observation.timestamp);
        for (const auto& reference : observation.evidence) {
            ++statistics.sourceOccurrences;
            const auto found = evidenceMap.find(reference.evidenceID);
            if (found == evidenceMap.end()) {
                ++statistics.missingEvidenceReferences;
                continue;
            }
            const ContextEvidence& item = *found->second;
            NormalizedOccurrence sighting{.observationID = observation.id,
                                          .evidenceID = reference.evidenceID,
                                          .timestamp = observation.timestamp,
                                          .snapshotRecordID = observation.snapshotRecordID,
                                          .reference = reference};
            if (heldBack.contains(reference.evidenceID)) {
                segment.terminalSupplementaryNotPresented.push_back(std::move(sighting));
                ++statistics.terminalSupplementaryNotPresented;
                continue;
            }
            const std::string field = fieldIdentity(reference, item);
            const auto current = cardIndex.find(field);
            std::optional<std::string> predecessor;
            if (current != cardIndex.end()) {
                NormalizedSourceCard& card = segment.cards[current->second];
                if (card.evidenceID == reference.evidenceID) {
                    card.occurrences.push_back(std::move(sighting));
                    ++statistics.exactRepeatedOccurrences;
                    continue;
                }
                const bool append = appends(card.text, item.text);
                bool animation = false;
                if (!append && rows.contains(reference.evidenceID) && item.kind == VazozerCore::TextKind::reading) {
                    const auto oldVerb = statusLine.verb(card.text);
                    if (oldVerb) {
                        const auto newVerb = statusLine.verb(item.text);
                        animation = newVerb && *newVerb == *oldVerb;
                    }
                }
                if (append || animation) {
                    card.evidenceID = reference.evidenceID;
                    card.observationID = observation.id;
                    card.text = item.text;
                    card.observedAt = observation.timestamp;
                    card.sourceVazozerdAt = sourceTime;
                    card.visibility = reference.visibility;
                    card.isFocused = reference.isFocused;
                    card.changeKind = append ? NormalizedChangeKind::appendFinal : NormalizedChangeKind::animationFinal;
                    card.occurrences.push_back(std::move(sighting));
                    ++(append ? statistics.appendTransitions : statistics.animationTransitions);
                    continue;
                }
                predecessor = card.handle;
            }
            NormalizedSourceCard card{
                .handle = handle(observation, reference),
                .evidenceID = reference.evidenceID,
                .observationID = observation.id,
                .text = item.text,
                .kind = item.kind,
                .role = item.role,
                .attribute = item.attribute,
                .observedAt = observation.timestamp,
                .sourceVazozerdAt = sourceTime,
                .visibility = reference.visibility,
                .isFocused = reference.isFocused,
                .changeKind = item.text.empty() ? NormalizedChangeKind::cleared
                              : predecessor     ? NormalizedChangeKind::replacement
                                                : NormalizedChangeKind::initial,
                .beforeHandle = predecessor,
                .occurrences = {std::move(sighting)},
            };
            if (predecessor) ++statistics.nonAppendTransitions;
            if (item.text.empty()) ++statistics.emptyCards;
            segment.cards.push_back(std::move(card));
            cardIndex[field] = segment.cards.size() - 1;
        }
    }
    for (const auto& segment : session.segments) {
        for (const auto& card : segment.cards) statistics.literalTextBytes += static_cast<std::int64_t>(card.text.size());
    }
    return session;
}

} // namespace NormalizedUnderstandingInput

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<NormalizedChangeKind>::encode(NormalizedChangeKind value, const Encoder&) {
    return Value(std::string(toString(value)));
}

NormalizedChangeKind Coding<NormalizedChangeKind>::decode(const Node& node) {
    const auto text = node.as<std::string>();
    if (const auto kind = parseNormalizedChangeKind(text)) return *kind;
    node.fail(DecodingError::Case::dataCorrupted, "unknown change kind \"" + text + "\"");
}

Value Coding<NormalizedOccurrence>::encode(const NormalizedOccurrence& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("observationID", value.observationID)
        .set("evidenceID", value.evidenceID)
        .set("timestamp", value.timestamp)
        .setIfPresent("snapshotRecordID", value.snapshotRecordID)
        .set("reference", value.reference)
        .take();
}

NormalizedOccurrence Coding<NormalizedOccurrence>::decode(const Node& node) {
    return {.observationID = node.required<UUID>("observationID"),
            .evidenceID = node.required<std::string>("evidenceID"),
            .timestamp = node.required<Date>("timestamp"),
            .snapshotRecordID = node.optional<UUID>("snapshotRecordID"),
            .reference = node.required<UnderstandingCore::ContextEvidenceReference>("reference")};
}

Value Coding<NormalizedSourceCard>::encode(const NormalizedSourceCard& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("handle", value.handle)
        .set("evidenceID", value.evidenceID)
        .set("observationID", value.observationID)
        .set("text", value.text)
        .set("kind", value.kind)
        .set("role", value.role)
        .set("attribute", value.attribute)
        .set("observedAt", value.observedAt)
        .set("sourceVazozerdAt", value.sourceVazozerdAt)
        .set("visibility", value.visibility)
        .set("isFocused", value.isFocused)
        .set("changeKind", value.changeKind)
        .setIfPresent("beforeHandle", value.beforeHandle)
        .set("occurrences", value.occurrences)
        .take();
}

NormalizedSourceCard Coding<NormalizedSourceCard>::decode(const Node& node) {
    return {.handle = node.required<std::string>("handle"),
            .evidenceID = node.required<std::string>("evidenceID"),
            .observationID = node.required<UUID>("observationID"),
            .text = node.required<std::string>("text"),
            .kind = node.required<VazozerCore::TextKind>("kind"),
            .role = node.required<std::string>("role"),
            .attribute = node.required<std::string>("attribute"),
            .observedAt = node.required<Date>("observedAt"),
            .sourceVazozerdAt = node.required<Date>("sourceVazozerdAt"),
            .visibility = node.required<VazozerCore::TextVisibility>("visibility"),
            .isFocused = node.required<bool>("isFocused"),
            .changeKind = node.required<NormalizedChangeKind>("changeKind"),
            .beforeHandle = node.optional<std::string>("beforeHandle"),
            .occurrences = node.required<std::vector<NormalizedOccurrence>>("occurrences")};
}

Value Coding<NormalizedSegment>::encode(const NormalizedSegment& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("id", value.id)
        .setIfPresent("source", value.source)
        .set("startedAt", value.startedAt)
        .set("endedAt", value.endedAt)
        .set("observationIDs", value.observationIDs)
        .set("diagnostics", value.diagnostics)
        .set("cards", value.cards)
        .set("terminalSupplementaryNotPresented", value.terminalSupplementaryNotPresented)
        .take();
}

NormalizedSegment Coding<NormalizedSegment>::decode(const Node& node) {
    return {.id = node.required<std::string>("id"),
            .source = node.optional<VazozerCore::VazozerSource>("source"),
            .startedAt = node.required<Date>("startedAt"),
            .endedAt = node.required<Date>("endedAt"),
            .observationIDs = node.required<std::vector<UUID>>("observationIDs"),
            .diagnostics = node.required<std::vector<VazozerCore::VazozerDiagnostic>>("diagnostics"),
            .cards = node.required<std::vector<NormalizedSourceCard>>("cards"),
            .terminalSupplementaryNotPresented =
                node.required<std::vector<NormalizedOccurrence>>("terminalSupplementaryNotPresented")};
}

Value Coding<NormalizationStatistics>::encode(const NormalizationStatistics& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("observations", value.observations)
        .set("sourceOccurrences", value.sourceOccurrences)
        .set("exactRepeatedOccurrences", value.exactRepeatedOccurrences)
        .set("appendTransitions", value.appendTransitions)
        .set("nonAppendTransitions", value.nonAppendTransitions)
        .set("emptyCards", value.emptyCards)
        .set("animationTransitions", value.animationTransitions)
        .set("missingEvidenceReferences", value.missingEvidenceReferences)
        .set("terminalSupplementaryNotPresented", value.terminalSupplementaryNotPresented)
        .set("literalTextBytes", value.literalTextBytes)
        .take();
}

NormalizationStatistics Coding<NormalizationStatistics>::decode(const Node& node) {
    return {.observations = node.required<std::int64_t>("observations"),
            .sourceOccurrences = node.required<std::int64_t>("sourceOccurrences"),
            .exactRepeatedOccurrences = node.required<std::int64_t>("exactRepeatedOccurrences"),
            .appendTransitions = node.required<std::int64_t>("appendTransitions"),
            .nonAppendTransitions = node.required<std::int64_t>("nonAppendTransitions"),
            .emptyCards = node.required<std::int64_t>("emptyCards"),
            .animationTransitions = node.required<std::int64_t>("animationTransitions"),
            .missingEvidenceReferences = node.required<std::int64_t>("missingEvidenceReferences"),
            .terminalSupplementaryNotPresented = node.required<std::int64_t>("terminalSupplementaryNotPresented"),
            .literalTextBytes = node.required<std::int64_t>("literalTextBytes")};
}

Value Coding<NormalizedSession>::encode(const NormalizedSession& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("contextID", value.contextID)
        .set("segments", value.segments)
        .set("statistics", value.statistics)
        .take();
}

NormalizedSession Coding<NormalizedSession>::decode(const Node& node) {
    return {.contextID = node.required<UUID>("contextID"),
            .segments = node.required<std::vector<NormalizedSegment>>("segments"),
            .statistics = node.required<NormalizationStatistics>("statistics")};
}

} // namespace Platform::JSON
