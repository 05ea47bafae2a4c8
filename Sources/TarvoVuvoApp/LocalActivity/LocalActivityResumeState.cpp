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
    std::size_t start = 0;
    for (std::size_t slash; (slash = text.find('/', start)) != std::string_view::npos; start = slash + 1) {
        out.append(text.substr(start, slash - start));
        out += "\\/";
    }
    out.append(text.substr(start));
    out += '"';
}

// A UUID's text needs no escaping.
void appendUUID(std::string& out, const Platform::UUID& id) {
    out += '"';
    id.appendUUIDString(out);
    out += '"';
}

// Bytes as a base64 string; `scratch` is reused between calls.
void appendBase64String(std::string& out, std::string_view bytes, std::string& scratch) {
    scratch.clear();
    Platform::appendBase64(scratch, bytes);
    appendString(out, scratch);
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void appendBool(std::string& out, bool value) { out += value ? "true" : "false"; }

void appendFingerprints(std::string& out, const std::set<LocalActivityFilteringState::Fingerprint>& prints, std::string& scratch) {
    out += '[';
    bool first = true;
    for (const auto& print : prints) {
        if (!first) out += ',';
        first = false;
        appendBase64String(out, std::string_view(reinterpret_cast<const char*>(print.data()), print.size()), scratch);
    }
    out += ']';
}

void appendEntry(std::string& out, const LocalActivityJournal::Entry& entry, const JSON::Encoder& encoder, std::string& scratch) {
    out += "{\"id\":";
    appendUUID(out, entry.id);
    out += ",\"timestamp\":";
    out += JSON::write(JSON::Coding<Platform::Date>::encode(entry.timestamp, encoder));
    out += ",\"status\":";
    appendString(out, VazozerCore::toString(entry.status));
    if (entry.referenceID) {
        out += ",\"referenceID\":";
        appendUUID(out, *entry.referenceID);
    }
    out += ",\"hasSnapshot\":";
    appendBool(out, entry.hasSnapshot);
    out += ",\"name\":";
    appendString(out, entry.name);
    out += ",\"digest\":";
    appendBase64String(out, std::string_view(reinterpret_cast<const char*>(entry.digest.data()), entry.digest.size()), scratch);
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
    std::string scratch;
    std::string out;
    // An entry takes about 400 bytes, a fingerprint 50.
    out.reserve(256 + entries.size() * 448 +
                (filtering.exclusionFingerprints().size() + filtering.learnedFingerprints().size()) * 52);
    out += "{\"format\":1,\"entries\":[";
    bool first = true;
    for (const auto& [id, entry] : entries) {
        if (!first) out += ',';
        first = false;
        appendEntry(out, entry, encoder, scratch);
    }
    out += "],\"filtering\":{\"policy\":";
    appendString(out, LocalActivityFilteringState::policy());
    out += ",\"exclusions\":";
    appendFingerprints(out, filtering.exclusionFingerprints(), scratch);
    out += ",\"canIncrement\":";
    appendBool(out, filtering.canIncrement());
    out += ",\"seen\":";
    appendFingerprints(out, filtering.learnedFingerprints(), scratch);
    out += ",\"historicNonASCII\":";
    appendBool(out, filtering.historicNonASCII());
    out += "},\"keyCheck\":";
    appendString(out, keyCheck);
    out += '}';
    return out;
}

} // namespace TarvoVuvoApp::LocalActivityResumeState
