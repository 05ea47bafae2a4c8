#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"

namespace UnderstandingEngine {

class LocalMemoryRetrievalIndex;
class LocalVazozerIndex;
struct HourlyMemoryCitation;
struct HourlyMemoryRecord;
struct LocalMemoryCorrection;
struct LocalMemoryQuestionPacket;
struct LocalMemoryRetrievalLimits;

// The local question answering engine: pure, synchronous operations over values handed in by the
// caller. It keeps no state and writes no file.
namespace LocalMemoryRetrieval {

inline constexpr std::string_view version = "local-memory-retrieval-v11";

// The one canonical writer of the engine: compact, keys sorted by UTF-8 bytes at every level, "/"
// raw, dates as milliseconds since 1970. Every identity, byte count and digest of the engine is
// taken on these bytes. `encode<T>` (LocalMemoryCanonicalJSON.hpp) is the typed form.
const Platform::JSON::Encoder& canonicalEncoder();
std::string write(const Platform::JSON::Value& value);

struct Interval {
    Platform::Date start;
    Platform::Date end;
    bool operator==(const Interval&) const = default;
};

// The period a question is about, never past `asOf`; the last 30 days without a time word.
// Throws LocalMemoryRetrievalError(invalidInterval).
Interval interval(std::string_view question, Platform::Date asOf, std::string_view timeZoneIdentifier);

// The search terms of a question: folded words without dates, short words, stop words or repeats.
std::vector<std::string> terms(std::string_view question);

// The folded words of a text (case and diacritics removed, French rules), repeats kept; the
// tokenizer of ranking.
std::vector<std::string> words(std::string_view text);

// The bytes without trailing ASCII white space (tab, LF, VT, FF, CR, space).
std::string rankingIdentity(std::string_view bytes);

// A bounded, ranked packet of local sources for one question: corrections, captured blocks and
// passages, and claims of current hourly records. Throws LocalMemoryRetrievalError (invalidLimits,
// invalidQuestion, invalidInterval, staleSource, staleCorrection, packetLimit), the cancellation
// error, and the capture index's other errors. `interval` absent: read from the question.
LocalMemoryQuestionPacket prepare(std::string_view question, LocalMemoryRetrievalIndex& index, Platform::Date asOf,
                                  std::string_view timeZoneIdentifier, const std::optional<Interval>& interval,
                                  const std::vector<HourlyMemoryRecord>& hourlyRecords,
                                  const std::vector<LocalMemoryCorrection>& corrections,
                                  const LocalMemoryRetrievalLimits& limits,
                                  const std::vector<HourlyMemoryCitation>& requiredCitations, std::stop_token stop = {});
LocalMemoryQuestionPacket prepare(std::string_view question, LocalVazozerIndex& index, Platform::Date asOf,
                                  std::string_view timeZoneIdentifier, const std::optional<Interval>& interval,
                                  const std::vector<HourlyMemoryRecord>& hourlyRecords,
                                  const std::vector<LocalMemoryCorrection>& corrections,
                                  const LocalMemoryRetrievalLimits& limits,
                                  const std::vector<HourlyMemoryCitation>& requiredCitations, std::stop_token stop = {});

// Returns when the stored packet is still exactly what preparation would build from today's
// evidence for the sources it holds; throws LocalMemoryRetrievalError staleSource,
// staleHourlyRecord, staleCorrection or payloadLimit naming the first thing that went stale.
void revalidate(const LocalMemoryQuestionPacket& packet, LocalMemoryRetrievalIndex& index,
                const std::vector<HourlyMemoryRecord>& hourlyRecords,
                const std::vector<LocalMemoryCorrection>& corrections, std::int64_t maximumPayloadBytes,
                std::stop_token stop = {});
void revalidate(const LocalMemoryQuestionPacket& packet, LocalVazozerIndex& index,
                const std::vector<HourlyMemoryRecord>& hourlyRecords,
                const std::vector<LocalMemoryCorrection>& corrections, std::int64_t maximumPayloadBytes,
                std::stop_token stop = {});

} // namespace LocalMemoryRetrieval

} // namespace UnderstandingEngine
