// Extraction batch planning: filtered, normalised, merged source cards presented segment by
// segment into batch input documents under a byte budget. Every fit test encodes the candidate.

#include <unordered_map>
#include <unordered_set>

#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/Memory/ExtractionReuseRegistry.hpp"
#include "UnderstandingEngine/SegmentedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/SegmentedUnderstandingService.hpp"
#include "UnderstandingEngine/SourceCardPresentationContext.hpp"

namespace UnderstandingEngine {

namespace {

using Platform::JSON::Value;
using UnderstandingCore::ContextObservation;
using UnderstandingCore::SessionContext;
using ErrorCase = SegmentedUnderstandingError::Case;

constexpr Platform::JSON::WriteOptions compactSorted{.keys = Platform::JSON::KeyOrder::sorted,
                                                     .slashes = Platform::JSON::Slashes::raw};
constexpr std::size_t maximumPresentedIDs = 450;
constexpr std::size_t maximumSegmentsPerBatch = 208;
constexpr std::int64_t maximumPieceBytes = 480;
constexpr std::int64_t knownTextAnchorBytes = 200;
constexpr std::size_t knownTextAnchorCharacters = 60;

std::string timestamp(const Platform::Date& date) { return date.iso8601(true); }

struct Unit {
    std::vector<Value> cards;
    std::vector<FactSource> sources;
    std::vector<std::string> presentedIDs;
    std::map<std::string, std::vector<std::string>> expansions;
    std::map<std::string, std::string> shownLabels; // label identity key → label source id
};

struct OpenBatch {
    std::vector<Value> segments;
    std::set<std::string> segmentIDs;
    std::vector<FactSource> sources;
    std::vector<std::string> presentedIDs;
    std::map<std::string, std::string> sourceSegments;
    std::map<std::string, std::string> schemaSources;
    std::map<std::string, std::vector<std::string>> expansions;
};

struct Rendered {
    Value card;
    std::vector<FactSource> sources;
    std::vector<std::pair<std::string, std::string>> pairs;
};

class Planner {
public:
    Planner(const SessionContext& original, const SessionContext& filtered, std::int64_t maximumBatchBytes,
            const std::set<std::string>& knownTextDigests, const SensitiveEvidenceFilteringResult& filtering)
        : original_(original), maximumBatchBytes_(maximumBatchBytes),
          knownTextDigests_(knownTextDigests), filtering_(filtering), labels_(filtered) {
        for (const auto& observation : filtered.observations) observations_.emplace(observation.id, &observation);
        const auto& statistics = filtering.statistics;
        if (statistics.excludedEvidence + statistics.excludedDiagnostics + statistics.cleanedMetadataFields > 0) {
            prefix_ = "f-";
        }
    }

    void presentSegment(std::size_t position, const NormalizedSegment& segment,
                        const std::vector<MergedSourceCard>& cards) {
        if (segment.observationIDs.empty() || !observations_.contains(segment.observationIDs.front())) return;
        segmentID_ = "s" + std::to_string(position);
        const ContextObservation& first = *observations_.at(segment.observationIDs.front());

        handles_.clear();
        for (std::size_t m = 0; m < cards.size(); ++m) {
            const std::string id = cardID(m);
            handles_[cards[m].handle] = id;
            for (const auto& part : cards[m].parts) handles_[part.handle] = id;
        }
        indices_.clear();
        for (std::size_t index = 0; index < segment.observationIDs.size(); ++index) {
            indices_[segment.observationIDs[index]] = static_cast<std::int64_t>(index) + 1;
        }
        header_ = segmentHeader(segment);

        const std::string observationID = prefix_ + segmentID_ + "-observation";
        appendCard(Value{{"sourceID", observationID},
                         {"observationOnly", true},
                         {"vazozerStatus", std::string(VazozerCore::toString(first.status))}},
                   observationID, {FactSource{observationID, first.id, std::nullopt, std::nullopt, std::nullopt}}, {});

        for (std::size_t m = 0; m < cards.size(); ++m) presentCard(cards[m], cardID(m));

        std::set<std::string> seen;
        for (const auto& id : segment.observationIDs) {
            const auto observation = observations_.find(id);
            if (observation == observations_.end()) continue;
            for (const auto& diagnostic : observation->second->diagnostics) {
                std::string identity = diagnostic.code;
                identity += '\0';
                identity += diagnostic.message;
                if (!seen.insert(identity).second) continue;
                const std::string diagnosticID = prefix_ + segmentID_ + "-diagnostic" + std::to_string(seen.size());
                appendCard(Value{{"sourceID", diagnosticID},
                                 {"diagnosticCode", diagnostic.code},
                                 {"message", diagnostic.message}},
                           diagnosticID,
                           {FactSource{diagnosticID, id, std::nullopt, diagnostic.code, std::nullopt}}, {});
            }
        }
        closeUnit();
    }

    std::vector<PreparedExtractionBatch> finish() {
        closeBatch();
        return std::move(batches_);
    }

    std::int64_t knownTextCards = 0;
    std::int64_t knownTextBytes = 0;

private:
    std::string cardID(std::size_t m) const { return prefix_ + segmentID_ + "-c" + std::to_string(m + 1); }

    Value segmentHeader(const NormalizedSegment& segment) const {
        Value header = Value::object();
        header["segmentID"] = segmentID_;
        header["startedAt"] = timestamp(segment.startedAt);
        header["endedAt"] = timestamp(segment.endedAt);
        header["observationCount"] = static_cast<std::int64_t>(segment.observationIDs.size());
        Value times = Value::array();
        Value snapshots = Value::array();
        std::int64_t excludedReferences = 0;
        std::int64_t excludedDiagnostics = 0;
        for (const auto& id : segment.observationIDs) {
            if (const auto found = filtering_.excludedReferencesByObservation.find(id);
                found != filtering_.excludedReferencesByObservation.end()) {
                excludedReferences += found->second;
            }
            if (const auto found = filtering_.excludedDiagnosticsByObservation.find(id);
                found != filtering_.excludedDiagnosticsByObservation.end()) {
                excludedDiagnostics += found->second;
            }
            const auto observation = observations_.find(id);
            if (observation == observations_.end()) continue;
            times.push_back(timestamp(observation->second->timestamp));
            snapshots.push_back(timestamp(observation->second->snapshotTimestamp.value_or(observation->second->timestamp)));
        }
        header["observations"] = std::move(times);
        header["snapshotTimes"] = std::move(snapshots);
        if (excludedReferences + excludedDiagnostics > 0) {
            header["sourceFiltering"] = Value{
                {"excludedEvidenceReferences", excludedReferences},
                {"excludedDiagnostics", excludedDiagnostics},
                {"message", "Sensitive evidence was excluded in full before presentation. Omitted content is not "
                            "available for inference."}};
        }
        if (!segment.terminalSupplementaryNotPresented.empty()) {
            header["normalization"] = "The structured terminal rows are presented. The secondary Accessibility "
                                      "announcement stream is kept locally, with no assumed content equivalence.";
        }
        if (segment.source) header["source"] = Platform::JSON::encode(*segment.source);
        return header;
    }

    bool earlierCapture(const MergedSourceCard& card) const { return card.sourceVazozerdAt < original_.startedAt; }

    void commonAttributes(Value& object, const MergedSourceCard& card) const {
        if (card.kind != VazozerCore::TextKind::reading) object["kind"] = std::string(VazozerCore::toString(card.kind));
        if (card.isFocused) object["focused"] = true;
        if (card.visibility != VazozerCore::TextVisibility::intersectsViewport) {
            object["visibility"] = std::string(VazozerCore::toString(card.visibility));
        }
        const Value presence = SourceCardPresentationContext::presence(card, indices_);
        for (const auto& [key, value] : presence.items()) object[key] = value;
        if (earlierCapture(card)) {
            object["sourceVazozerdAt"] = timestamp(card.sourceVazozerdAt);
            object["observedAt"] = timestamp(card.observedAt);
            const auto revisits = intervalRevisits(card);
            if (!revisits.empty()) object["revisits"] = static_cast<std::int64_t>(revisits.size());
        }
    }

    void additionalAttributes(Value& object, const MergedSourceCard& card) const {
        if (card.changeKind != NormalizedChangeKind::initial) {
            object["change"] = std::string(toString(card.changeKind));
            object["observedAt"] = timestamp(card.observedAt);
        }
        if (card.beforeHandle) {
            if (const auto found = handles_.find(*card.beforeHandle); found != handles_.end()) {
                object["previousSourceID"] = found->second;
            }
        }
    }

    std::vector<NormalizedOccurrence> intervalRevisits(const MergedSourceCard& card) const {
        if (!earlierCapture(card) || card.parts.empty()) return {};
        const auto observation = originalObservation(card.observationID);
        if (!observation) return {};
        const Platform::UUID snapshot = observation->snapshotRecordID.value_or(observation->id);
        const auto& part = card.parts.front();
        std::vector<NormalizedOccurrence> result;
        for (const auto& occurrence : part.occurrences) {
            if (occurrence.evidenceID == part.evidenceID &&
                occurrence.snapshotRecordID.value_or(occurrence.observationID) == snapshot) {
                result.push_back(occurrence);
            }
        }
        return result;
    }

    const ContextObservation* originalObservation(const Platform::UUID& id) const {
        const auto found = observations_.find(id);
        return found == observations_.end() ? nullptr : found->second;
    }

    static std::string knownTextAnchor(const std::string& text) {
        if (text.size() <= static_cast<std::size_t>(knownTextAnchorBytes)) return text;
        std::string cut = text.substr(0, knownTextAnchorBytes);
        if (Platform::Text::isValidUTF8(cut)) return cut;
        return Platform::Text::graphemePrefix(text, knownTextAnchorCharacters);
    }

    bool isKnownText(const MergedSourceCard& card) const {
        if (knownTextDigests_.empty() || card.isRevisit() || card.parts.empty()) return false;
        for (const auto& part : card.parts) {
            if (part.text.empty() || !knownTextDigests_.contains(ExtractionReuseSignatures::textDigest(part.text))) {
                return false;
            }
        }
        return true;
    }

    std::vector<FactSource> partSources(const MergedSourceCard& card, const std::string& id, bool hashForm) const {
        std::vector<FactSource> sources;
        for (std::size_t j = 0; j < card.parts.size(); ++j) {
            const auto& part = card.parts[j];
            const std::string sourceID = hashForm || card.parts.size() > 1 ? id + "#" + std::to_string(j + 1) : id;
            sources.push_back(FactSource{sourceID, part.observationID, part.evidenceID, std::nullopt, part.text});
        }
        return sources;
    }

    void presentCard(const MergedSourceCard& card, const std::string& id) {
        if (isKnownText(card)) {
            Value object = Value::object();
            object["sourceID"] = id;
            object["knownText"] = true;
            object["anchor"] = knownTextAnchor(card.text);
            if (card.parts.size() > 1) object["elements"] = static_cast<std::int64_t>(card.parts.size());
            commonAttributes(object, card);
            additionalAttributes(object, card);
            appendCard(std::move(object), id, partSources(card, id, false), {});
            knownTextCards += 1;
            knownTextBytes += static_cast<std::int64_t>(card.text.size());
            appendLastRevisit(card, id);
            return;
        }
        if (card.isRevisit() || card.parts.size() > 1) {
            Value object = Value::object();
            object["sourceID"] = id;
            object["elements"] = static_cast<std::int64_t>(card.parts.size());
            if (card.isRevisit()) {
                object["revisitOf"] = "s" + std::to_string(*card.revisitOfSegment + 1);
                if (card.anchor && !card.anchor->empty()) object["anchor"] = *card.anchor;
            } else {
                object["text"] = card.text;
            }
            commonAttributes(object, card);
            appendCard(std::move(object), id, partSources(card, id, true), {});
            appendLastRevisit(card, id);
            return;
        }
        const auto pieces = SegmentedUnderstandingService::literalPieces(card.text, maximumPieceBytes);
        const auto& part = card.parts.front();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::string pieceID = pieces.size() == 1 ? id : id + "-part" + std::to_string(i + 1);
            Value object = Value::object();
            object["sourceID"] = pieceID;
            object["text"] = pieces[i];
            if (pieces.size() > 1) object["part"] = std::to_string(i + 1) + "/" + std::to_string(pieces.size());
            commonAttributes(object, card);
            additionalAttributes(object, card);
            auto neighbours = labels_.nearestLabels(card, pieceID, indices_);
            appendFieldCard(std::move(object), pieceID,
                            {FactSource{pieceID, card.observationID, part.evidenceID, std::nullopt, pieces[i]}},
                            neighbours);
        }
        appendLastRevisit(card, pieces.size() == 1 ? id : id + "-part1");
    }

    void appendLastRevisit(const MergedSourceCard& card, const std::string& firstPieceID) {
        const auto revisits = intervalRevisits(card);
        if (revisits.empty()) return;
        const auto& last = revisits.back();
        if (last.observationID == card.observationID) return;
        const auto* observation = originalObservation(last.observationID);
        if (!observation) return;
        const auto mapped = handles_.find(card.handle);
        const std::string base = mapped == handles_.end() ? firstPieceID : mapped->second;
        const std::string id = base + "-last-observation";
        appendCard(Value{{"sourceID", id},
                         {"observationOnly", true},
                         {"vazozerStatus", std::string(VazozerCore::toString(observation->status))},
                         {"observedAt", timestamp(observation->timestamp)},
                         {"sourceVazozerdAt", timestamp(card.sourceVazozerdAt)},
                         {"revisitedSourceID", firstPieceID}},
                   id, {FactSource{id, observation->id, std::nullopt, std::nullopt, std::nullopt}}, {});
    }

    std::size_t documentSize(const std::vector<Value>& segments) const {
        Value document = Value::object();
        document["contextID"] = original_.id.uuidString();
        document["intervalStart"] = timestamp(original_.startedAt);
        document["intervalEnd"] = timestamp(original_.endedAt);
        document["segments"] = Value(segments);
        return Platform::JSON::write(document, compactSorted).size();
    }

    std::string inputData(const std::vector<Value>& segments) const {
        Value document = Value::object();
        document["contextID"] = original_.id.uuidString();
        document["intervalStart"] = timestamp(original_.startedAt);
        document["intervalEnd"] = timestamp(original_.endedAt);
        document["segments"] = Value(segments);
        return Platform::JSON::write(document, compactSorted);
    }

    std::size_t unitSizeWith(const Value* extra) const {
        Value segment = header_;
        Value cards = Value(unit_.cards);
        if (extra) cards.push_back(*extra);
        segment["cards"] = std::move(cards);
        return documentSize({segment});
    }

    bool fitsAlone(const Value& card) const {
        Value segment = header_;
        segment["cards"] = Value::array({card});
        return documentSize({segment}) <= static_cast<std::size_t>(maximumBatchBytes_);
    }

    void appendCard(Value card, const std::string& presentedID, std::vector<FactSource> parts,
                    std::vector<FactSource> contextSources) {
        if (!fitsAlone(card) || contextSources.size() > maximumPresentedIDs - 1) {
            throw SegmentedUnderstandingError(ErrorCase::presentationTooLarge);
        }
        if (!unit_.cards.empty() &&
            (unitSizeWith(&card) > static_cast<std::size_t>(maximumBatchBytes_) ||
             unit_.presentedIDs.size() + 1 + contextSources.size() > maximumPresentedIDs)) {
            closeUnit();
        }
        add(std::move(card), presentedID, std::move(parts), std::move(contextSources));
    }

    void add(Value card, const std::string& presentedID, std::vector<FactSource> parts,
             std::vector<FactSource> contextSources) {
        unit_.cards.push_back(std::move(card));
        const bool selfStanding = parts.size() == 1 && parts.front().id == presentedID;
        if (!selfStanding) {
            std::vector<std::string> ids;
            for (const auto& part : parts) ids.push_back(part.id);
            unit_.expansions[presentedID] = std::move(ids);
        }
        unit_.presentedIDs.push_back(presentedID);
        for (const auto& source : contextSources) unit_.presentedIDs.push_back(source.id);
        for (auto& source : parts) unit_.sources.push_back(std::move(source));
        for (auto& source : contextSources) unit_.sources.push_back(std::move(source));
    }

    static Rendered render(const std::map<std::string, std::string>& shown, Value card,
                           const SourceCardPresentationContext::NearestLabels& neighbours) {
        Rendered result;
        Value entries = Value::array();
        Value references = Value::array();
        for (std::size_t i = 0; i < neighbours.shown.size(); ++i) {
            if (const auto found = shown.find(neighbours.keys[i]); found != shown.end()) {
                references.push_back(found->second);
            } else {
                entries.push_back(neighbours.shown[i]);
                result.sources.push_back(neighbours.sources[i]);
                result.pairs.emplace_back(neighbours.keys[i], neighbours.sources[i].id);
            }
        }
        if (!entries.empty()) card["nearestLabels"] = std::move(entries);
        if (!references.empty()) card["nearestLabelIDs"] = std::move(references);
        if (neighbours.omitted > 0) card["nearestLabelsOmittedOccurrences"] = neighbours.omitted;
        result.card = std::move(card);
        return result;
    }

    void appendFieldCard(Value card, const std::string& presentedID, std::vector<FactSource> parts,
                         const SourceCardPresentationContext::NearestLabels& neighbours) {
        Rendered fresh = render({}, card, neighbours);
        if (!fitsAlone(fresh.card) || fresh.sources.size() > maximumPresentedIDs - 1) {
            throw SegmentedUnderstandingError(ErrorCase::presentationTooLarge);
        }
        Rendered current = render(unit_.shownLabels, std::move(card), neighbours);
        Rendered* chosen = &current;
        if (!unit_.cards.empty() &&
            (unitSizeWith(&current.card) > static_cast<std::size_t>(maximumBatchBytes_) ||
             unit_.presentedIDs.size() + 1 + current.sources.size() > maximumPresentedIDs)) {
            closeUnit();
            chosen = &fresh;
        }
        add(std::move(chosen->card), presentedID, std::move(parts), chosen->sources);
        for (const auto& [key, id] : chosen->pairs) unit_.shownLabels[key] = id;
    }

    void closeUnit() {
        if (unit_.cards.empty()) return;
        Value segment = header_;
        segment["cards"] = Value(unit_.cards);
        if (!batch_.segments.empty()) {
            std::vector<Value> candidate = batch_.segments;
            candidate.push_back(segment);
            if (batch_.segmentIDs.contains(segmentID_) ||
                documentSize(candidate) > static_cast<std::size_t>(maximumBatchBytes_) ||
                batch_.presentedIDs.size() + unit_.presentedIDs.size() > maximumPresentedIDs ||
                batch_.segmentIDs.size() >= maximumSegmentsPerBatch) {
                closeBatch();
            }
        }
        batch_.segments.push_back(std::move(segment));
        for (const auto& source : unit_.sources) batch_.sourceSegments[source.id] = segmentID_;
        for (const auto& id : unit_.presentedIDs) batch_.schemaSources[id] = segmentID_;
        batch_.sources.insert(batch_.sources.end(), unit_.sources.begin(), unit_.sources.end());
        batch_.presentedIDs.insert(batch_.presentedIDs.end(), unit_.presentedIDs.begin(), unit_.presentedIDs.end());
        batch_.segmentIDs.insert(segmentID_);
        for (auto& [id, expansion] : unit_.expansions) batch_.expansions[id] = std::move(expansion);
        unit_ = Unit{};
    }

    void closeBatch() {
        if (batch_.segments.empty()) return;
        GroundedUnderstandingFacts::resolve({}, batch_.sources, original_);
        PreparedExtractionBatch batch;
        batch.segmentIDs = batch_.segmentIDs;
        batch.sourceSegmentIDs = batch_.sourceSegments;
        batch.sources = std::move(batch_.sources);
        batch.presentedSourceIDs = std::move(batch_.presentedIDs);
        batch.expansions = std::move(batch_.expansions);
        batch.prompt.instructions = SegmentedUnderstandingPrompt::extractionInstructions();
        batch.prompt.input = inputData(batch_.segments);
        batch.prompt.schema = SegmentedUnderstandingPrompt::extractionSchema(
            batch_.schemaSources, std::vector<std::string>(batch_.segmentIDs.begin(), batch_.segmentIDs.end()));
        batch.prompt.promptVersion = std::string(SegmentedUnderstandingService::extractionPromptVersion);
        batch.prompt.inputFormat = std::string(SegmentedUnderstandingService::extractionInputFormat);
        batches_.push_back(std::move(batch));
        batch_ = OpenBatch{};
    }

    const SessionContext& original_;
    std::int64_t maximumBatchBytes_;
    const std::set<std::string>& knownTextDigests_;
    const SensitiveEvidenceFilteringResult& filtering_;
    SourceCardPresentationContext labels_;
    std::unordered_map<Platform::UUID, const ContextObservation*> observations_;
    std::string prefix_;

    std::string segmentID_;
    Value header_;
    std::map<std::string, std::string> handles_;
    SourceCardPresentationContext::Indices indices_;
    Unit unit_;
    OpenBatch batch_;
    std::vector<PreparedExtractionBatch> batches_;
};

} // namespace

std::vector<std::string> SegmentedUnderstandingService::literalPieces(const std::string& text,
                                                                      std::int64_t maximumBytes) {
    if (text.size() <= static_cast<std::size_t>(std::max<std::int64_t>(maximumBytes, 0))) return {text};
    std::vector<std::string> pieces;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::string piece = Platform::Text::graphemePrefixWithinBytes(rest, static_cast<std::size_t>(maximumBytes));
        if (piece.empty()) piece = Platform::Text::graphemePrefix(rest, 1);
        rest.remove_prefix(piece.size());
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

SegmentedUnderstandingPlan SegmentedUnderstandingService::prepare(const SessionContext& context,
                                                                  std::int64_t maximumBatchBytes,
                                                                  std::int64_t synthesisInputReserveBytes,
                                                                  const std::optional<CardMergingPolicy>& cardMerging,
                                                                  const std::set<std::string>& knownTextDigests) {
    if (context.observations.empty() || maximumBatchBytes < 12000 || maximumBatchBytes > 200000 ||
        synthesisInputReserveBytes < 1 || synthesisInputReserveBytes > 150000) {
        throw SegmentedUnderstandingError(ErrorCase::invalidPlan);
    }
    const auto filtering = SensitiveEvidenceFilter::apply(context);
    NormalizedSession normalized = NormalizedUnderstandingInput::build(filtering.context);
    std::vector<std::vector<MergedSourceCard>> merged;
    std::optional<CardMergingStatistics> statistics;
    if (cardMerging) {
        auto result = CardMerging::merge(normalized, *cardMerging);
        merged = std::move(result.segments);
        statistics = std::move(result.statistics);
    } else {
        for (const auto& segment : normalized.segments) {
            std::vector<MergedSourceCard> cards;
            for (const auto& card : segment.cards) cards.push_back(MergedSourceCard::single(card));
            merged.push_back(std::move(cards));
        }
    }

    Planner planner(context, filtering.context, maximumBatchBytes, knownTextDigests, filtering);
    for (std::size_t index = 0; index < normalized.segments.size(); ++index) {
        planner.presentSegment(index + 1, normalized.segments[index], merged[index]);
    }
    SegmentedUnderstandingPlan plan;
    plan.contextID = context.id;
    plan.batches = planner.finish();
    plan.normalized = std::move(normalized);
    plan.synthesisInputReserveBytes = synthesisInputReserveBytes;
    plan.cardMerging = std::move(statistics);
    plan.sensitiveEvidenceFiltering = filtering.statistics;
    plan.knownTextCards = planner.knownTextCards;
    plan.knownTextBytes = planner.knownTextBytes;
    return plan;
}

} // namespace UnderstandingEngine
