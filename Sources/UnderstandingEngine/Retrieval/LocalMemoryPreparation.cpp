// Packet preparation: checks every bound first, resolves the period and terms, reads the candidate
// entries, verifies required citations, then enumerates every usable source twice (statistics,
// then scoring) and selects. Each event detail is read at most once per call: `details` keeps
// successes and `unavailable` remembers failures, so both passes see the same sources in the same
// order and the drop counters move only in the first.

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Calendar.hpp"
#include "Platform/Error.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCandidateRanking.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCanonicalJSON.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryEvidence.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryPassages.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrieval.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalIndex.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemorySourceSelection.hpp"

namespace UnderstandingEngine::LocalMemoryRetrieval {

namespace {

using Error = LocalMemoryRetrievalError;
using Kind = LocalMemoryQuestionSource::Kind;
using Body = std::function<void(const LocalMemoryQuestionSource&)>;

constexpr std::size_t maximumHourlyRecords = 744;
constexpr std::size_t maximumCorrections = 128;
constexpr std::size_t maximumRequiredCitations = 128;
constexpr std::size_t maximumQuestionBytes = 4'096;
constexpr std::size_t maximumTerms = 32;
constexpr std::size_t maximumTermBytes = 128;

[[noreturn]] void fail(Error::Case kind) { throw Error(kind); }

std::int64_t bytes(const std::string& text) { return static_cast<std::int64_t>(text.size()); }

std::string joined(const std::vector<LocalMemoryPassageSegment>& segments) {
    std::string text;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) text += '\n';
        text += segments[i].text;
    }
    return text;
}

LocalMemoryVisit visitOf(const LocalVazozerDetail& detail) {
    return {.entry = detail.entry,
            .source = detail.content ? std::optional(detail.content->source) : std::nullopt};
}

HourlyMemoryCitation blockCitation(const LocalVazozerDetail& detail, std::int64_t index) {
    return {.eventID = detail.entry.id,
            .snapshotRecordID = detail.entry.snapshotRecordID,
            .snapshotKey = detail.entry.snapshotKey,
            .bodyVersion = detail.entry.bodyVersion,
            .blockIndex = index,
            .quote = detail.content->blocks[static_cast<std::size_t>(index)].text};
}

LocalMemoryPassageSegment blockSegment(const LocalVazozerBlock& block, std::int64_t citation) {
    return {.text = block.text, .kind = block.kind, .role = block.role, .attribute = block.attribute,
            .visibility = block.visibility, .isFocused = block.isFocused, .citationIndices = {citation}};
}

class Preparation {
public:
    Preparation(LocalMemoryRetrievalIndex& index, const LocalMemoryRetrievalLimits& limits, Interval period,
                const std::vector<HourlyMemoryRecord>& hourlyRecords,
                const std::vector<LocalMemoryCorrection>& corrections, std::stop_token stop)
        : index_(index), limits_(limits), period_(period), hourlyRecords_(hourlyRecords), corrections_(corrections),
          stop_(std::move(stop)) {
        for (const auto& correction : corrections_) {
            for (const auto& target : correction.targets) {
                correctionTargetEventIDs_.insert(target.eventID);
                if (target.snapshotRecordID) correctionTargetSnapshotRecordIDs_.insert(*target.snapshotRecordID);
            }
        }
    }

    LocalMemorySelectionCoverage coverage;
    std::vector<LocalVazozerEntry> entries;
    bool scoped = false;
    std::unordered_set<Platform::UUID> requiredWholeEvents;
    std::map<Platform::UUID, std::set<std::int64_t>> requiredBlocks;

    const LocalVazozerDetail* detail(const Platform::UUID& id) {
        if (const auto found = details_.find(id); found != details_.end()) return &found->second;
        if (unavailable_.count(id) != 0) return nullptr;
        const auto budget = limits_.maximumDecodedBytes - coverage.decodedPayloadBytes;
        if (budget < 1) {
            unavailable_.insert(id);
            coverage.oversizedPayloads += 1;
            return nullptr;
        }
        std::optional<LocalVazozerIndex::RetrievalDetail> loaded;
        try {
            loaded = index_.retrievalDetail(id, std::min(limits_.maximumPayloadBytes, budget));
        } catch (const LocalMemoryRetrievalError& error) {
            if (error.kind() != Error::Case::payloadLimit) throw;
            unavailable_.insert(id);
            coverage.oversizedPayloads += 1;
            return nullptr;
        }
        if (!loaded) {
            unavailable_.insert(id);
            return nullptr;
        }
        coverage.decodedPayloadBytes += loaded->bytes;
        return &details_.emplace(id, std::move(loaded->detail)).first->second;
    }

    bool isCorrected(const Platform::UUID& eventID, const std::optional<Platform::UUID>& snapshotRecordID) const {
        return correctionTargetEventIDs_.count(eventID) != 0 ||
               (snapshotRecordID && correctionTargetSnapshotRecordIDs_.count(*snapshotRecordID) != 0);
    }

    void enumerate(bool diagnose, const Body& body) {
        const auto count = [&](std::int64_t& counter) {
            if (diagnose) counter += 1;
        };
        if (!scoped) corrections(count, body);
        capturedEntries(count, body);
        if (!scoped) hourlyClaims(count, body);
    }

private:
    bool inPeriod(Platform::Date timestamp) const { return period_.start <= timestamp && timestamp < period_.end; }

    template <class Count>
    void corrections(const Count& count, const Body& body) {
        for (const auto& correction : corrections_) {
            std::vector<LocalMemoryVisit> visits;
            bool stale = correction.targets.empty();
            for (const auto& target : correction.targets) {
                if (stale) break;
                const auto* found = detail(target.eventID);
                if (!found || !matches(target, *found, std::nullopt)) {
                    stale = true;
                    break;
                }
                const bool known = std::any_of(visits.begin(), visits.end(),
                                               [&](const auto& visit) { return visit.entry.id == found->entry.id; });
                if (!known) visits.push_back(visitOf(*found));
            }
            if (!stale) {
                stale = std::none_of(visits.begin(), visits.end(),
                                     [&](const auto& visit) { return inPeriod(visit.entry.timestamp); }) ||
                        correction.assertion.text.empty();
            }
            if (stale) {
                count(coverage.staleSources);
                continue;
            }
            if (bytes(correction.assertion.text) > limits_.maximumPacketBytes) {
                count(coverage.omittedSources);
                continue;
            }
            body({.alias = "", .kind = Kind::humanCorrection, .nature = "explicitHumanAssertion",
                  .text = correction.assertion.text, .visits = std::move(visits), .citations = correction.targets,
                  .correction = correction});
        }
    }

    template <class Count>
    void capturedEntries(const Count& count, const Body& body) {
        for (const auto& entry : entries) {
            Platform::throwIfCancelled(stop_);
            if (isCorrected(entry.id, entry.snapshotRecordID)) continue;
            const auto* found = detail(entry.id);
            if (!found || !inPeriod(found->entry.timestamp) || !found->content) continue;
            const auto& blocks = found->content->blocks;
            if (scoped && requiredWholeEvents.count(entry.id) == 0) {
                if (const auto required = requiredBlocks.find(entry.id); required != requiredBlocks.end()) {
                    for (const auto index : required->second) {
                        LocalMemoryQuestionSource source{.alias = "", .kind = Kind::sourceBlock,
                                                         .nature = std::string(toString(blocks[static_cast<std::size_t>(index)].kind)),
                                                         .text = blocks[static_cast<std::size_t>(index)].text,
                                                         .visits = {visitOf(*found)},
                                                         .citations = {blockCitation(*found, index)}};
                        source.segments = std::vector{blockSegment(blocks[static_cast<std::size_t>(index)], 0)};
                        body(source);
                    }
                }
                continue;
            }
            auto cached = passages_.find(entry.id);
            if (cached == passages_.end()) {
                cached = passages_.emplace(entry.id, LocalMemoryPassages::prepare(*found->content)).first;
            }
            for (const auto& passage : cached->second) {
                std::vector<HourlyMemoryCitation> citations;
                std::vector<LocalMemoryPassageSegment> segments;
                for (const auto index : passage.indices) {
                    segments.push_back(blockSegment(blocks[static_cast<std::size_t>(index)],
                                                    static_cast<std::int64_t>(citations.size())));
                    citations.push_back(blockCitation(*found, index));
                }
                auto text = joined(segments);
                if (bytes(text) > limits_.maximumArchiveBytes) {
                    count(coverage.omittedSources);
                    continue;
                }
                const bool single = passage.indices.size() == 1;
                LocalMemoryQuestionSource source{
                    .alias = "",
                    .kind = single ? Kind::sourceBlock : Kind::sourcePassage,
                    .nature = single ? std::string(toString(blocks[static_cast<std::size_t>(passage.indices[0])].kind))
                                     : passage.nature,
                    .text = std::move(text),
                    .visits = {visitOf(*found)},
                    .citations = std::move(citations)};
                source.segments = std::move(segments);
                body(source);
            }
        }
    }

    template <class Count>
    void hourlyClaims(const Count& count, const Body& body) {
        for (const auto& record : hourlyRecords_) {
            const auto report = currentReport(record);
            if (!report || !(report->intervalStart < period_.end && report->intervalEnd > period_.start)) {
                count(coverage.skippedHourlyRecords);
                continue;
            }
            std::vector<const HourlyMemoryClaim*> claims;
            for (const auto& claim : report->chronicle) claims.push_back(&claim);
            for (const auto& update : report->entityUpdates) {
                for (const auto& claim : update.claims) claims.push_back(&claim);
            }
            for (const auto* claim : claims) {
                if (claim->kind == HourlyMemoryClaimKind::humanAssertion) continue;
                const auto visits = claimVisits(*claim, report->schemaVersion);
                if (!visits) {
                    count(coverage.staleSources);
                    continue;
                }
                std::optional<std::vector<LocalMemoryPassageSegment>> evidence;
                if (report->schemaVersion >= 2) {
                    evidence = hourlyEvidence(claim->citations, [this](const Platform::UUID& id) { return detail(id); });
                    if (!evidence) {
                        count(coverage.omittedSources);
                        continue;
                    }
                }
                if (bytes(claim->text) > limits_.maximumPacketBytes) {
                    count(coverage.omittedSources);
                    continue;
                }
                LocalMemoryQuestionSource source{.alias = "", .kind = Kind::hourlyClaim,
                                                 .nature = std::string(toString(claim->kind)), .text = claim->text,
                                                 .visits = *visits, .citations = claim->citations,
                                                 .hourlyVersionID = record.versionID,
                                                 .hourlyReportDigest = record.reportDigest};
                source.hourlyEvidence = std::move(evidence);
                body(source);
            }
        }
    }

    // The visits of a claim whose every citation still matches an event of the period; absent when stale.
    std::optional<std::vector<LocalMemoryVisit>> claimVisits(const HourlyMemoryClaim& claim, std::int64_t schemaVersion) {
        if (claim.citations.empty()) return std::nullopt;
        for (const auto& citation : claim.citations) {
            if (isCorrected(citation.eventID, citation.snapshotRecordID)) return std::nullopt;
        }
        std::vector<LocalMemoryVisit> visits;
        const VerifiedHourlyClaim context{.schemaVersion = schemaVersion, .kind = claim.kind};
        for (const auto& citation : claim.citations) {
            const auto* found = detail(citation.eventID);
            if (!found || !inPeriod(found->entry.timestamp) || !matches(citation, *found, context)) return std::nullopt;
            const bool known = std::any_of(visits.begin(), visits.end(),
                                           [&](const auto& visit) { return visit.entry.id == found->entry.id; });
            if (!known) visits.push_back(visitOf(*found));
        }
        return visits;
    }

    LocalMemoryRetrievalIndex& index_;
    const LocalMemoryRetrievalLimits& limits_;
    Interval period_;
    const std::vector<HourlyMemoryRecord>& hourlyRecords_;
    const std::vector<LocalMemoryCorrection>& corrections_;
    std::stop_token stop_;
    std::unordered_map<Platform::UUID, LocalVazozerDetail> details_;
    std::unordered_set<Platform::UUID> unavailable_;
    std::unordered_map<Platform::UUID, std::vector<LocalMemoryPassages::Passage>> passages_;
    std::unordered_set<Platform::UUID> correctionTargetEventIDs_;
    std::unordered_set<Platform::UUID> correctionTargetSnapshotRecordIDs_;
};

} // namespace

LocalMemoryQuestionPacket prepare(std::string_view question, LocalMemoryRetrievalIndex& index, Platform::Date asOf,
                                  std::string_view timeZoneIdentifier, const std::optional<Interval>& interval,
                                  const std::vector<HourlyMemoryRecord>& hourlyRecords,
                                  const std::vector<LocalMemoryCorrection>& corrections,
                                  const LocalMemoryRetrievalLimits& limits,
                                  const std::vector<HourlyMemoryCitation>& requiredCitations, std::stop_token stop) {
    // 1. Bounds, before any work.
    Platform::throwIfCancelled(stop);
    if (!limits.isAccepted() || hourlyRecords.size() > maximumHourlyRecords || corrections.size() > maximumCorrections) {
        fail(Error::Case::invalidLimits);
    }
    for (const auto& correction : corrections) {
        if (correction.targets.empty() || correction.targets.size() > LocalMemoryCorrection::maximumTargets ||
            correction.assertion.text.size() > LocalMemoryCorrection::maximumTextBytes) {
            fail(Error::Case::invalidLimits);
        }
    }

    // 2. Question and terms.
    const auto working = Platform::Text::trimmed(question);
    const auto queryTerms = terms(working);
    if (working.empty() || working.size() > maximumQuestionBytes || queryTerms.size() > maximumTerms) {
        fail(Error::Case::invalidQuestion);
    }
    for (const auto& term : queryTerms) {
        if (term.size() > maximumTermBytes) fail(Error::Case::invalidQuestion);
    }

    // 3. Period.
    if (!Platform::Calendar::isKnownTimeZone(timeZoneIdentifier)) fail(Error::Case::invalidInterval);
    const auto period = interval ? *interval : LocalMemoryRetrieval::interval(working, asOf, timeZoneIdentifier);
    if (!std::isfinite(period.start.secondsSince1970) || !std::isfinite(period.end.secondsSince1970) ||
        !(period.start < period.end) || !(period.end <= asOf)) {
        fail(Error::Case::invalidInterval);
    }

    // 4. Required events, in canonical text order.
    std::vector<Platform::UUID> ids;
    {
        std::map<std::string, Platform::UUID> sorted;
        for (const auto& citation : requiredCitations) sorted.emplace(citation.eventID.uuidString(), citation.eventID);
        for (const auto& [text, id] : sorted) ids.push_back(id);
    }
    if (requiredCitations.size() > maximumRequiredCitations || static_cast<std::int64_t>(ids.size()) > limits.maximumEntries) {
        fail(Error::Case::invalidLimits);
    }

    Preparation state(index, limits, period, hourlyRecords, corrections, stop);
    state.scoped = !requiredCitations.empty();

    // 5. Entries.
    std::vector<LocalVazozerEntry> entries;
    if (state.scoped) {
        try {
            entries = index.retrievalEntries(ids, stop);
        } catch (const Platform::CancellationError&) {
            throw;
        } catch (const std::exception&) {
            if (stop.stop_requested()) throw Platform::CancellationError();
            fail(Error::Case::staleSource);
        }
    } else {
        entries = index.retrievalEntries(queryTerms, period.start, period.end, limits.maximumEntries + 1, stop);
    }
    state.coverage.candidateLimitReached = static_cast<std::int64_t>(entries.size()) > limits.maximumEntries;
    if (state.coverage.candidateLimitReached) entries.resize(static_cast<std::size_t>(limits.maximumEntries));
    state.coverage.candidateVisits = static_cast<std::int64_t>(entries.size());
    state.entries = std::move(entries);

    // 6. Required citations.
    for (const auto& citation : requiredCitations) {
        Platform::throwIfCancelled(stop);
        const auto* found = state.detail(citation.eventID);
        if (!found || !found->content) fail(Error::Case::staleSource);
        const auto status = found->entry.status;
        if (status == VazozerCore::VazozerStatus::excluded || status == VazozerCore::VazozerStatus::unavailable ||
            status == VazozerCore::VazozerStatus::error) {
            fail(Error::Case::staleSource);
        }
        auto verified = citation;
        if (citation.blockIndex) {
            const auto index = *citation.blockIndex;
            if (index < 0 || static_cast<std::size_t>(index) >= found->content->blocks.size()) fail(Error::Case::staleSource);
            if (!verified.quote) verified.quote = found->content->blocks[static_cast<std::size_t>(index)].text;
            state.requiredBlocks[citation.eventID].insert(index);
        } else {
            state.requiredWholeEvents.insert(citation.eventID);
        }
        if (!matches(verified, *found, std::nullopt)) fail(Error::Case::staleSource);
    }

    // 7. A scoped question may not rest on corrected evidence.
    if (state.scoped) {
        for (const auto& entry : state.entries) {
            if (state.isCorrected(entry.id, entry.snapshotRecordID)) fail(Error::Case::staleCorrection);
        }
    }

    // 8–10. Ranking over two passes, then selection.
    LocalMemoryCandidateRanking ranking(queryTerms, limits, state.scoped);
    state.enumerate(true, [&](const LocalMemoryQuestionSource& source) { ranking.observe(source); });
    ranking.finishObservation(state.coverage);
    state.enumerate(false, [&](const LocalMemoryQuestionSource& source) { ranking.offer(source, state.coverage); });

    const LocalMemoryQuestionPacket base{.version = std::string(version),
                                         .question = working,
                                         .asOf = asOf,
                                         .timeZoneIdentifier = std::string(timeZoneIdentifier),
                                         .intervalStart = period.start,
                                         .intervalEnd = period.end,
                                         .queryTerms = queryTerms,
                                         .sources = {},
                                         .coverage = state.coverage};
    auto packet = selectLocalMemorySources(base, ranking, limits);

    // 11. The finished packet within both byte limits.
    if (static_cast<std::int64_t>(packet.encoded().size()) > limits.maximumArchiveBytes ||
        packet.modelInputBytes() > limits.maximumPacketBytes) {
        fail(Error::Case::packetLimit);
    }
    return packet;
}

LocalMemoryQuestionPacket prepare(std::string_view question, LocalVazozerIndex& index, Platform::Date asOf,
                                  std::string_view timeZoneIdentifier, const std::optional<Interval>& interval,
                                  const std::vector<HourlyMemoryRecord>& hourlyRecords,
                                  const std::vector<LocalMemoryCorrection>& corrections,
                                  const LocalMemoryRetrievalLimits& limits,
                                  const std::vector<HourlyMemoryCitation>& requiredCitations, std::stop_token stop) {
    LocalVazozerRetrievalIndex reads(index);
    return prepare(question, reads, asOf, timeZoneIdentifier, interval, hourlyRecords, corrections, limits,
                   requiredCitations, std::move(stop));
}

} // namespace UnderstandingEngine::LocalMemoryRetrieval
