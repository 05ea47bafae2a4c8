// The journal's cut into days and groups of sightings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Calendar.hpp"
#include "TarvoVuvoApp/ActivityPage/TarvoJournalPresentation.hpp"

namespace {

using TarvoVuvoApp::TarvoJournalDay;
using UnderstandingEngine::LocalVazozerEntry;
namespace P = TarvoVuvoApp::TarvoJournalPresentation;
using VazozerCore::VazozerStatus;

const Platform::UUID record = *Platform::UUID::parse("11111111-1111-1111-1111-111111111111");
// 2026-03-02 10:10:00 UTC.
constexpr double tenTen = 1772446200;

Platform::UUID idNumber(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return *Platform::UUID::parse(text);
}

// A sighting of one saved version of a terminal window.
LocalVazozerEntry sighting(int n, double timestamp) {
    LocalVazozerEntry entry;
    entry.id = idNumber(n);
    entry.timestamp = Platform::Date::fromSecondsSince1970(timestamp);
    entry.snapshotKey = "key";
    entry.snapshotRecordID = record;
    entry.app = "Terminal";
    entry.title = "build";
    entry.bodyVersion = "v1";
    entry.domain = "a.example";
    return entry;
}

// Group sizes of each day, e.g. {{2, 1}, {1}}.
std::vector<std::vector<std::size_t>> shape(const std::vector<TarvoJournalDay>& days) {
    std::vector<std::vector<std::size_t>> sizes;
    for (const auto& day : days) {
        sizes.emplace_back();
        for (const auto& group : day.groups) sizes.back().push_back(group.entries.size());
    }
    return sizes;
}

std::vector<TarvoJournalDay> daysInUTC(const std::vector<LocalVazozerEntry>& entries) {
    return P::days(entries, *Platform::Calendar::gregorian("UTC"), P::defaultProximity);
}

TEST(ActivityPageGrouping, JoinsOnlySightingsOfOneVersionWithinTheProximityOfTheGroupsFirstEntry) {
    const auto changed = [](auto change) {
        auto entry = sighting(2, tenTen - 10);
        change(entry);
        return std::vector{sighting(1, tenTen), entry};
    };
    const auto titled = [](const char* first, const char* second) {
        auto a = sighting(1, tenTen);
        auto b = sighting(2, tenTen - 10);
        a.title = first;
        b.title = second;
        return std::vector{a, b};
    };
    struct Case {
        const char* name;
        std::vector<LocalVazozerEntry> entries;
        std::vector<std::vector<std::size_t>> expected;
    };
    const std::vector<Case> cases{
        {"300 s apart", {sighting(1, tenTen), sighting(2, tenTen - 300)}, {{2}}},
        {"300.5 s apart", {sighting(1, tenTen), sighting(2, tenTen - 300.5)}, {{1, 1}}},
        {"same instant", {sighting(1, tenTen), sighting(2, tenTen)}, {{2}}},
        {"newer than the first", {sighting(1, tenTen), sighting(2, tenTen + 1)}, {{1, 1}}},
        {"status differs", changed([](auto& e) { e.status = VazozerStatus::unchanged; }), {{1, 1}}},
        {"domain differs", changed([](auto& e) { e.domain = "b.example"; }), {{2}}},
        {"app absent", changed([](auto& e) { e.app.reset(); }), {{1, 1}}},
        {"title differs", changed([](auto& e) { e.title = "test"; }), {{1, 1}}},
        {"title canonically equal", titled("caf\u00e9", "cafe\u0301"), {{2}}},
        {"record differs", changed([](auto& e) { e.snapshotRecordID = idNumber(99); }), {{1, 1}}},
        {"key differs", changed([](auto& e) { e.snapshotKey = "other"; }), {{1, 1}}},
        {"body version absent", changed([](auto& e) { e.bodyVersion.reset(); }), {{1, 1}}},
        // Measured from the group's first entry: 200 s joins, 350 s opens a new group.
        {"from the first entry", {sighting(1, tenTen), sighting(2, tenTen - 200), sighting(3, tenTen - 350)}, {{2, 1}}},
        {"increasing times", {sighting(1, tenTen - 20), sighting(2, tenTen - 10), sighting(3, tenTen)}, {{1, 1, 1}}},
        {"increasing with a tie", {sighting(1, tenTen - 20), sighting(2, tenTen), sighting(3, tenTen)}, {{1, 2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(shape(daysInUTC(c.entries)), c.expected) << c.name;
}

TEST(ActivityPageGrouping, AnEntryWithoutSnapshotRecordStaysAloneAndTitlesFallBack) {
    auto bare = sighting(1, tenTen);
    bare.snapshotRecordID.reset();
    auto twin = bare;
    twin.id = idNumber(2);
    auto days = daysInUTC({bare, twin});
    EXPECT_EQ(shape(days), (std::vector<std::vector<std::size_t>>{{1, 1}}));

    LocalVazozerEntry interrupted;
    interrupted.id = idNumber(3);
    interrupted.timestamp = Platform::Date::fromSecondsSince1970(tenTen);
    auto appOnly = sighting(4, tenTen - 1000);
    appOnly.title.reset();
    days = daysInUTC({interrupted, appOnly});
    ASSERT_EQ(days.front().groups.size(), 2u);
    EXPECT_EQ(days.front().groups[0].title(), "Collection interrupted");
    EXPECT_EQ(days.front().groups[0].id, interrupted.id);
    EXPECT_EQ(days.front().groups[1].title(), "Terminal");
    EXPECT_EQ(days.front().groups[0].entries.front(), interrupted);
}

TEST(ActivityPageGrouping, DaysFollowTheCalendarsZoneAndNeverJoinAcrossMidnight) {
    EXPECT_TRUE(daysInUTC({}).empty());
    // 00:00:10 and 23:59:50 the day before, same version: two days of one group each.
    const double midnight = 1772409600; // 2026-03-02 00:00 UTC
    auto days = daysInUTC({sighting(1, midnight + 10), sighting(2, midnight - 10)});
    ASSERT_EQ(shape(days), (std::vector<std::vector<std::size_t>>{{1}, {1}}));
    EXPECT_EQ(days[0].day.secondsSince1970, midnight);
    EXPECT_EQ(days[1].day.secondsSince1970, midnight - 86400);

    // Days that alternate give a section each time, two of them with the same day.
    days = daysInUTC({sighting(1, midnight + 100), sighting(2, midnight - 100), sighting(3, midnight + 50)});
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].day, days[2].day);

    // 23:30 UTC falls on the next day two hours east of UTC.
    const auto east = *Platform::Calendar::gregorian("Etc/GMT-2");
    days = P::days({sighting(1, midnight - 1800)}, east, P::defaultProximity);
    EXPECT_EQ(days[0].day.secondsSince1970, midnight - 7200);
}

} // namespace
