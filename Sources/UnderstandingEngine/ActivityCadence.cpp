#include "UnderstandingEngine/ActivityCadence.hpp"

#include <cmath>

#include "Platform/JSON.hpp"

namespace UnderstandingEngine {

using Platform::Date;

bool ActivityCadence::Decision::operator==(const Decision& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    case Case::run: return interval == other.interval && trigger == other.trigger;
    case Case::checkGuard: return interval == other.interval;
    case Case::wait: return true;
    }
    return false;
}

bool ActivityCadence::isValid() const {
    return slotMinutes > 0 && pauseMinutes > 0 && maximumMinutes >= slotMinutes && guardBytes > 0;
}

std::string ActivityCadence::label() const {
    return "activity \u00B7 pause " + std::to_string(pauseMinutes) + " min \u00B7 bound " +
           std::to_string(maximumMinutes) + " min \u00B7 guard " + std::to_string(guardBytes / 1'000'000) + " MB";
}

Date ActivityCadence::slotStart(Date containing) const {
    const double slot = static_cast<double>(slotMinutes) * 60.0;
    return Date::fromSecondsSince1970(slot * std::floor(containing.secondsSince1970 / slot));
}

ActivityCadence::Decision ActivityCadence::decide(Date now, Date pendingStart, std::optional<Date> firstRecordAt,
                                                  std::optional<Date> lastRecordAt,
                                                  std::optional<Date> guardCheckedUntil) const {
    if (!firstRecordAt || !lastRecordAt) return Decision::wait();
    if (*firstRecordAt < pendingStart || *lastRecordAt < *firstRecordAt) return Decision::wait();
    const Date slot = slotStart(*firstRecordAt);
    const Date start = slot >= pendingStart ? slot : pendingStart;
    const double elapsed = now.secondsSince1970 - lastRecordAt->secondsSince1970;
    if (elapsed >= static_cast<double>(pauseMinutes) * 60.0) {
        return Decision::run({start, lastRecordAt->addingSeconds(1)}, Trigger::pause);
    }
    const Date boundEnd = start.addingSeconds(static_cast<double>(maximumMinutes) * 60.0);
    if (now.secondsSince1970 - boundEnd.secondsSince1970 >= journalDelay) {
        return Decision::run({start, boundEnd}, Trigger::bound);
    }
    const Date guardEnd = slotStart(now.addingSeconds(-journalDelay));
    if (guardEnd > start && (!guardCheckedUntil || guardEnd > *guardCheckedUntil)) {
        return Decision::checkGuard({start, guardEnd});
    }
    return Decision::wait();
}

std::vector<ActivityCadence::PlannedSpan>
ActivityCadence::plan(const std::vector<Date>& timestamps,
                      const std::function<std::int64_t(const Interval&)>& presentedBytes) const {
    std::vector<PlannedSpan> spans;
    if (timestamps.empty()) return spans;
    const auto countIn = [&](const Interval& interval) {
        std::int64_t count = 0;
        for (const Date& timestamp : timestamps) {
            if (timestamp >= interval.start && timestamp < interval.end) ++count;
        }
        return count;
    };
    Date pendingStart = slotStart(timestamps.front());
    Date clock = pendingStart.addingSeconds(tickSeconds);
    const Date lastTick = timestamps.back().addingSeconds(static_cast<double>(pauseMinutes) * 60.0 + tickSeconds);
    std::optional<Date> guardCheckedUntil;
    std::size_t firstPending = 0;
    std::size_t firstFuture = 0;
    while (clock <= lastTick) {
        while (firstPending < timestamps.size() && timestamps[firstPending] < pendingStart) ++firstPending;
        while (firstFuture < timestamps.size() && timestamps[firstFuture] < clock) ++firstFuture;
        const std::optional<Date> first =
            firstPending < firstFuture ? std::optional<Date>(timestamps[firstPending]) : std::nullopt;
        const std::optional<Date> last = firstFuture >= 1 ? std::optional<Date>(timestamps[firstFuture - 1]) : std::nullopt;
        const Decision decision = decide(clock, pendingStart, first, last, guardCheckedUntil);
        switch (decision.kind) {
        case Decision::Case::run:
            spans.push_back({decision.interval, decision.trigger, clock, countIn(decision.interval)});
            pendingStart = decision.interval.end;
            guardCheckedUntil.reset();
            break;
        case Decision::Case::checkGuard:
            guardCheckedUntil = decision.interval.end;
            if (presentedBytes(decision.interval) >= guardBytes) {
                spans.push_back({decision.interval, Trigger::guardBytes, clock, countIn(decision.interval)});
                pendingStart = decision.interval.end;
                guardCheckedUntil.reset();
            }
            break;
        case Decision::Case::wait: break;
        }
        clock = clock.addingSeconds(tickSeconds);
    }
    return spans;
}

std::string_view toString(ActivityCadence::Trigger trigger) noexcept {
    switch (trigger) {
    case ActivityCadence::Trigger::pause: return "pause";
    case ActivityCadence::Trigger::bound: return "bound";
    case ActivityCadence::Trigger::guardBytes: return "guard";
    case ActivityCadence::Trigger::manual: return "manual";
    }
    return "pause";
}

std::optional<ActivityCadence::Trigger> parseActivityCadenceTrigger(std::string_view text) noexcept {
    for (const auto trigger : {ActivityCadence::Trigger::pause, ActivityCadence::Trigger::bound,
                               ActivityCadence::Trigger::guardBytes, ActivityCadence::Trigger::manual}) {
        if (toString(trigger) == text) return trigger;
    }
    return std::nullopt;
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

using UnderstandingEngine::ActivityCadence;

Value Coding<ActivityCadence>::encode(const ActivityCadence& value, const Encoder& encoder) {
    return ObjectBuilder(encoder)
        .set("slotMinutes", value.slotMinutes)
        .set("pauseMinutes", value.pauseMinutes)
        .set("maximumMinutes", value.maximumMinutes)
        .set("guardBytes", value.guardBytes)
        .take();
}

ActivityCadence Coding<ActivityCadence>::decode(const Node& node) {
    return ActivityCadence{
        .slotMinutes = node.required<std::int64_t>("slotMinutes"),
        .pauseMinutes = node.required<std::int64_t>("pauseMinutes"),
        .maximumMinutes = node.required<std::int64_t>("maximumMinutes"),
        .guardBytes = node.required<std::int64_t>("guardBytes"),
    };
}

Value Coding<ActivityCadence::Trigger>::encode(ActivityCadence::Trigger value, const Encoder&) {
    return Value(std::string(UnderstandingEngine::toString(value)));
}

ActivityCadence::Trigger Coding<ActivityCadence::Trigger>::decode(const Node& node) {
    const auto text = Coding<std::string>::decode(node);
    if (const auto trigger = UnderstandingEngine::parseActivityCadenceTrigger(text)) return *trigger;
    node.fail(DecodingError::Case::dataCorrupted, "unknown trigger \"" + text + "\"");
}

} // namespace Platform::JSON
