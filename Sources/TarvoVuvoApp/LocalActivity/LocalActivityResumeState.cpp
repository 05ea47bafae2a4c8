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
    appendString(out, entry.fileName());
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

std::string encodeHeader(std::size_t rowCount, const LocalActivityFilteringState& filtering, std::string_view keyCheck) {
    std::string out = "{\"format\":2,\"rows\":";
    appendInteger(out, rowCount);
    out += ",\"filtering\":{\"policy\":";
    appendString(out, LocalActivityFilteringState::policy());
    out += ",\"canIncrement\":";
    appendBool(out, filtering.canIncrement());
    out += ",\"historicNonASCII\":";
    appendBool(out, filtering.historicNonASCII());
    out += "},\"keyCheck\":";
    appendString(out, keyCheck);
    out += '}';
    return out;
}

std::string encodeEntry(const LocalActivityJournal::Entry& entry) {
    const JSON::Encoder encoder;
    std::string scratch;
    std::string out;
    out.reserve(448);
    appendEntry(out, entry, encoder, scratch);
    return out;
}

std::string entryKey(const Platform::UUID& id) {
    std::string key(1, entryPrefix);
    id.appendUUIDString(key);
    return key;
}

std::string fingerprintKey(char prefix, const LocalActivityFilteringState::Fingerprint& print) {
    std::string key(1, prefix);
    key.append(reinterpret_cast<const char*>(print.data()), print.size());
    return key;
}

std::size_t rowCount(const LocalActivityJournal::Entries& entries, const LocalActivityFilteringState& filtering) {
    return entries.size() + filtering.exclusionFingerprints().size() + filtering.learnedFingerprints().size();
}

Rows allRows(const LocalActivityJournal::Entries& entries, const LocalActivityFilteringState& filtering) {
    Rows rows{.replacing = true};
    rows.set.reserve(rowCount(entries, filtering));
    for (const auto& [id, entry] : entries) rows.set.emplace_back(entryKey(id), encodeEntry(entry));
    for (const auto& print : filtering.exclusionFingerprints()) rows.set.emplace_back(fingerprintKey(exclusionPrefix, print), "");
    for (const auto& print : filtering.learnedFingerprints()) rows.set.emplace_back(fingerprintKey(seenPrefix, print), "");
    return rows;
}

namespace {
// Rows for what `after` holds and `before` does not, and removals for the reverse.
void addSetChanges(Rows& rows, char prefix, const std::set<LocalActivityFilteringState::Fingerprint>& before,
                   const std::set<LocalActivityFilteringState::Fingerprint>& after) {
    auto b = before.begin();
    auto a = after.begin();
    while (b != before.end() || a != after.end()) {
        if (a == after.end() || (b != before.end() && *b < *a)) {
            rows.removed.push_back(fingerprintKey(prefix, *b++));
        } else if (b == before.end() || *a < *b) {
            rows.set.emplace_back(fingerprintKey(prefix, *a++), "");
        } else {
            ++a;
            ++b;
        }
    }
}
} // namespace

Rows changedRows(const LocalActivityJournal::Entries& entries, const std::vector<Platform::UUID>& setIDs,
                 const LocalActivityFilteringState& before, const LocalActivityFilteringState& after) {
    Rows rows;
    for (const auto& id : setIDs) rows.set.emplace_back(entryKey(id), encodeEntry(entries.at(id)));
    addSetChanges(rows, exclusionPrefix, before.exclusionFingerprints(), after.exclusionFingerprints());
    addSetChanges(rows, seenPrefix, before.learnedFingerprints(), after.learnedFingerprints());
    return rows;
}

} // namespace TarvoVuvoApp::LocalActivityResumeState
