#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityResumeState.hpp"

namespace {

using namespace TarvoVuvoApp;
namespace JSON = Platform::JSON;
using Entry = LocalActivityJournal::Entry;
using Fingerprint = LocalActivityFilteringState::Fingerprint;

std::string base64(const Fingerprint& bytes) {
    return Platform::base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The resume state as a JSON tree written by the general writer: the stored format.
std::string treeEncoded(const LocalActivityJournal::Entries& entries, const LocalActivityFilteringState& filtering,
                        const std::string& keyCheck) {
    const JSON::Encoder encoder;
    std::vector<JSON::Value> list;
    for (const auto& [id, entry] : entries) {
        const auto& stamp = entry.stamp;
        JSON::ObjectBuilder stampObject(encoder);
        stampObject.set("device", stamp.device)
            .set("inode", stamp.inode)
            .set("size", stamp.size)
            .set("modifiedSeconds", stamp.modifiedSeconds)
            .set("modifiedNanos", stamp.modifiedNanos)
            .set("changedSeconds", stamp.changedSeconds)
            .set("changedNanos", stamp.changedNanos);
        JSON::ObjectBuilder object(encoder);
        object.set("id", entry.id)
            .set("timestamp", entry.timestamp)
            .set("status", entry.status)
            .setIfPresent("referenceID", entry.referenceID)
            .set("hasSnapshot", entry.hasSnapshot)
            .set("name", entry.name)
            .set("digest", Platform::base64Encode(std::string_view(reinterpret_cast<const char*>(entry.digest.data()), entry.digest.size())))
            .setValue("stamp", stampObject.take());
        list.push_back(object.take());
    }
    const auto persisted = filtering.persistentState();
    std::vector<std::string> exclusions, seen;
    for (const auto& print : persisted.exclusions) exclusions.push_back(base64(print));
    for (const auto& print : persisted.seen) seen.push_back(base64(print));
    JSON::ObjectBuilder filteringObject(encoder);
    filteringObject.set("policy", persisted.policy)
        .set("exclusions", exclusions)
        .set("canIncrement", persisted.canIncrement)
        .set("seen", seen)
        .set("historicNonASCII", persisted.historicNonASCII);
    JSON::ObjectBuilder state(encoder);
    state.set("format", std::int64_t(1)).set("entries", list).setValue("filtering", filteringObject.take()).set("keyCheck", keyCheck);
    return JSON::write(state.take());
}

Fingerprint print(std::uint8_t seed) {
    Fingerprint made{};
    for (std::size_t i = 0; i < made.size(); ++i) made[i] = std::uint8_t(seed * 37 + i * 251);
    return made;
}

TEST(LocalActivityResumeState, WritesTheSameBytesAsTheJSONTree) {
    const double seconds[] = {0, 1.5, -978'307'200.25, 1'750'000'000.123456, 1e20, 5e-324, 9.2233720368547758e18, 0.1};
    const std::string names[] = {"A.json", "with/slash.json", "quote\"and\\back.json", "caf\xC3\xA9\x01.json"};
    LocalActivityJournal::Entries entries;
    for (int i = 0; i < 40; ++i) {
        Entry entry{.id = Platform::UUID::random(),
                    .timestamp = Platform::Date::fromSecondsSince1970(seconds[i % 8]),
                    .status = VazozerCore::VazozerStatus(i % 5),
                    .hasSnapshot = i % 3 == 0,
                    .name = i < 4 ? names[i] : Platform::UUID::random().uuidString() + ".json"};
        if (i % 2) entry.referenceID = Platform::UUID::random();
        for (std::size_t b = 0; b < entry.digest.size(); ++b) entry.digest[b] = std::uint8_t(i * 31 + b * 7 + 0xF0);
        entry.stamp = LocalActivityJournal::Stamp{.device = i % 2 ? std::numeric_limits<std::int32_t>::min() : 2049,
                                                  .inode = i % 2 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(i),
                                                  .size = 400 + i,
                                                  .modifiedSeconds = i % 4 ? 1'750'000'000 : std::numeric_limits<std::int64_t>::min(),
                                                  .modifiedNanos = 999'999'999,
                                                  .changedSeconds = -1,
                                                  .changedNanos = 0};
        entries.emplace(entry.id, entry);
    }

    LocalActivityFilteringState::PersistentState persisted{.policy = LocalActivityFilteringState::policy()};
    for (std::uint8_t s = 0; s < 12; ++s) persisted.seen.push_back(print(s));
    persisted.exclusions = {print(3), print(250)};
    const std::string key(32, 'k');
    const std::string keyCheck = "ab/cd+ef==";

    for (const bool flags : {false, true}) {
        persisted.canIncrement = flags;
        persisted.historicNonASCII = !flags;
        const LocalActivityFilteringState filtering(key, persisted);
        EXPECT_EQ(LocalActivityResumeState::encode(entries, filtering, keyCheck), treeEncoded(entries, filtering, keyCheck));
    }
    const LocalActivityFilteringState empty(key);
    EXPECT_EQ(LocalActivityResumeState::encode({}, empty, keyCheck), treeEncoded({}, empty, keyCheck));
}

TEST(LocalActivityResumeState, RefusesWhatTheJSONWriterRefuses) {
    const LocalActivityFilteringState filtering(std::string(32, 'k'));
    Entry entry{.id = Platform::UUID::random(), .timestamp = Platform::Date::fromSecondsSince1970(1), .name = "ok.json"};
    for (const auto& [timestamp, name] : std::vector<std::pair<double, std::string>>{
             {std::numeric_limits<double>::quiet_NaN(), "ok.json"}, {1, "bad\xFF.json"}}) {
        entry.timestamp = Platform::Date::fromSecondsSince1970(timestamp);
        entry.name = name;
        EXPECT_THROW(LocalActivityResumeState::encode({{entry.id, entry}}, filtering, "k"), JSON::EncodingError) << name;
    }
}

} // namespace
