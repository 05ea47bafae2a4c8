#pragma once

// Light declarations of the JSON layer, for headers. Sources that build or read values include
// "Platform/JSON.hpp".

#include <nlohmann/json_fwd.hpp>

namespace Platform::JSON {

// The value model: objects keep their insertion order; the writer sorts keys when asked.
using Value = nlohmann::ordered_json;

// How instants are written and read.
enum class DateStrategy {
    millisecondsSince1970,        // number, fraction kept
    secondsSince1970,             // number, fraction kept
    secondsSinceReferenceDate,    // number of seconds since 2001-01-01 (the platform default)
    iso8601,                      // "2024-01-01T00:00:00Z"
    iso8601WithFractionalSeconds, // "2024-01-01T00:00:00.250Z"
};

struct Encoder {
    DateStrategy dates = DateStrategy::secondsSinceReferenceDate;
};

struct Decoder {
    DateStrategy dates = DateStrategy::secondsSinceReferenceDate;
};

class Node;

// Specialised for every encodable type:
//   static Value encode(const T&, const Encoder&);
//   static T decode(const Node&);
template <class T, class Enable = void>
struct Coding;

} // namespace Platform::JSON
