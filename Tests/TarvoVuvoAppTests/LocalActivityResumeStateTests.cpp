#include <algorithm>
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

// An entry and the header as JSON trees written by the general writer: the stored format.
std::string treeEncoded(const Entry& entry) {
    const JSON::Encoder encoder;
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
        .set("name", entry.fileName())
        .set("digest", Platform::base64Encode(std::string_view(reinterpret_cast<const char*>(entry.digest.data()), entry.digest.size())))
        .setValue("stamp", stampObject.take());
    return JSON::write(object.take());
}

std::string treeHeader(std::int64_t rows, const LocalActivityFilteringState& filtering, const std::string& keyCheck) {
    const JSON::Encoder encoder;
    const auto persisted = filtering.persistentState();
    JSON::ObjectBuilder filteringObject(encoder);
    filteringObject.set("policy", persisted.policy)
        .set("canIncrement", persisted.canIncrement)
        .set("historicNonASCII", persisted.historicNonASCII);
    JSON::ObjectBuilder state(encoder);
    state.set("format", std::int64_t(2)).set("rows", rows).setValue("filtering", filteringObject.take()).set("keyCheck", keyCheck);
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
    for (int i = 0; i < 40; ++i) {
        Entry entry{.id = Platform::UUID::random(),
                    .timestamp = Platform::Date::fromSecondsSince1970(seconds[i % 8]),
                    .status = VazozerCore::VazozerStatus(i % 5),
                    .hasSnapshot = i % 3 == 0,
                    .name = i < 4 ? names[i] : i % 3 ? "" : Platform::UUID::random().uuidString() + ".json"};
        if (i % 2) entry.referenceID = Platform::UUID::random();
        for (std::size_t b = 0; b < entry.digest.size(); ++b) entry.digest[b] = std::uint8_t(i * 31 + b * 7 + 0xF0);
        entry.stamp = LocalActivityJournal::Stamp{.device = i % 2 ? std::numeric_limits<std::int32_t>::min() : 2049,
                                                  .inode = i % 2 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(i),
                                                  .size = 400 + i,
                                                  .modifiedSeconds = i % 4 ? 1'750'000'000 : std::numeric_limits<std::int64_t>::min(),
                                                  .modifiedNanos = 999'999'999,
                                                  .changedSeconds = -1,
                                                  .changedNanos = 0};
        EXPECT_EQ(LocalActivityResumeState::encodeEntry(entry), treeEncoded(entry)) << i;
    }

    LocalActivityFilteringState::PersistentState persisted{.policy = LocalActivityFilteringState::policy()};
    const std::string key(32, 'k');
    const std::string keyCheck = "ab/cd+ef==";
    for (const bool flags : {false, true}) {
        persisted.canIncrement = flags;
        persisted.historicNonASCII = !flags;
        const LocalActivityFilteringState filtering(key, persisted);
        EXPECT_EQ(LocalActivityResumeState::encodeHeader(7, filtering, keyCheck), treeHeader(7, filtering, keyCheck));
    }
}

// All rows: one per entry and per fingerprint. A change: the entries set and the fingerprints that
// came or went, and nothing else.
TEST(LocalActivityResumeState, RowsHoldEveryItemAndAChangeOnlyWhatItTouches) {
    using namespace LocalActivityResumeState;
    const std::string key(32, 'k');
    LocalActivityJournal::Entries entries;
    std::vector<Platform::UUID> ids;
    for (int i = 0; i < 3; ++i) {
        Entry entry{.id = Platform::UUID::random(), .timestamp = Platform::Date::fromSecondsSince1970(i), .name = "n.json"};
        ids.push_back(entry.id);
        entries.emplace(entry.id, entry);
    }
    LocalActivityFilteringState::PersistentState persisted{.policy = LocalActivityFilteringState::policy()};
    persisted.exclusions = {print(1), print(2)};
    persisted.seen = {print(1), print(3), print(4)};
    const LocalActivityFilteringState before(key, persisted);
    persisted.exclusions = {print(2), print(5)};
    persisted.seen = {print(1), print(3), print(4), print(6)};
    const LocalActivityFilteringState after(key, persisted);

    const auto all = allRows(entries, before);
    EXPECT_TRUE(all.replacing);
    EXPECT_EQ(all.set.size(), rowCount(entries, before));
    EXPECT_EQ(all.set.size(), 8u);
    for (const auto& id : ids)
        EXPECT_NE(std::find(all.set.begin(), all.set.end(), std::pair(entryKey(id), encodeEntry(entries.at(id)))), all.set.end());
    EXPECT_NE(std::find(all.set.begin(), all.set.end(), std::pair(fingerprintKey(exclusionPrefix, print(1)), std::string())), all.set.end());
    EXPECT_NE(std::find(all.set.begin(), all.set.end(), std::pair(fingerprintKey(seenPrefix, print(4)), std::string())), all.set.end());

    const auto changed = changedRows(entries, {ids[1]}, before, after);
    EXPECT_FALSE(changed.replacing);
    const std::vector<std::pair<std::string, std::string>> set{{entryKey(ids[1]), encodeEntry(entries.at(ids[1]))},
                                                               {fingerprintKey(exclusionPrefix, print(5)), ""},
                                                               {fingerprintKey(seenPrefix, print(6)), ""}};
    EXPECT_EQ(changed.set, set);
    EXPECT_EQ(changed.removed, std::vector<std::string>{fingerprintKey(exclusionPrefix, print(1))});
    EXPECT_TRUE(changedRows(entries, {}, after, after).set.empty());
}

TEST(LocalActivityResumeState, RefusesWhatTheJSONWriterRefuses) {
    Entry entry{.id = Platform::UUID::random(), .timestamp = Platform::Date::fromSecondsSince1970(1), .name = "ok.json"};
    for (const auto& [timestamp, name] : std::vector<std::pair<double, std::string>>{
             {std::numeric_limits<double>::quiet_NaN(), "ok.json"}, {1, "bad\xFF.json"}}) {
        entry.timestamp = Platform::Date::fromSecondsSince1970(timestamp);
        entry.name = name;
        EXPECT_THROW(LocalActivityResumeState::encodeEntry(entry), JSON::EncodingError) << name;
    }
}

} // namespace
