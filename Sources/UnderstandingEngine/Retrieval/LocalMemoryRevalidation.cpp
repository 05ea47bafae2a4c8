// Packet revalidation: a stored packet is current only while every source it holds is exactly
// what preparation would build from today's evidence. Every cited event is re-read (once per
// call, at most 64 MiB in all), the checks of enumeration are re-run, passages, hourly evidence
// and report digests are recomputed, and composite values are compared on their canonical bytes.

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Error.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCanonicalJSON.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryEvidence.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryPassages.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryQuestionPacket.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrieval.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalIndex.hpp"

namespace UnderstandingEngine::LocalMemoryRetrieval {

namespace {

using Error = LocalMemoryRetrievalError;
using Kind = LocalMemoryQuestionSource::Kind;

constexpr std::int64_t decodedBudget = 67'108'864;
constexpr std::size_t maximumSources = 64;

[[noreturn]] void fail(Error::Case kind) { throw Error(kind); }

void require(bool condition, Error::Case kind) {
    if (!condition) fail(kind);
}

bool sameEntry(const LocalVazozerEntry& a, const LocalVazozerEntry& b) {
    return a.timestamp == b.timestamp && a.status == b.status && a.snapshotTimestamp == b.snapshotTimestamp &&
           a.snapshotRecordID == b.snapshotRecordID && a.snapshotKey == b.snapshotKey && a.bodyVersion == b.bodyVersion &&
           a.app == b.app && a.domain == b.domain && a.title == b.title;
}

std::string windowBytes(const std::optional<VazozerCore::VazozerSource>& source) {
    return source ? encode(*source) : std::string("null");
}

std::optional<HourlyMemoryClaimKind> claimKind(std::string_view nature) {
    for (const auto kind : {HourlyMemoryClaimKind::reading, HourlyMemoryClaimKind::editing,
                            HourlyMemoryClaimKind::unobserved, HourlyMemoryClaimKind::humanAssertion}) {
        if (encode(kind) == "\"" + std::string(nature) + "\"") return kind;
    }
    return std::nullopt;
}

class Revalidation {
public:
    Revalidation(const LocalMemoryQuestionPacket& packet, LocalMemoryRetrievalIndex& index,
                 const std::vector<HourlyMemoryRecord>& hourlyRecords,
                 const std::vector<LocalMemoryCorrection>& corrections, std::int64_t maximumPayloadBytes)
        : packet_(packet), index_(index), hourlyRecords_(hourlyRecords), corrections_(corrections),
          maximumPayloadBytes_(maximumPayloadBytes) {
        for (const auto& correction : corrections_) correctionBytes_.insert(encode(correction));
    }

    const LocalVazozerDetail* detail(const Platform::UUID& id) {
        if (const auto found = details_.find(id); found != details_.end()) return &found->second;
        const auto budget = decodedBudget - decoded_;
        if (budget < 1) fail(Error::Case::payloadLimit);
        auto loaded = index_.retrievalDetail(id, std::min(budget, maximumPayloadBytes_));
        if (!loaded) return nullptr;
        decoded_ += loaded->bytes;
        return &details_.emplace(id, std::move(loaded->detail)).first->second;
    }

    void check(const LocalMemoryQuestionSource& source) {
        shape(source);
        if (source.kind == Kind::humanCorrection) correctionFirstLook(source);
        const auto claim = hourlyFields(source);
        citations(source, claim);
        segments(source);
        evidence(source, claim);
        correctionsNow(source);
    }

private:
    bool inPeriod(Platform::Date timestamp) const {
        return packet_.intervalStart <= timestamp && timestamp < packet_.intervalEnd;
    }

    void shape(const LocalMemoryQuestionSource& source) {
        require(source.kind != Kind::meetingPassage && !source.meeting && !source.citations.empty(), Error::Case::staleSource);
        std::unordered_set<Platform::UUID> visits;
        for (const auto& visit : source.visits) require(visits.insert(visit.entry.id).second, Error::Case::staleSource);
        std::unordered_set<Platform::UUID> cited;
        for (const auto& citation : source.citations) cited.insert(citation.eventID);
        require(visits == cited, Error::Case::staleSource);
    }

    bool isStoredNow(const LocalMemoryCorrection& correction) const {
        return correctionBytes_.count(encode(correction)) != 0;
    }

    void correctionFirstLook(const LocalMemoryQuestionSource& source) {
        const auto& correction = source.correction;
        require(correction && source.nature == "explicitHumanAssertion" && source.text == correction->assertion.text &&
                    encode(source.citations) == encode(correction->targets),
                Error::Case::staleCorrection);
        if (!corrections_.empty()) require(isStoredNow(*correction), Error::Case::staleCorrection);
        require(std::any_of(source.visits.begin(), source.visits.end(),
                            [&](const auto& visit) { return inPeriod(visit.entry.timestamp); }),
                Error::Case::staleCorrection);
    }

    std::optional<VerifiedHourlyClaim> hourlyFields(const LocalMemoryQuestionSource& source) {
        if (source.kind != Kind::hourlyClaim) {
            require(!source.hourlyVersionID && !source.hourlyReportDigest && !source.hourlyEvidence,
                    Error::Case::staleHourlyRecord);
            return std::nullopt;
        }
        constexpr auto stale = Error::Case::staleHourlyRecord;
        require(source.hourlyVersionID.has_value(), stale);
        const auto record = std::find_if(hourlyRecords_.begin(), hourlyRecords_.end(), [&](const auto& candidate) {
            return candidate.versionID == *source.hourlyVersionID && candidate.reportDigest == source.hourlyReportDigest;
        });
        require(record != hourlyRecords_.end(), stale);
        const auto report = currentReport(*record);
        require(report && report->intervalStart < packet_.intervalEnd && report->intervalEnd > packet_.intervalStart,
                stale);
        require(!source.correction && !source.segments, stale);
        const auto kind = claimKind(source.nature);
        require(kind && *kind != HourlyMemoryClaimKind::humanAssertion, stale);

        std::set<std::string> sourceCitations;
        for (const auto& citation : source.citations) sourceCitations.insert(encode(citation));
        std::set<std::string> claimCitations;
        bool found = false;
        const auto consider = [&](const HourlyMemoryClaim& claim) {
            if (claim.kind != *kind || claim.text != source.text) return;
            for (const auto& citation : claim.citations) {
                if (sourceCitations.count(encode(citation)) == 0) return;
            }
            found = true;
            for (const auto& citation : claim.citations) claimCitations.insert(encode(citation));
        };
        for (const auto& claim : report->chronicle) consider(claim);
        for (const auto& update : report->entityUpdates) {
            for (const auto& claim : update.claims) consider(claim);
        }
        require(found && claimCitations == sourceCitations, stale);
        return VerifiedHourlyClaim{.schemaVersion = report->schemaVersion, .kind = *kind};
    }

    void citations(const LocalMemoryQuestionSource& source, const std::optional<VerifiedHourlyClaim>& claim) {
        constexpr auto stale = Error::Case::staleSource;
        for (const auto& citation : source.citations) {
            const auto* found = detail(citation.eventID);
            require(found != nullptr, stale);
            if (source.kind != Kind::humanCorrection) require(inPeriod(found->entry.timestamp), stale);
            const auto visit = std::find_if(source.visits.begin(), source.visits.end(),
                                            [&](const auto& candidate) { return candidate.entry.id == citation.eventID; });
            require(visit != source.visits.end() && sameEntry(visit->entry, found->entry), stale);
            const std::optional<VazozerCore::VazozerSource> window =
                found->content ? std::optional(found->content->source) : std::nullopt;
            require(windowBytes(visit->source) == windowBytes(window), stale);
            require(matches(citation, *found, claim), stale);
            if (source.kind == Kind::sourceBlock) {
                require(citation.blockIndex && found->content && *citation.blockIndex >= 0 &&
                            static_cast<std::size_t>(*citation.blockIndex) < found->content->blocks.size(),
                        stale);
                const auto& block = found->content->blocks[static_cast<std::size_t>(*citation.blockIndex)];
                require(block.text == source.text && toString(block.kind) == source.nature, stale);
            }
        }
    }

    void segments(const LocalMemoryQuestionSource& source) {
        constexpr auto stale = Error::Case::staleSource;
        if (source.kind == Kind::hourlyClaim || source.kind == Kind::humanCorrection) require(!source.segments, stale);
        if (source.kind == Kind::sourcePassage) require(source.segments.has_value(), stale);
        if (!source.segments) return;
        const auto& list = *source.segments;
        require(!list.empty(), stale);
        std::string text;
        std::vector<std::int64_t> all;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) text += '\n';
            text += list[i].text;
            require(!list[i].citationIndices.empty(), stale);
            all.insert(all.end(), list[i].citationIndices.begin(), list[i].citationIndices.end());
        }
        require(text == source.text, stale);
        std::sort(all.begin(), all.end());
        require(all.size() == source.citations.size(), stale);
        for (std::size_t i = 0; i < all.size(); ++i) require(all[i] == static_cast<std::int64_t>(i), stale);

        if (source.kind == Kind::sourcePassage) {
            for (const auto& visit : source.visits) samePassages(source, visit);
        }
        for (const auto& segment : list) {
            for (const auto index : segment.citationIndices) {
                const auto& citation = source.citations[static_cast<std::size_t>(index)];
                require(citation.blockIndex.has_value(), stale);
                const auto* found = detail(citation.eventID);
                require(found && found->content && *citation.blockIndex >= 0 &&
                            static_cast<std::size_t>(*citation.blockIndex) < found->content->blocks.size(),
                        stale);
                const auto& block = found->content->blocks[static_cast<std::size_t>(*citation.blockIndex)];
                require(segment.text == block.text && segment.kind == block.kind && segment.role == block.role &&
                            segment.attribute == block.attribute && segment.visibility == block.visibility &&
                            segment.isFocused == block.isFocused,
                        stale);
            }
        }
    }

    // Each passage the source stood for must still be cut the same way from today's content.
    void samePassages(const LocalMemoryQuestionSource& source, const LocalMemoryVisit& visit) {
        constexpr auto stale = Error::Case::staleSource;
        const auto* found = detail(visit.entry.id);
        require(found && found->content, stale);
        auto cached = passages_.find(visit.entry.id);
        if (cached == passages_.end()) {
            cached = passages_.emplace(visit.entry.id, LocalMemoryPassages::prepare(*found->content)).first;
        }
        std::vector<std::vector<std::int64_t>> columns;
        for (const auto& segment : *source.segments) {
            std::vector<std::int64_t> column;
            for (const auto index : segment.citationIndices) {
                const auto& citation = source.citations[static_cast<std::size_t>(index)];
                if (citation.eventID == visit.entry.id && citation.blockIndex) column.push_back(*citation.blockIndex);
            }
            columns.push_back(std::move(column));
        }
        if (columns.front().empty()) return;
        const auto length = columns.front().size();
        for (const auto& column : columns) require(column.size() == length, stale);
        for (std::size_t p = 0; p < length; ++p) {
            std::vector<std::int64_t> indices;
            for (const auto& column : columns) indices.push_back(column[p]);
            const bool exists = std::any_of(cached->second.begin(), cached->second.end(), [&](const auto& passage) {
                return passage.nature == source.nature && passage.indices == indices;
            });
            require(exists, stale);
        }
    }

    void evidence(const LocalMemoryQuestionSource& source, const std::optional<VerifiedHourlyClaim>& claim) {
        if (source.kind == Kind::hourlyClaim && claim && claim->schemaVersion >= 2) {
            const auto rebuilt = hourlyEvidence(source.citations, [this](const Platform::UUID& id) { return detail(id); });
            require(rebuilt && source.hourlyEvidence && encode(*rebuilt) == encode(*source.hourlyEvidence),
                    Error::Case::staleSource);
            return;
        }
        require(!source.hourlyEvidence, Error::Case::staleSource);
    }

    void correctionsNow(const LocalMemoryQuestionSource& source) {
        constexpr auto stale = Error::Case::staleCorrection;
        if (source.correction) {
            require(source.kind == Kind::humanCorrection && source.text == source.correction->assertion.text &&
                        encode(source.citations) == encode(source.correction->targets) && isStoredNow(*source.correction),
                    stale);
            return;
        }
        require(source.kind != Kind::humanCorrection, stale);
        for (const auto& correction : corrections_) {
            for (const auto& target : correction.targets) {
                const bool names = std::any_of(source.citations.begin(), source.citations.end(), [&](const auto& citation) {
                    return citation.eventID == target.eventID ||
                           (citation.snapshotRecordID && target.snapshotRecordID &&
                            *citation.snapshotRecordID == *target.snapshotRecordID);
                });
                require(!names, stale);
            }
        }
    }

    const LocalMemoryQuestionPacket& packet_;
    LocalMemoryRetrievalIndex& index_;
    const std::vector<HourlyMemoryRecord>& hourlyRecords_;
    const std::vector<LocalMemoryCorrection>& corrections_;
    std::int64_t maximumPayloadBytes_;
    std::unordered_set<std::string> correctionBytes_;
    std::unordered_map<Platform::UUID, LocalVazozerDetail> details_;
    std::unordered_map<Platform::UUID, std::vector<LocalMemoryPassages::Passage>> passages_;
    std::int64_t decoded_ = 0;
};

} // namespace

void revalidate(const LocalMemoryQuestionPacket& packet, LocalMemoryRetrievalIndex& index,
                const std::vector<HourlyMemoryRecord>& hourlyRecords,
                const std::vector<LocalMemoryCorrection>& corrections, std::int64_t maximumPayloadBytes,
                std::stop_token stop) {
    require(packet.version == version && packet.sources.size() <= maximumSources &&
                packet.intervalStart < packet.intervalEnd && packet.intervalEnd <= packet.asOf,
            Error::Case::staleSource);
    std::unordered_set<std::string> aliases;
    for (const auto& source : packet.sources) require(aliases.insert(source.alias).second, Error::Case::staleSource);

    Revalidation revalidation(packet, index, hourlyRecords, corrections, maximumPayloadBytes);
    for (const auto& source : packet.sources) {
        Platform::throwIfCancelled(stop);
        revalidation.check(source);
    }
}

void revalidate(const LocalMemoryQuestionPacket& packet, LocalVazozerIndex& index,
                const std::vector<HourlyMemoryRecord>& hourlyRecords,
                const std::vector<LocalMemoryCorrection>& corrections, std::int64_t maximumPayloadBytes,
                std::stop_token stop) {
    LocalVazozerRetrievalIndex reads(index);
    revalidate(packet, reads, hourlyRecords, corrections, maximumPayloadBytes, std::move(stop));
}

} // namespace UnderstandingEngine::LocalMemoryRetrieval
