#include "TarvoVuvoApp/LocalActivity/LocalActivityResumeState.hpp"

#include <charconv>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"

namespace TarvoVuvoApp::LocalActivityResumeState {

namespace {

namespace JSON = Platform::JSON;

// Writes what JSON::write writes for each value, byte for byte.

void appendString(std::string& out, std::string_view text) {
    bool plain = true;
    for (const unsigned char c : text)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
            plain = false;
            break;
        }
    if (!plain) {
        out += JSON::write(JSON::Value(std::string(text)));
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    out += '"';
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void appendBool(std::string& out, bool value) { out += value ? "true" : "false"; }

void appendFingerprints(std::string& out, const std::set<LocalActivityFilteringState::Fingerprint>& prints) {
    out += '[';
    bool first = true;
    for (const auto& print : prints) {
        if (!first) out += ',';
        first = false;
        appendString(out, Platform::base64Encode(std::string_view(reinterpret_cast<const char*>(print.data()), print.size())));
    }
    out += ']';
}

void appendEntry(std::string& out, const LocalActivityJournal::Entry& entry, const JSON::Encoder& encoder) {
    out += "{\"id\":";
    appendString(out, entry.id.uuidString());
    out += ",\"timestamp\":";
    out += JSON::write(JSON::Coding<Platform::Date>::encode(entry.timestamp, encoder));
    out += ",\"status\":";
    appendString(out, VazozerCore::toString(entry.status));
    if (entry.referenceID) {
        out += ",\"referenceID\":";
        appendString(out, entry.referenceID->uuidString());
    }
    out += ",\"hasSnapshot\":";
    appendBool(out, entry.hasSnapshot);
    out += ",\"name\":";
    appendString(out, entry.name);
    out += ",\"digest\":";
    appendString(out, Platform::base64Encode(std::string_view(reinterpret_cast<const char*>(entry.digest.data()), entry.digest.size())));
    const auto& stamp = entry.stamp;
    out += ",\"stamp\":{\"device\":";
    appendInteger(out, stamp.device);
    out += ",\"inode\":";
    appendInteger(out, stamp.inode);
    out += ",\"size\":";
    appendInteger(out, stamp.size);
    out += ",\"modifiedSeconds\":";
    appendInteger(out, stamp.modifiedSeconds);
    out += ",\"modifiedNanos\":";
    appendInteger(out, stamp.modifiedNanos);
    out += ",\"changedSeconds\":";
    appendInteger(out, stamp.changedSeconds);
    out += ",\"changedNanos\":";
    appendInteger(out, stamp.changedNanos);
    out += "}}";
}

} // namespace

std::string encode(const LocalActivityJournal::Entries& entries, const LocalActivityFilteringState& filtering, std::string_view keyCheck) {
    const JSON::Encoder encoder;
    std::string out;
    // An entry takes about 400 bytes, a fingerprint 50.
    out.reserve(256 + entries.size() * 448 +
                (filtering.exclusionFingerprints().size() + filtering.learnedFingerprints().size()) * 52);
    out += "{\"format\":1,\"entries\":[";
    bool first = true;
    for (const auto& [id, entry] : entries) {
        if (!first) out += ',';
        first = false;
        appendEntry(out, entry, encoder);
    }
    out += "],\"filtering\":{\"policy\":";
    appendString(out, LocalActivityFilteringState::policy());
    out += ",\"exclusions\":";
    appendFingerprints(out, filtering.exclusionFingerprints());
    out += ",\"canIncrement\":";
    appendBool(out, filtering.canIncrement());
    out += ",\"seen\":";
    appendFingerprints(out, filtering.learnedFingerprints());
    out += ",\"historicNonASCII\":";
    appendBool(out, filtering.historicNonASCII());
    out += "},\"keyCheck\":";
    appendString(out, keyCheck);
    out += '}';
    return out;
}

} // namespace TarvoVuvoApp::LocalActivityResumeState
