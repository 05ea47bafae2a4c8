#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"

namespace UnderstandingEngine {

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

} // namespace LocalMemoryRetrieval

} // namespace UnderstandingEngine
