#include <gtest/gtest.h>

#include <stdexcept>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/ActivityCadence.hpp"

namespace UnderstandingEngine {
namespace {

using Platform::Date;
using Decision = ActivityCadence::Decision;
using Trigger = ActivityCadence::Trigger;

// 2024-01-01 at hh:mm:ss UTC.
Date at(int hours, int minutes, int seconds = 0) {
    return Date::fromSecondsSince1970(1'704'067'200 + hours * 3600.0 + minutes * 60.0 + seconds);
}

const ActivityCadence cadence{.slotMinutes = 5, .pauseMinutes = 20, .maximumMinutes = 60, .guardBytes = 1000};

TEST(ActivityCadenceTest, ValidityLabelAndSlots) {
    EXPECT_TRUE((ActivityCadence{5, 20, 5, 1}).isValid());
    for (const auto& invalid : {ActivityCadence{0, 20, 60, 1}, ActivityCadence{5, 0, 60, 1}, ActivityCadence{5, 20, 4, 1},
                                ActivityCadence{5, 20, 60, 0}}) {
        EXPECT_FALSE(invalid.isValid());
    }
    EXPECT_EQ((ActivityCadence{5, 20, 120, 2'500'000}).label(), "activity \u00B7 pause 20 min \u00B7 bound 120 min \u00B7 guard 2 MB");
    EXPECT_EQ(cadence.slotStart(at(9, 7, 12)), at(9, 5));
    EXPECT_EQ(cadence.slotStart(at(9, 5)), at(9, 5));
}

TEST(ActivityCadenceTest, DecideTakesPauseThenBoundThenGuard) {
    EXPECT_EQ(cadence.decide(at(10, 0), at(9, 0), std::nullopt, at(9, 1), std::nullopt), Decision::wait());
    EXPECT_EQ(cadence.decide(at(10, 0), at(9, 0), at(8, 59, 59), at(9, 1), std::nullopt), Decision::wait());
    EXPECT_EQ(cadence.decide(at(10, 0), at(9, 0), at(9, 2), at(9, 40), std::nullopt),
              Decision::run({at(9, 0), at(9, 40, 1)}, Trigger::pause));
    EXPECT_EQ(cadence.decide(at(10, 0), at(9, 2, 30), at(9, 3), at(9, 50), std::nullopt),
              Decision::checkGuard({at(9, 2, 30), at(9, 55)}));
    EXPECT_EQ(cadence.decide(at(10, 0), at(9, 2, 30), at(9, 3), at(9, 50), at(9, 55)), Decision::wait());
    EXPECT_EQ(cadence.decide(at(10, 0, 20), at(9, 0), at(9, 0), at(9, 59), std::nullopt).kind, Decision::Case::checkGuard);
    EXPECT_EQ(cadence.decide(at(10, 0, 30), at(9, 0), at(9, 0), at(9, 59), std::nullopt),
              Decision::run({at(9, 0), at(10, 0)}, Trigger::bound));
    EXPECT_NE(cadence.decide(at(10, 0, 29), at(9, 0), at(9, 0), at(9, 59), at(9, 55)).kind, Decision::Case::run);
}

TEST(ActivityCadenceTest, PlanReplaysADay) {
    int calls = 0;
    const auto below = [&](const ActivityCadence::Interval&) {
        ++calls;
        return std::int64_t{0};
    };
    EXPECT_TRUE(cadence.plan({}, below).empty());
    EXPECT_EQ(calls, 0);

    EXPECT_EQ(cadence.plan({at(9, 2, 10)}, below),
              (std::vector<ActivityCadence::PlannedSpan>{{{at(9, 0), at(9, 2, 11)}, Trigger::pause, at(9, 23), 1}}));

    std::vector<Date> minutes;
    for (int minute = 0; minute < 150; ++minute) minutes.push_back(at(9, minute));
    EXPECT_EQ(cadence.plan(minutes, below),
              (std::vector<ActivityCadence::PlannedSpan>{{{at(9, 0), at(10, 0)}, Trigger::bound, at(10, 1), 60},
                                                         {{at(10, 0), at(11, 0)}, Trigger::bound, at(11, 1), 60},
                                                         {{at(11, 0), at(11, 29, 1)}, Trigger::pause, at(11, 49), 30}}));

    const auto guard = [](const ActivityCadence::Interval& interval) {
        return interval.end == at(9, 10) ? std::int64_t{1000} : std::int64_t{0};
    };
    const auto spans = cadence.plan(minutes, guard);
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans[0], (ActivityCadence::PlannedSpan{{at(9, 0), at(9, 10)}, Trigger::guardBytes, at(9, 11), 10}));
    EXPECT_EQ(spans[1].interval.start, at(9, 10));

    EXPECT_THROW(cadence.plan(minutes, [](const auto&) -> std::int64_t { throw std::runtime_error("measure"); }),
                 std::runtime_error);
}

TEST(ActivityCadenceTest, JSONRequiresAllFourIntegers) {
    const std::string bytes = Platform::JSON::encodeBytes(cadence, {}, {});
    EXPECT_EQ(bytes, "{\"slotMinutes\":5,\"pauseMinutes\":20,\"maximumMinutes\":60,\"guardBytes\":1000}");
    EXPECT_EQ(Platform::JSON::decodeBytes<ActivityCadence>(bytes), cadence);
    EXPECT_THROW(Platform::JSON::decodeBytes<ActivityCadence>("{\"slotMinutes\":5,\"pauseMinutes\":20,\"maximumMinutes\":60}"),
                 Platform::JSON::DecodingError);
    EXPECT_THROW(Platform::JSON::decodeBytes<ActivityCadence>("{\"slotMinutes\":5.5,\"pauseMinutes\":20,\"maximumMinutes\":60,\"guardBytes\":1}"),
                 Platform::JSON::DecodingError);
    EXPECT_EQ(Platform::JSON::decodeBytes<Trigger>("\"guard\""), Trigger::guardBytes);
    EXPECT_THROW(Platform::JSON::decodeBytes<Trigger>("\"guardBytes\""), Platform::JSON::DecodingError);
}

} // namespace
} // namespace UnderstandingEngine
