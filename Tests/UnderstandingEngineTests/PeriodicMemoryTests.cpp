#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stop_token>

#include "Platform/Error.hpp"
#include "Platform/JSON.hpp"
#include "Support/PeriodicMemoryFixtures.hpp"
#include "UnderstandingEngine/Periodic/EntityMemoryCatalog.hpp"
#include "UnderstandingEngine/Periodic/PeriodicMemoryAssembler.hpp"
#include "UnderstandingEngine/Periodic/PeriodicMemoryCalendar.hpp"
#include "UnderstandingEngine/Periodic/PeriodicMemoryReader.hpp"

namespace {

using namespace UnderstandingEngine;
using namespace PeriodicMemoryFixtures;
using Unit = PeriodicMemoryUnit;
using Kind = HourlyMemoryClaimKind;

const PeriodicMemoryCalendar& paris() { return PeriodicMemoryCalendar::paris(); }

PeriodicMemoryPeriod span(const char* start, const char* end, Unit unit = Unit::day) {
    return {unit, utc(start), utc(end)};
}

// ---- Calendar ----

TEST(PeriodicMemoryCalendarTests, DaysAndWeeksFollowParisOffsetChanges) {
    struct Case {
        const char* instant;
        Unit unit;
        const char* start;
        const char* end;
        std::int64_t slots;
    };
    const Case cases[] = {
        // Spring forward: 23 hours; fall back: 25 hours.
        {"2024-03-31T10:00:00Z", Unit::day, "2024-03-30T23:00:00Z", "2024-03-31T22:00:00Z", 23},
        {"2024-10-27T11:00:00Z", Unit::day, "2024-10-26T22:00:00Z", "2024-10-27T23:00:00Z", 25},
        {"2024-06-12T11:00:00Z", Unit::day, "2024-06-11T22:00:00Z", "2024-06-12T22:00:00Z", 24},
        // ISO weeks from Monday 00:00 local.
        {"2024-03-31T10:00:00Z", Unit::week, "2024-03-24T23:00:00Z", "2024-03-31T22:00:00Z", 167},
        {"2024-10-27T11:00:00Z", Unit::week, "2024-10-20T22:00:00Z", "2024-10-27T23:00:00Z", 169},
        // A local midnight belongs to the day it starts; one second before, to the day before.
        {"2024-06-11T22:00:00Z", Unit::day, "2024-06-11T22:00:00Z", "2024-06-12T22:00:00Z", 24},
        {"2024-06-11T21:59:59Z", Unit::day, "2024-06-10T22:00:00Z", "2024-06-11T22:00:00Z", 24},
        // Monday 00:00 local starts its week.
        {"2024-06-09T22:00:00Z", Unit::week, "2024-06-09T22:00:00Z", "2024-06-16T22:00:00Z", 168},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.instant) + " " + std::string(toString(c.unit)));
        const auto period = paris().period(utc(c.instant), c.unit);
        EXPECT_EQ(period, (PeriodicMemoryPeriod{c.unit, utc(c.start), utc(c.end)}));
        EXPECT_EQ(PeriodicMemoryCalendar::slotCount(period), c.slots);
    }
}

TEST(PeriodicMemoryCalendarTests, UTCDaysAlwaysSpan24Slots) {
    for (const char* instant : {"2024-03-31T10:00:00Z", "2024-10-27T00:00:00Z", "2024-02-29T23:59:59Z"}) {
        const auto day = PeriodicMemoryCalendar::utc().period(utc(instant), Unit::day);
        EXPECT_EQ(day.end.secondsSince1970 - day.start.secondsSince1970, 86400) << instant;
        EXPECT_EQ(std::fmod(day.start.secondsSince1970, 86400.0), 0) << instant;
        EXPECT_EQ(PeriodicMemoryCalendar::slotCount(day), 24) << instant;
    }
}

TEST(PeriodicMemoryCalendarTests, StepsAcrossOffsetChanges) {
    const auto march31 = paris().period(utc("2024-03-31T10:00:00Z"), Unit::day);
    EXPECT_EQ(paris().vuvo(march31), span("2024-03-31T22:00:00Z", "2024-04-01T22:00:00Z"));
    EXPECT_EQ(paris().previous(march31), span("2024-03-29T23:00:00Z", "2024-03-30T23:00:00Z"));
    EXPECT_EQ(paris().previous(paris().vuvo(march31)), march31);

    const auto week = paris().period(utc("2024-10-27T11:00:00Z"), Unit::week);
    EXPECT_EQ(paris().vuvo(week), span("2024-10-27T23:00:00Z", "2024-11-03T23:00:00Z", Unit::week));
    EXPECT_EQ(paris().previous(week), span("2024-10-13T22:00:00Z", "2024-10-20T22:00:00Z", Unit::week));

    // An empty period still moves forward.
    const PeriodicMemoryPeriod empty{Unit::day, utc("2024-06-11T22:00:00Z"), utc("2024-06-11T22:00:00Z")};
    EXPECT_EQ(paris().vuvo(empty), span("2024-06-11T22:00:00Z", "2024-06-12T22:00:00Z"));
}

TEST(PeriodicMemoryCalendarTests, DaysCoverThePeriodWholeAndCapped) {
    const auto week = paris().period(utc("2024-03-31T10:00:00Z"), Unit::week);
    const auto days = paris().days(week);
    ASSERT_EQ(days.size(), 7u);
    EXPECT_EQ(days.front().start, week.start);
    EXPECT_EQ(days.back(), span("2024-03-30T23:00:00Z", "2024-03-31T22:00:00Z"));
    for (std::size_t i = 1; i < days.size(); ++i) EXPECT_EQ(days[i].start, days[i - 1].end);

    // A period starting at 15:00 local begins with its whole day.
    const auto afternoon = paris().days(span("2024-06-12T13:00:00Z", "2024-06-13T13:00:00Z"));
    ASSERT_EQ(afternoon.size(), 2u);
    EXPECT_EQ(afternoon.front(), span("2024-06-11T22:00:00Z", "2024-06-12T22:00:00Z"));

    const auto hundredDays = paris().days(span("2024-01-01T00:00:00Z", "2024-04-10T00:00:00Z"));
    EXPECT_EQ(hundredDays.size(), PeriodicMemoryCalendar::maximumDays);
    EXPECT_TRUE(paris().days(span("2024-06-12T13:00:00Z", "2024-06-12T13:00:00Z")).empty());
    EXPECT_TRUE(paris().days(span("2024-06-12T13:00:00Z", "2024-06-11T13:00:00Z")).empty());
}

TEST(PeriodicMemoryCalendarTests, SlotCountsAndIntervals) {
    EXPECT_EQ(PeriodicMemoryCalendar::slotCount(span("2024-06-12T10:00:00Z", "2024-06-12T11:00:00Z")), 1);
    EXPECT_EQ(PeriodicMemoryCalendar::slotCount(span("2024-06-12T10:30:00Z", "2024-06-12T11:30:00Z")), 2);
    EXPECT_EQ(PeriodicMemoryCalendar::slotCount(span("2024-06-12T10:00:00Z", "2024-06-12T10:00:00Z")), 0);
    EXPECT_EQ(PeriodicMemoryCalendar::slotCount(span("2024-06-12T11:00:00Z", "2024-06-12T10:00:00Z")), 0);

    const auto reversed = span("2024-06-12T11:00:00Z", "2024-06-12T10:00:00Z");
    EXPECT_EQ(reversed.interval().start, reversed.start);
    EXPECT_EQ(reversed.interval().end, reversed.start);
}

TEST(PeriodicMemoryCalendarTests, UnitRawValuesRoundTripExactly) {
    for (const auto unit : allPeriodicMemoryUnits) EXPECT_EQ(parsePeriodicMemoryUnit(toString(unit)), unit);
    for (const char* text : {"Day", "WEEK", "", "month", "day "}) {
        EXPECT_FALSE(parsePeriodicMemoryUnit(text)) << text;
        EXPECT_ANY_THROW(Platform::JSON::decode<PeriodicMemoryUnit>(Platform::JSON::Value(text))) << text;
    }
    EXPECT_EQ(Platform::JSON::encode(PeriodicMemoryUnit::week), Platform::JSON::Value("week"));
    EXPECT_EQ(Platform::JSON::decode<PeriodicMemoryUnit>(Platform::JSON::Value("day")), PeriodicMemoryUnit::day);
}

// ---- Assembly ----

TEST(PeriodicMemoryAssemblerTests, EmptyAndInvalidPeriods) {
    const auto day = paris().period(utc("2024-03-31T10:00:00Z"), Unit::day);
    const auto summary = PeriodicMemoryAssembler::summary(day, {}, paris());
    ASSERT_EQ(summary.days.size(), 1u);
    EXPECT_TRUE(summary.days[0].hours.empty());
    EXPECT_EQ(summary.coverage.slotCount, 23);
    EXPECT_EQ(summary.coverage.absentSlots, 23);
    EXPECT_EQ(summary.coverage.currentHours + summary.coverage.pendingHours + summary.coverage.claimCount, 0);

    EXPECT_THROW(PeriodicMemoryAssembler::summary(span("2024-06-12T11:00:00Z", "2024-06-12T10:00:00Z"), {}, paris()),
                 PeriodicMemoryError);
    const PeriodicMemoryPeriod infinite{Unit::day, utc("2024-06-12T10:00:00Z"),
                                        Platform::Date{std::numeric_limits<double>::infinity()}};
    EXPECT_THROW(PeriodicMemoryAssembler::summary(infinite, {}, paris()), PeriodicMemoryError);

    const auto instant = span("2024-06-12T10:00:00Z", "2024-06-12T10:00:00Z");
    const auto empty = PeriodicMemoryAssembler::summary(instant, {record(utc("2024-06-12T10:00:00Z"))}, paris());
    EXPECT_TRUE(empty.days.empty());
    EXPECT_EQ(empty.coverage, PeriodicMemoryCoverage(0, {}));
}

TEST(PeriodicMemoryAssemblerTests, PlacesRecordsOfTheParisSpringDay) {
    const auto day = paris().period(utc("2024-03-31T10:00:00Z"), Unit::day);
    std::vector<HourlyMemoryRecord> records;
    for (int i = 0; i < 23; ++i) records.push_back(record(day.start.addingSeconds(3600.0 * i)));
    // The hour ending at the start and the hour starting at the end stay out.
    records.push_back(record(day.start.addingSeconds(-3600)));
    records.push_back(record(day.end));
    const auto summary = PeriodicMemoryAssembler::summary(day, records, paris());
    EXPECT_EQ(summary.coverage.currentHours, 23);
    EXPECT_EQ(summary.coverage.absentSlots, 0);
    EXPECT_EQ(summary.coverage.overlappingHours, 0);
    EXPECT_EQ(summary.hours().front().start(), day.start);

    const auto week = paris().period(day.start, Unit::week);
    const auto weekSummary = PeriodicMemoryAssembler::summary(week, records, paris());
    ASSERT_EQ(weekSummary.days.size(), 7u);
    EXPECT_EQ(weekSummary.coverage.slotCount, 167);
    std::int64_t daySlots = 0;
    for (const auto& d : weekSummary.days) daySlots += d.coverage.slotCount;
    EXPECT_EQ(daySlots, 167);
    // Monday's hour (the one before Sunday) comes first; Sunday holds its 23 hours.
    EXPECT_EQ(weekSummary.hours().front().start(), day.start.addingSeconds(-3600));
    EXPECT_EQ(weekSummary.days.back().hours.size(), 23u);
}

TEST(PeriodicMemoryAssemblerTests, CountsVersionsStatesAndClaims) {
    const auto day = span("2024-06-11T22:00:00Z", "2024-06-12T22:00:00Z");
    const auto hour = utc("2024-06-12T08:00:00Z");
    const auto human = Platform::UUID::random();
    auto rich = report({claim("a", Kind::reading), claim("b", Kind::humanAssertion, "note", {}, std::vector{human}),
                        claim("c", Kind::editing)},
                       {{"Acme", HourlyMemoryEntityCategory::organization,
                         {claim("d", Kind::reading), claim("e", Kind::humanAssertion)}},
                        {"Plan", HourlyMemoryEntityCategory::project, {claim("f", Kind::reading), claim("g", Kind::reading)}}},
                       -5);
    auto nan = report({}, {}, std::nan(""));
    auto pendingWithReport = record(utc("2024-06-12T10:00:00Z"), "p", HourlyMemoryState::pending, rich);
    auto currentWithoutReport = record(utc("2024-06-12T11:00:00Z"), "n", HourlyMemoryState::current);
    currentWithoutReport.report.reset();
    const std::vector records{record(hour, "v-b", HourlyMemoryState::current, rich),
                              record(hour, "v-a", HourlyMemoryState::current, nan), pendingWithReport,
                              currentWithoutReport,
                              record(utc("2024-06-12T12:00:00Z"), "s", HourlyMemoryState::superseded, rich),
                              record(utc("2024-06-12T13:00:00Z"), "r", HourlyMemoryState::needsRegeneration, rich)};
    const auto summary = PeriodicMemoryAssembler::summary(day, records, paris());
    const auto hours = summary.hours();
    ASSERT_EQ(hours.size(), 6u);
    EXPECT_EQ(hours[0].record.versionID, "v-a");
    EXPECT_EQ(hours[1].record.versionID, "v-b");
    const auto& c = summary.coverage;
    EXPECT_EQ(c.currentHours, 2);
    EXPECT_EQ(c.pendingHours, 4);
    EXPECT_EQ(c.absentSlots, 24 - 6);
    EXPECT_EQ(c.eventCount, 6);
    EXPECT_EQ(c.observedSeconds, 0); // -5 counts as 0, NaN is skipped
    EXPECT_EQ(c.claimCount, 7);
    EXPECT_EQ(c.humanAssertionCount, 2);
    // Pending records that still carry a report name their corrections too; claims without ids add nothing.
    EXPECT_EQ(summary.correctionIDs(), (std::unordered_set<Platform::UUID>{human}));
}

TEST(PeriodicMemoryAssemblerTests, FlagsHoursThatCrossThePeriodEdges) {
    const auto period = span("2024-06-12T09:30:00Z", "2024-06-12T12:30:00Z");
    const auto summary = PeriodicMemoryAssembler::summary(
        period,
        {record(utc("2024-06-12T09:00:00Z")), record(utc("2024-06-12T10:00:00Z")), record(utc("2024-06-12T12:00:00Z"))},
        PeriodicMemoryCalendar::utc());
    ASSERT_EQ(summary.days.size(), 1u);
    const auto& hours = summary.days[0].hours;
    ASSERT_EQ(hours.size(), 3u);
    EXPECT_TRUE(hours[0].overlapsBoundary);
    EXPECT_FALSE(hours[1].overlapsBoundary);
    EXPECT_TRUE(hours[2].overlapsBoundary);
    EXPECT_EQ(summary.coverage.slotCount, 4);
    EXPECT_EQ(summary.coverage.overlappingHours, 2);
}

TEST(PeriodicMemoryAssemblerTests, CorrectionIDsCollectOnlyHumanAssertionsOnce) {
    const auto a = Platform::UUID::random();
    const auto b = Platform::UUID::random();
    const auto ignored = Platform::UUID::random();
    const auto day = span("2024-06-11T22:00:00Z", "2024-06-12T22:00:00Z");
    const auto summary = PeriodicMemoryAssembler::summary(
        day,
        {record(utc("2024-06-12T08:00:00Z"), "x", HourlyMemoryState::current,
                report({claim("h", Kind::humanAssertion, "n", {}, std::vector{a, b}),
                        claim("r", Kind::reading, "r", {}, std::vector{ignored})})),
         record(utc("2024-06-12T09:00:00Z"), "y", HourlyMemoryState::current,
                report({}, {{"Acme", HourlyMemoryEntityCategory::organization,
                             {claim("h", Kind::humanAssertion, "n", {}, std::vector{a})}}}))},
        paris());
    EXPECT_EQ(summary.correctionIDs(), (std::unordered_set<Platform::UUID>{a, b}));
}

// ---- Reader ----

class PeriodicMemoryReaderTests : public ::testing::Test {
protected:
    MemoryReading store;
    PeriodicMemoryPeriod day = span("2024-06-11T22:00:00Z", "2024-06-12T22:00:00Z");

    void addHours(const char* first, int count) {
        for (int i = 0; i < count; ++i) store.records.push_back(record(utc(first).addingSeconds(3600.0 * i)));
    }
};

TEST_F(PeriodicMemoryReaderTests, ReadsTheDayLatestFirstWithoutTheHourBefore) {
    EXPECT_TRUE(PeriodicMemoryReader::records(day, store, 256, 64).empty());
    EXPECT_EQ(store.count("hours"), 1u);

    addHours("2024-06-11T21:00:00Z", 25); // the hour before the day, then the day's 24
    const auto read = PeriodicMemoryReader::records(day, store, 256, 64);
    ASSERT_EQ(read.size(), 24u);
    EXPECT_EQ(read.front().hourStart, utc("2024-06-12T21:00:00Z"));
    EXPECT_EQ(read.back().hourStart, day.start);
}

TEST_F(PeriodicMemoryReaderTests, PagesDownwardsAndDropsRepeatedVersions) {
    addHours("2024-06-12T05:00:00Z", 5);
    auto read = PeriodicMemoryReader::records(day, store, 2, 64);
    EXPECT_EQ(read.size(), 5u);
    EXPECT_EQ(store.count("hours"), 3u);
    for (std::size_t i = 1; i < read.size(); ++i) EXPECT_LT(read[i].hourStart, read[i - 1].hourStart);

    // A store that repeats a version on the next page: the repetition is dropped.
    store.calls.clear();
    int served = 0;
    store.beforeCall = [&](const std::string&) {
        if (++served == 2) store.records.push_back(record(utc("2024-06-12T06:00:00Z"), "v-repeat"));
    };
    store.records.push_back(record(utc("2024-06-12T07:00:00Z"), "v-repeat"));
    read = PeriodicMemoryReader::records(day, store, 2, 64);
    EXPECT_EQ(std::count_if(read.begin(), read.end(), [](const auto& r) { return r.versionID == "v-repeat"; }), 1);
}

TEST_F(PeriodicMemoryReaderTests, ThePageLimitRefusesOnlyWhenRecordsRemain) {
    // Four records in two full pages of two: read completely.
    addHours("2024-06-12T05:00:00Z", 4);
    EXPECT_EQ(PeriodicMemoryReader::records(day, store, 2, 2).size(), 4u);
    // With the hour just before the day as the only remaining row: still complete.
    store.records.push_back(record(utc("2024-06-11T21:00:00Z")));
    EXPECT_EQ(PeriodicMemoryReader::records(day, store, 2, 2).size(), 4u);
    // A fifth hour of the day is left: incomplete.
    store.records.push_back(record(utc("2024-06-12T01:00:00Z")));
    try {
        PeriodicMemoryReader::records(day, store, 2, 2);
        FAIL() << "expected incompleteRead";
    } catch (const PeriodicMemoryError& error) {
        EXPECT_EQ(error.kind(), PeriodicMemoryError::Case::incompleteRead);
    }
}

TEST_F(PeriodicMemoryReaderTests, RefusesBadArgumentsBeforeTouchingTheStore) {
    const auto reversed = span("2024-06-12T11:00:00Z", "2024-06-12T10:00:00Z");
    const std::tuple<PeriodicMemoryPeriod, std::int64_t, std::int64_t> cases[] = {
        {day, 0, 64}, {day, 256, 0}, {day, -1, 64}, {reversed, 256, 64}};
    for (const auto& [period, pageSize, pages] : cases) {
        EXPECT_THROW(PeriodicMemoryReader::records(period, store, pageSize, pages), PeriodicMemoryError);
    }
    EXPECT_TRUE(store.calls.empty());
    // The store's own refusal comes back unchanged.
    EXPECT_THROW(PeriodicMemoryReader::records(day, store, 2000, 64), HourlyMemoryStoreError);
}

TEST_F(PeriodicMemoryReaderTests, AnInstantPeriodReadsTheHourThatHoldsIt) {
    addHours("2024-06-12T09:00:00Z", 2);
    const auto onHour = span("2024-06-12T10:00:00Z", "2024-06-12T10:00:00Z");
    EXPECT_TRUE(PeriodicMemoryReader::records(onHour, store, 256, 64).empty());
    const auto inside = span("2024-06-12T09:30:00Z", "2024-06-12T09:30:00Z");
    const auto read = PeriodicMemoryReader::records(inside, store, 256, 64);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].hourStart, utc("2024-06-12T09:00:00Z"));
}

TEST_F(PeriodicMemoryReaderTests, StopsWhenCancelled) {
    addHours("2024-06-12T05:00:00Z", 5);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(PeriodicMemoryReader::records(day, store, 2, 64, stop.get_token()), Platform::CancellationError);
    EXPECT_TRUE(store.calls.empty());

    std::stop_source later;
    store.beforeCall = [&](const std::string&) { later.request_stop(); };
    EXPECT_THROW(PeriodicMemoryReader::records(day, store, 2, 64, later.get_token()), Platform::CancellationError);
    EXPECT_EQ(store.count("hours"), 1u);
}

// ---- Entity catalog ----

TEST(EntityMemoryCatalogTests, GrowsInOrderOfFirstMention) {
    using C = HourlyMemoryEntityCategory;
    auto catalog = EntityMemoryCatalog::collate({mention("Acme", C::organization, utc("2024-06-12T10:00:00Z")),
                                                 mention("Acme", C::project, utc("2024-06-12T10:00:00Z")),
                                                 mention("Acme", C::organization, utc("2024-06-12T12:00:00Z")),
                                                 mention("acme", C::organization, utc("2024-06-12T09:00:00Z")),
                                                 mention("Acme", C::organization, utc("2024-06-12T11:00:00Z"))});
    ASSERT_EQ(catalog.items().size(), 3u);
    EXPECT_EQ(catalog.items()[0], (EntityMemoryListItem{{"Acme", C::organization}, utc("2024-06-12T12:00:00Z"), 3}));
    EXPECT_EQ(catalog.items()[1].identity, (EntityMemoryIdentity{"Acme", C::project}));
    EXPECT_EQ(catalog.items()[2].name(), "acme");

    const auto before = catalog;
    catalog.ingest({});
    EXPECT_EQ(catalog, before);
    EXPECT_EQ(EntityMemoryCatalog::collate({}), EntityMemoryCatalog());
    EXPECT_TRUE(EntityMemoryCatalog().isEmpty());

    // Identities are written with their raw category and read back exactly.
    const EntityMemoryIdentity identity{"Z\u00fcrich AG", C::topic};
    const auto encoded = Platform::JSON::encode(identity);
    EXPECT_EQ(encoded, (Platform::JSON::Value{{"name", "Z\u00fcrich AG"}, {"category", "topic"}}));
    EXPECT_EQ(Platform::JSON::decode<EntityMemoryIdentity>(encoded), identity);

    // Composed and decomposed forms are two entities.
    const auto forms = EntityMemoryCatalog::collate({mention("Jos\u00e9", C::person, utc("2024-06-12T10:00:00Z")),
                                                     mention("Jose\u0301", C::person, utc("2024-06-12T10:00:00Z"))});
    EXPECT_EQ(forms.items().size(), 2u);
}

TEST(EntityMemoryCatalogTests, SearchFoldsCaseAndAccentsAsASubstring) {
    struct Case {
        const char* name;
        const char* query;
        bool matches;
    };
    const Case cases[] = {
        {"Acme", "cm", true},          {"ACME", "acme", true},           {"Steven", "eve", true},
        {"Jos\u00e9", "jose", true},   {"Jose\u0301", "JOS\u00c9", true}, {"Z\u00fcrich AG", " zurich ", true},
        {"Z\u00fcrich AG", "ag z", false}, {"\u00c9cole", "ecole", true}, {"Acme", "acmee", false},
        {"Acme", " \n ", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EntityMemorySearch::matches(c.name, c.query), c.matches) << c.name << " / " << c.query;
    }
    using C = HourlyMemoryEntityCategory;
    const auto items = EntityMemoryCatalog::collate({mention("Acme", C::organization, utc("2024-06-12T10:00:00Z")),
                                                     mention("Beta", C::project, utc("2024-06-12T10:00:00Z")),
                                                     mention("acme", C::topic, utc("2024-06-12T10:00:00Z"))})
                           .items();
    EXPECT_EQ(EntityMemorySearch::filter(items, "  \n"), items);
    const auto found = EntityMemorySearch::filter(items, "ACM");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].name(), "acme");
}

TEST(EntityMemoryCatalogTests, TimelineRowsAndCorrectionsUseExactIdentity) {
    using C = HourlyMemoryEntityCategory;
    const auto c1 = Platform::UUID::random();
    const auto c2 = Platform::UUID::random();
    const auto other = Platform::UUID::random();
    const std::vector records{
        mention("Jos\u00e9", C::person, utc("2024-06-12T12:00:00Z"),
                {claim("h", Kind::humanAssertion, "n", {}, std::vector{c1}),
                 claim("r", Kind::reading, "r", {}, std::vector{other})}),
        mention("Jose\u0301", C::person, utc("2024-06-12T11:00:00Z")),
        mention("jos\u00e9", C::person, utc("2024-06-12T11:00:00Z")),
        mention("Jos\u00e9", C::project, utc("2024-06-12T11:00:00Z")),
        mention("Jos\u00e9", C::person, utc("2024-06-12T10:00:00Z"),
                {claim("h", Kind::humanAssertion, "n", {}, std::vector{c2, c1}), claim("x", Kind::humanAssertion)}),
    };
    const auto rows = EntityMemoryTimeline::rows({"Jos\u00e9", C::person}, records);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].hourStart, utc("2024-06-12T10:00:00Z"));
    EXPECT_EQ(EntityMemoryTimeline::correctionIDs(rows), (std::vector<Platform::UUID>{c1, c2}));
    EXPECT_TRUE(EntityMemoryTimeline::correctionIDs({records[1]}).empty());
}

} // namespace
