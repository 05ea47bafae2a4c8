#pragma once

// Canonical JSON of the private stores: compact, keys sorted, "/" not escaped, UUIDs upper case,
// dates as milliseconds since 1970 (fraction kept). Include from source files only.

#include <string>
#include <string_view>

#include "Platform/JSON.hpp"

namespace ObserverResilience::BenchJSON {

inline Platform::JSON::Encoder encoder() { return {Platform::JSON::DateStrategy::millisecondsSince1970}; }
inline Platform::JSON::Decoder decoder() { return {Platform::JSON::DateStrategy::millisecondsSince1970}; }

inline Platform::JSON::WriteOptions writeOptions(bool pretty = false) {
    return {Platform::JSON::KeyOrder::sorted, Platform::JSON::Slashes::raw,
            pretty ? Platform::JSON::Layout::pretty : Platform::JSON::Layout::compact};
}

// Writes an already built value canonically.
inline std::string write(const Platform::JSON::Value& value) { return Platform::JSON::write(value, writeOptions()); }

template <class T>
std::string encode(const T& value) {
    return Platform::JSON::encodeBytes(value, encoder(), writeOptions());
}

template <class T>
std::string encodePretty(const T& value) {
    return Platform::JSON::encodeBytes(value, encoder(), writeOptions(true));
}

template <class T>
T decode(std::string_view bytes) {
    return Platform::JSON::decodeBytes<T>(bytes, decoder());
}

} // namespace ObserverResilience::BenchJSON
