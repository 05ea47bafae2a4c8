#include "TarvoVuvoApp/Questions/LocalQuestionEvidence.hpp"

#include <algorithm>

namespace TarvoVuvoApp::LocalQuestionEvidence {

using UnderstandingEngine::HourlyMemoryCitation;
using UnderstandingEngine::LocalMemoryQuestionPacket;
using Kind = UnderstandingEngine::LocalMemoryQuestionSource::Kind;

namespace {

std::string observationKey(const HourlyMemoryCitation& citation) {
    return citation.eventID.uuidString() + "|" + (citation.snapshotRecordID ? citation.snapshotRecordID->uuidString() : "-") +
           "|" + citation.snapshotKey.value_or("-") + "|" + citation.bodyVersion.value_or("-");
}

std::string blockUnit(const std::string& key, std::int64_t index, const std::string& text) {
    return key + "|" + std::to_string(index) + "|" + text;
}

bool inRange(std::int64_t index, std::size_t count) { return index >= 0 && static_cast<std::size_t>(index) < count; }

} // namespace

Units units(const LocalMemoryQuestionPacket& packet) {
    Units result;
    for (const auto& source : packet.sources) {
        const auto& citations = source.citations;
        for (const auto& citation : citations) result.observations.insert(observationKey(citation));
        switch (source.kind) {
        case Kind::sourceBlock:
        case Kind::sourcePassage:
            if (source.segments) {
                for (const auto& segment : *source.segments) {
                    for (const auto index : segment.citationIndices) {
                        if (!inRange(index, citations.size())) continue;
                        const auto& citation = citations[static_cast<std::size_t>(index)];
                        if (citation.blockIndex)
                            result.blocks.insert(blockUnit(observationKey(citation), *citation.blockIndex, segment.text));
                    }
                }
            } else {
                for (const auto& citation : citations) {
                    if (citation.blockIndex)
                        result.blocks.insert(
                            blockUnit(observationKey(citation), *citation.blockIndex, citation.quote.value_or(source.text)));
                }
            }
            break;
        case Kind::hourlyClaim:
            if (source.hourlyEvidence) {
                for (const auto& segment : *source.hourlyEvidence) {
                    for (const auto index : segment.citationIndices) {
                        if (!inRange(index, citations.size())) continue;
                        const auto& citation = citations[static_cast<std::size_t>(index)];
                        result.blocks.insert(
                            blockUnit(observationKey(citation), citation.blockIndex.value_or(-1), segment.text));
                    }
                }
            } else {
                for (const auto& citation : citations) {
                    if (citation.blockIndex && citation.quote)
                        result.blocks.insert(blockUnit(observationKey(citation), *citation.blockIndex, *citation.quote));
                }
            }
            break;
        case Kind::humanCorrection:
            if (source.correction) {
                const auto& assertion = source.correction->assertion;
                result.corrections.insert(assertion.id.uuidString() + "|" + assertion.text);
            }
            for (const auto& citation : citations) {
                if (citation.blockIndex && citation.quote)
                    result.blocks.insert(blockUnit(observationKey(citation), *citation.blockIndex, *citation.quote));
            }
            break;
        case Kind::meetingPassage:
            if (source.meeting) {
                const auto key = "velnor|" + source.meeting->sessionID.uuidString() + "|" + source.meeting->revisionDigest +
                                 "|" + source.meeting->turnID;
                result.observations.insert(key);
                result.blocks.insert(blockUnit(key, 0, source.text));
            }
            break;
        }
    }
    return result;
}

bool expansionMotive(const LocalMemoryQuestionPacket& packet) {
    const auto& coverage = packet.coverage;
    if (coverage.candidateLimitReached || coverage.omittedSources > 0 || coverage.oversizedPayloads > 0) return true;
    return std::any_of(packet.sources.begin(), packet.sources.end(),
                       [](const auto& source) { return source.kind == Kind::hourlyClaim && !source.hourlyEvidence; });
}

bool hasNewEvidence(const LocalMemoryQuestionPacket& candidate, const LocalMemoryQuestionPacket& earlier) {
    const auto fresh = units(candidate);
    const auto old = units(earlier);
    const auto anyMissing = [](const std::set<std::string>& from, const std::set<std::string>& in) {
        return std::any_of(from.begin(), from.end(), [&](const auto& unit) { return !in.contains(unit); });
    };
    return anyMissing(fresh.blocks, old.blocks) || anyMissing(fresh.observations, old.observations) ||
           anyMissing(fresh.corrections, old.corrections);
}

} // namespace TarvoVuvoApp::LocalQuestionEvidence
