#include "UnderstandingEngine/CardMerging.hpp"

#include <algorithm>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/CompactUnderstandingInput.hpp"

namespace UnderstandingEngine {

namespace {

using Platform::JSON::Value;
using VazozerCore::TextKind;
using VazozerCore::TextVisibility;

// The application name of a segment without a source: the empty-set sign.
constexpr std::string_view noApplication = "\u2205";

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (true) {
        const auto at = path.find('/', start);
        if (at == std::string_view::npos) {
            result.emplace_back(path.substr(start));
            return result;
        }
        result.emplace_back(path.substr(start, at - start));
        start = at + 1;
    }
}

bool readingOrLabel(TextKind kind) { return kind == TextKind::reading || kind == TextKind::label; }

std::int64_t byteSize(const std::string& text) { return static_cast<std::int64_t>(text.size()); }

} // namespace

const CardMergingPolicy& CardMergingPolicy::defaultPolicy() {
    static const CardMergingPolicy policy{};
    return policy;
}

MergedSourceCard MergedSourceCard::single(const NormalizedSourceCard& card) {
    return {.handle = card.handle,
            .text = card.text,
            .parts = {card},
            .kind = card.kind,
            .observationID = card.observationID,
            .observedAt = card.observedAt,
            .sourceVazozerdAt = card.sourceVazozerdAt,
            .visibility = card.visibility,
            .isFocused = card.isFocused,
            .changeKind = card.changeKind,
            .beforeHandle = card.beforeHandle,
            .revisitOfSegment = std::nullopt,
            .anchor = std::nullopt};
}

MergedSourceCard MergedSourceCard::fromGroup(const std::vector<NormalizedSourceCard>& group,
                                             std::optional<std::int64_t> revisitOfSegment, std::int64_t anchorBytes) {
    if (group.empty()) throw Platform::Error("A merged card needs at least one part.");
    Value handles = Value::array();
    for (const auto& part : group) handles.push_back(part.handle);
    const std::string digest = Platform::sha256Hex(Platform::JSON::write(
        handles, {.keys = Platform::JSON::KeyOrder::insertion, .slashes = Platform::JSON::Slashes::raw}));

    const bool anyReading = std::any_of(group.begin(), group.end(), [](const auto& p) { return p.kind == TextKind::reading; });
    const bool anyLabel = std::any_of(group.begin(), group.end(), [](const auto& p) { return p.kind == TextKind::label; });
    const bool anyVisible = std::any_of(group.begin(), group.end(),
                                        [](const auto& p) { return p.visibility == TextVisibility::intersectsViewport; });
    const bool allOffscreen = std::all_of(group.begin(), group.end(),
                                          [](const auto& p) { return p.visibility == TextVisibility::offscreen; });
    Platform::Date earliest = group.front().sourceVazozerdAt;
    for (const auto& part : group) earliest = std::min(earliest, part.sourceVazozerdAt);

    MergedSourceCard card{
        .handle = (revisitOfSegment ? "revisit-" : "merged-") + digest,
        .text = {},
        .parts = group,
        .kind = anyReading ? TextKind::reading : group.front().kind,
        .observationID = group.front().observationID,
        .observedAt = group.front().observedAt,
        .sourceVazozerdAt = earliest,
        .visibility = anyVisible ? TextVisibility::intersectsViewport
                      : allOffscreen ? TextVisibility::offscreen
                                     : TextVisibility::unknown,
        .isFocused = std::any_of(group.begin(), group.end(), [](const auto& p) { return p.isFocused; }),
        .changeKind = NormalizedChangeKind::initial,
        .beforeHandle = std::nullopt,
        .revisitOfSegment = revisitOfSegment,
        .anchor = std::nullopt,
    };
    if (revisitOfSegment) {
        card.anchor = exactPrefix(group.front().text, anchorBytes);
        return card;
    }
    const bool bracketLabels = anyReading && anyLabel;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (i > 0) card.text += separator;
        if (bracketLabels && group[i].kind == TextKind::label) {
            card.text += "[" + group[i].text + "]";
        } else {
            card.text += group[i].text;
        }
    }
    return card;
}

std::string MergedSourceCard::exactPrefix(std::string_view text, std::int64_t maximumBytes) {
    if (maximumBytes < 1) return {};
    return Platform::Text::graphemePrefixWithinBytes(text, static_cast<std::size_t>(maximumBytes));
}

namespace CardMerging {

bool Anchor::admits(const Anchor& card, const CardMergingPolicy& policy) const {
    if (card.revisitOfSegment) {
        return revisitOfSegment == card.revisitOfSegment &&
               (policy.acrossObservations || observationID == card.observationID);
    }
    if (revisitOfSegment) return false;
    if (offscreen != card.offscreen) return false;
    if (!policy.acrossObservations && observationID != card.observationID) return false;
    if (kind != card.kind && !(policy.mixLabelsWithReading && readingOrLabel(kind) && readingOrLabel(card.kind)))
        return false;
    if (policy.containerDepth < 0) return true;
    return components.size() <= card.components.size() &&
           std::equal(components.begin(), components.end(), card.components.begin());
}

std::optional<Anchor> anchorCandidate(const NormalizedSourceCard& card, const CardMergingPolicy& policy,
                                      std::optional<std::int64_t> revisitOfSegment) {
    if (card.changeKind != NormalizedChangeKind::initial || card.kind == TextKind::editing || card.text.empty() ||
        policy.maximumMergedBytes < 1 || card.occurrences.empty())
        return std::nullopt;
    const auto own = std::find_if(card.occurrences.begin(), card.occurrences.end(),
                                  [&](const auto& o) { return o.observationID == card.observationID; });
    const NormalizedOccurrence& occurrence = own != card.occurrences.end() ? *own : card.occurrences.front();
    if (occurrence.reference.blockIDs.empty()) return std::nullopt;
    auto path = components(NormalizedUnderstandingInput::blockPath(occurrence.reference.blockIDs.front()));
    if (!revisitOfSegment && policy.containerDepth >= 0 &&
        static_cast<std::int64_t>(path.size()) <= policy.containerDepth)
        return std::nullopt;
    return Anchor{.observationID = card.observationID,
                  .offscreen = card.visibility == TextVisibility::offscreen,
                  .kind = card.kind,
                  .components = std::move(path),
                  .revisitOfSegment = revisitOfSegment};
}

std::string windowIdentity(const NormalizedSegment& segment) {
    if (!segment.source) return "no-source";
    const auto& source = *segment.source;
    const auto optional = [](const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); };
    return CompactUnderstandingInput::canonical(
        Value::array({optional(source.bundleID), source.processID, source.windowID, optional(source.documentURL),
                      optional(source.documentTitle ? source.documentTitle : source.windowTitle)}));
}

std::vector<MergedSourceCard> merge(const NormalizedSegment& segment, const CardMergingPolicy& policy,
                                    const std::unordered_map<std::string, std::int64_t>& revisits) {
    std::vector<MergedSourceCard> output;
    std::vector<NormalizedSourceCard> group;
    std::optional<Anchor> groupAnchor;
    std::int64_t estimate = 0;

    const auto close = [&] {
        if (group.empty()) return;
        if (group.size() == 1 && !groupAnchor->revisitOfSegment) {
            output.push_back(MergedSourceCard::single(group.front()));
        } else {
            output.push_back(MergedSourceCard::fromGroup(group, groupAnchor->revisitOfSegment, policy.revisitAnchorBytes));
        }
        group.clear();
        groupAnchor.reset();
        estimate = 0;
    };

    for (const auto& card : segment.cards) {
        const std::int64_t size = byteSize(card.text);
        std::optional<std::int64_t> revisit;
        if (policy.collapseRevisits && !revisits.empty()) {
            const auto found = revisits.find(card.handle);
            if (found != revisits.end()) revisit = found->second;
        }
        const auto anchor = anchorCandidate(card, policy, revisit);
        if (!anchor || (!revisit && policy.maximumPartBytes < size)) {
            close();
            output.push_back(MergedSourceCard::single(card));
            continue;
        }
        const std::int64_t cost =
            revisit ? 0 : size + (policy.mixLabelsWithReading && card.kind == TextKind::label ? 2 : 0);
        const std::int64_t next = group.empty() ? cost : estimate + 1 + cost;
        if (!group.empty()) {
            const bool full = groupAnchor->revisitOfSegment
                                  ? static_cast<std::int64_t>(group.size()) >= policy.maximumRevisitParts
                                  : policy.maximumMergedBytes < next;
            if (groupAnchor->admits(*anchor, policy) && !full) {
                group.push_back(card);
                estimate = next;
                continue;
            }
            close();
        }
        Anchor opened = *anchor;
        if (policy.containerDepth < 0 || revisit) {
            opened.components.clear();
        } else {
            const auto keep = opened.components.size() - static_cast<std::size_t>(policy.containerDepth);
            opened.components.resize(keep);
        }
        group.push_back(card);
        groupAnchor = std::move(opened);
        estimate = cost;
    }
    close();
    return output;
}

Result merge(const NormalizedSession& session, const CardMergingPolicy& policy) {
    Result result{.segments = {}, .statistics = CardMergingStatistics(policy)};
    auto& statistics = result.statistics;
    std::unordered_map<std::string, std::int64_t> firstSeen;
    for (std::size_t s = 0; s < session.segments.size(); ++s) {
        const auto& segment = session.segments[s];
        const auto i = static_cast<std::int64_t>(s);
        const std::string application = segment.source ? segment.source->appName : std::string(noApplication);
        const std::string window = windowIdentity(segment);

        std::unordered_map<std::string, std::int64_t> revisits;
        if (policy.collapseRevisits) {
            for (const auto& card : segment.cards) {
                if (card.changeKind != NormalizedChangeKind::initial || card.text.empty()) continue;
                const auto found = firstSeen.find(window + card.evidenceID);
                if (found != firstSeen.end() && found->second < i) revisits.emplace(card.handle, found->second);
            }
        }
        auto produced = merge(segment, policy, revisits);
        for (const auto& card : segment.cards) firstSeen.emplace(window + card.evidenceID, i);

        statistics.cardsBefore += static_cast<std::int64_t>(segment.cards.size());
        statistics.cardsBeforeByApp[application] += static_cast<std::int64_t>(segment.cards.size());
        statistics.cardsAfter += static_cast<std::int64_t>(produced.size());
        statistics.cardsAfterByApp[application] += static_cast<std::int64_t>(produced.size());
        for (const auto& card : segment.cards) statistics.textBytesBefore += byteSize(card.text);
        for (const auto& card : produced) {
            statistics.textBytesAfter += byteSize(card.text);
            const auto parts = static_cast<std::int64_t>(card.parts.size());
            if (card.isRevisit()) {
                ++statistics.revisitCards;
                statistics.revisitParts += parts;
                for (const auto& part : card.parts) statistics.revisitBytesNotResent += byteSize(part.text);
            } else if (parts >= 2) {
                ++statistics.mergedCards;
                statistics.partsMerged += parts;
                statistics.largestMergedBytes = std::max(statistics.largestMergedBytes, byteSize(card.text));
                statistics.largestMergedParts = std::max(statistics.largestMergedParts, parts);
            }
        }
        result.segments.push_back(std::move(produced));
    }
    return result;
}

} // namespace CardMerging

} // namespace UnderstandingEngine

namespace Platform::JSON {

using namespace UnderstandingEngine;

Value Coding<CardMergingPolicy>::encode(const CardMergingPolicy& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("containerDepth", value.containerDepth)
        .set("maximumPartBytes", value.maximumPartBytes)
        .set("maximumMergedBytes", value.maximumMergedBytes)
        .set("mixLabelsWithReading", value.mixLabelsWithReading)
        .set("acrossObservations", value.acrossObservations)
        .set("collapseRevisits", value.collapseRevisits)
        .set("maximumRevisitParts", value.maximumRevisitParts)
        .set("revisitAnchorBytes", value.revisitAnchorBytes)
        .take();
}

CardMergingPolicy Coding<CardMergingPolicy>::decode(const Node& node) {
    return {.containerDepth = node.required<std::int64_t>("containerDepth"),
            .maximumPartBytes = node.required<std::int64_t>("maximumPartBytes"),
            .maximumMergedBytes = node.required<std::int64_t>("maximumMergedBytes"),
            .mixLabelsWithReading = node.required<bool>("mixLabelsWithReading"),
            .acrossObservations = node.required<bool>("acrossObservations"),
            .collapseRevisits = node.required<bool>("collapseRevisits"),
            .maximumRevisitParts = node.required<std::int64_t>("maximumRevisitParts"),
            .revisitAnchorBytes = node.required<std::int64_t>("revisitAnchorBytes")};
}

Value Coding<MergedSourceCard>::encode(const MergedSourceCard& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("handle", value.handle)
        .set("text", value.text)
        .set("parts", value.parts)
        .set("kind", value.kind)
        .set("observationID", value.observationID)
        .set("observedAt", value.observedAt)
        .set("sourceVazozerdAt", value.sourceVazozerdAt)
        .set("visibility", value.visibility)
        .set("isFocused", value.isFocused)
        .set("changeKind", value.changeKind)
        .setIfPresent("beforeHandle", value.beforeHandle)
        .setIfPresent("revisitOfSegment", value.revisitOfSegment)
        .setIfPresent("anchor", value.anchor)
        .take();
}

MergedSourceCard Coding<MergedSourceCard>::decode(const Node& node) {
    return {.handle = node.required<std::string>("handle"),
            .text = node.required<std::string>("text"),
            .parts = node.required<std::vector<NormalizedSourceCard>>("parts"),
            .kind = node.required<VazozerCore::TextKind>("kind"),
            .observationID = node.required<UUID>("observationID"),
            .observedAt = node.required<Date>("observedAt"),
            .sourceVazozerdAt = node.required<Date>("sourceVazozerdAt"),
            .visibility = node.required<VazozerCore::TextVisibility>("visibility"),
            .isFocused = node.required<bool>("isFocused"),
            .changeKind = node.required<NormalizedChangeKind>("changeKind"),
            .beforeHandle = node.optional<std::string>("beforeHandle"),
            .revisitOfSegment = node.optional<std::int64_t>("revisitOfSegment"),
            .anchor = node.optional<std::string>("anchor")};
}

Value Coding<CardMergingStatistics>::encode(const CardMergingStatistics& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("policy", value.policy)
        .set("cardsBefore", value.cardsBefore)
        .set("cardsAfter", value.cardsAfter)
        .set("mergedCards", value.mergedCards)
        .set("partsMerged", value.partsMerged)
        .set("revisitCards", value.revisitCards)
        .set("revisitParts", value.revisitParts)
        .set("revisitBytesNotResent", value.revisitBytesNotResent)
        .set("textBytesBefore", value.textBytesBefore)
        .set("textBytesAfter", value.textBytesAfter)
        .set("largestMergedBytes", value.largestMergedBytes)
        .set("largestMergedParts", value.largestMergedParts)
        .set("cardsBeforeByApp", value.cardsBeforeByApp)
        .set("cardsAfterByApp", value.cardsAfterByApp)
        .take();
}

CardMergingStatistics Coding<CardMergingStatistics>::decode(const Node& node) {
    CardMergingStatistics statistics(node.required<CardMergingPolicy>("policy"));
    statistics.cardsBefore = node.required<std::int64_t>("cardsBefore");
    statistics.cardsAfter = node.required<std::int64_t>("cardsAfter");
    statistics.mergedCards = node.required<std::int64_t>("mergedCards");
    statistics.partsMerged = node.required<std::int64_t>("partsMerged");
    statistics.revisitCards = node.required<std::int64_t>("revisitCards");
    statistics.revisitParts = node.required<std::int64_t>("revisitParts");
    statistics.revisitBytesNotResent = node.required<std::int64_t>("revisitBytesNotResent");
    statistics.textBytesBefore = node.required<std::int64_t>("textBytesBefore");
    statistics.textBytesAfter = node.required<std::int64_t>("textBytesAfter");
    statistics.largestMergedBytes = node.required<std::int64_t>("largestMergedBytes");
    statistics.largestMergedParts = node.required<std::int64_t>("largestMergedParts");
    statistics.cardsBeforeByApp = node.required<std::map<std::string, std::int64_t>>("cardsBeforeByApp");
    statistics.cardsAfterByApp = node.required<std::map<std::string, std::int64_t>>("cardsAfterByApp");
    return statistics;
}

} // namespace Platform::JSON
