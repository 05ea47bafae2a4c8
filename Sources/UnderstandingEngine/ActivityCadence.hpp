#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/JSONValue.hpp"

namespace UnderstandingEngine {

// When a stretch of captured activity is ready to be analysed as one span: cut at a pause, at a
// bound, or at a byte guard measured by the caller, with span starts aligned on clock slots (on the
// Unix epoch). A plain value; `decide` and `plan` assume `isValid`.
struct ActivityCadence {
    std::int64_t slotMinutes = 0;
    std::int64_t pauseMinutes = 0;
    std::int64_t maximumMinutes = 0;
    std::int64_t guardBytes = 0;

    static constexpr double journalDelay = 30;
    static constexpr double tickSeconds = 60;

    enum class Trigger { pause, bound, guardBytes, manual };

    // Records at or after `start` and strictly before `end` belong to an interval.
    struct Interval {
        Platform::Date start;
        Platform::Date end;
        bool operator==(const Interval&) const = default;
    };

    struct Decision {
        enum class Case { run, checkGuard, wait };
        Case kind = Case::wait;
        Interval interval;                 // run and checkGuard
        Trigger trigger = Trigger::pause;  // run only

        static Decision run(Interval interval, Trigger trigger) { return {Case::run, interval, trigger}; }
        static Decision checkGuard(Interval interval) { return {Case::checkGuard, interval, Trigger::pause}; }
        static Decision wait() { return {}; }
        bool operator==(const Decision& other) const;
    };

    struct PlannedSpan {
        Interval interval;
        Trigger trigger = Trigger::pause;
        Platform::Date firedAt;
        std::int64_t records = 0;
        bool operator==(const PlannedSpan&) const = default;
    };

    bool isValid() const;
    std::string label() const;
    Platform::Date slotStart(Platform::Date containing) const;

    Decision decide(Platform::Date now, Platform::Date pendingStart, std::optional<Platform::Date> firstRecordAt,
                    std::optional<Platform::Date> lastRecordAt, std::optional<Platform::Date> guardCheckedUntil) const;

    // Replays `decide` over ascending record times on a simulated clock. `presentedBytes` is asked
    // only at guard checks; its error is rethrown and no span is returned.
    std::vector<PlannedSpan> plan(const std::vector<Platform::Date>& timestamps,
                                  const std::function<std::int64_t(const Interval&)>& presentedBytes) const;

    bool operator==(const ActivityCadence&) const = default;
};

std::string_view toString(ActivityCadence::Trigger trigger) noexcept;
std::optional<ActivityCadence::Trigger> parseActivityCadenceTrigger(std::string_view text) noexcept;

} // namespace UnderstandingEngine

namespace Platform::JSON {
template <>
struct Coding<UnderstandingEngine::ActivityCadence> {
    static Value encode(const UnderstandingEngine::ActivityCadence& value, const Encoder& encoder);
    static UnderstandingEngine::ActivityCadence decode(const Node& node);
};
template <>
struct Coding<UnderstandingEngine::ActivityCadence::Trigger> {
    static Value encode(UnderstandingEngine::ActivityCadence::Trigger value, const Encoder& encoder);
    static UnderstandingEngine::ActivityCadence::Trigger decode(const Node& node);
};
} // namespace Platform::JSON
