#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/LocalMemoryCorrection.hpp"
#include "UnderstandingEngine/LocalVazozerEntry.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryPassageSegment.hpp"
#include "UnderstandingEngine/Retrieval/VelnorMeetingSource.hpp"
#include "VazozerCore/VazozerSource.hpp"

namespace UnderstandingEngine {

// The records of a question packet: plain values, built whole. Decoding checks only keys and JSON
// types; a packet read back is trusted only after revalidation.

// One capture index entry a source was seen in, with its window when known.
struct LocalMemoryVisit {
    LocalVazozerEntry entry;
    std::optional<VazozerCore::VazozerSource> source;

    bool operator==(const LocalMemoryVisit&) const = default;
};

// How the sources of a packet were found and chosen.
struct LocalMemorySelectionCoverage {
    std::int64_t candidateVisits = 0;
    bool candidateLimitReached = false;
    std::int64_t decodedPayloadBytes = 0;
    std::int64_t oversizedPayloads = 0;
    std::int64_t consideredSources = 0;
    std::int64_t omittedSources = 0;
    std::int64_t staleSources = 0;
    std::int64_t skippedHourlyRecords = 0;
    std::int64_t selectedSources = 0;
    std::int64_t selectedVisits = 0;

    bool operator==(const LocalMemorySelectionCoverage&) const = default;
};

struct LocalMemoryQuestionSource {
    enum class Kind { sourceBlock, sourcePassage, hourlyClaim, humanCorrection, meetingPassage };

    std::string alias; // empty while the source is a candidate
    Kind kind = Kind::sourceBlock;
    std::string nature;
    std::string text;
    std::vector<LocalMemoryVisit> visits;
    std::vector<HourlyMemoryCitation> citations;
    std::optional<std::string> hourlyVersionID;
    std::optional<std::string> hourlyReportDigest;
    std::optional<LocalMemoryCorrection> correction;
    std::optional<std::vector<LocalMemoryPassageSegment>> segments; // absent: the text is one segment
    std::optional<std::vector<LocalMemoryPassageSegment>> hourlyEvidence;
    std::optional<VelnorMeetingSource> meeting;

    LocalMemoryQuestionSource withAlias(std::string newAlias) const;
    bool operator==(const LocalMemoryQuestionSource&) const = default;
};

std::string_view toString(LocalMemoryQuestionSource::Kind kind);
std::optional<LocalMemoryQuestionSource::Kind> parseLocalMemoryQuestionSourceKind(std::string_view text);

struct LocalMemoryQuestionPacket {
    std::string version;
    std::string question;
    Platform::Date asOf;
    std::string timeZoneIdentifier;
    Platform::Date intervalStart;
    Platform::Date intervalEnd;
    std::vector<std::string> queryTerms;
    std::vector<LocalMemoryQuestionSource> sources;
    LocalMemorySelectionCoverage coverage;

    // The canonical JSON of the packet.
    std::string encoded() const;
    // The byte length of the packet's compact model input, the form the answer service embeds.
    std::int64_t modelInputBytes() const;
    // The same packet with other sources and coverage; nothing is checked.
    LocalMemoryQuestionPacket replacingSources(std::vector<LocalMemoryQuestionSource> newSources,
                                               LocalMemorySelectionCoverage newCoverage) const;

    bool operator==(const LocalMemoryQuestionPacket&) const = default;
};

// The bounds of one packet preparation. Preparation refuses a value with a field out of its
// accepted range; nothing is clamped.
struct LocalMemoryRetrievalLimits {
    std::int64_t maximumEntries = 64;
    std::int64_t maximumPayloadBytes = 8'388'608;
    std::int64_t maximumDecodedBytes = 33'554'432;
    std::int64_t maximumSources = 12;
    std::int64_t maximumCandidateSources = 512;
    std::int64_t maximumPacketBytes = 49'152;
    std::int64_t maximumArchiveBytes = 4'194'304;

    // Every field within its accepted range, both ends included.
    bool isAccepted() const noexcept;
    // The first search level of a question: few, small sources.
    static LocalMemoryRetrievalLimits compact();

    bool operator==(const LocalMemoryRetrievalLimits&) const = default;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::LocalMemoryVisit> {
    static Value encode(const UnderstandingEngine::LocalMemoryVisit& value, const Encoder& encoder);
    static UnderstandingEngine::LocalMemoryVisit decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::LocalMemorySelectionCoverage> {
    static Value encode(const UnderstandingEngine::LocalMemorySelectionCoverage& value, const Encoder& encoder);
    static UnderstandingEngine::LocalMemorySelectionCoverage decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::LocalMemoryQuestionSource::Kind> {
    static Value encode(const UnderstandingEngine::LocalMemoryQuestionSource::Kind& value, const Encoder& encoder);
    static UnderstandingEngine::LocalMemoryQuestionSource::Kind decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::LocalMemoryQuestionSource> {
    static Value encode(const UnderstandingEngine::LocalMemoryQuestionSource& value, const Encoder& encoder);
    static UnderstandingEngine::LocalMemoryQuestionSource decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::LocalMemoryQuestionPacket> {
    static Value encode(const UnderstandingEngine::LocalMemoryQuestionPacket& value, const Encoder& encoder);
    static UnderstandingEngine::LocalMemoryQuestionPacket decode(const Node& node);
};
} // namespace Platform::JSON
