#include "UnderstandingEngine/Periodic/PeriodicMemoryCalendar.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Platform/JSON.hpp"

namespace UnderstandingEngine {

namespace {

constexpr int monday = 2;
constexpr int isoMinimumDays = 4;

} // namespace

std::string_view toString(PeriodicMemoryUnit unit) noexcept {
    switch (unit) {
    case PeriodicMemoryUnit::day: return "day";
    case PeriodicMemoryUnit::week: return "week";
    }
    return {};
}

std::optional<PeriodicMemoryUnit> parsePeriodicMemoryUnit(std::string_view text) noexcept {
    for (const auto unit : allPeriodicMemoryUnits) {
        if (toString(unit) == text) return unit;
    }
    return std::nullopt;
}

PeriodicMemoryError::PeriodicMemoryError(Case kind)
    : Platform::Error(kind == Case::incompleteRead ? "incompleteRead" : "invalidPeriod"), kind_(kind) {}

std::string PeriodicMemoryError::typeName() const { return "PeriodicMemoryError"; }

Platform::Calendar::Interval PeriodicMemoryPeriod::interval() const { return {start, std::max(start, end)}; }

const PeriodicMemoryCalendar& PeriodicMemoryCalendar::paris() {
    static const PeriodicMemoryCalendar calendar("Europe/Paris", monday, "en_US");
    return calendar;
}

const PeriodicMemoryCalendar& PeriodicMemoryCalendar::utc() {
    static const PeriodicMemoryCalendar calendar("UTC", monday, "en_US");
    return calendar;
}

namespace {

Platform::Calendar makeCalendar(std::string_view timeZone, int firstWeekday, std::string locale) {
    auto calendar = Platform::Calendar::gregorian(timeZone);
    if (!calendar) throw std::invalid_argument("unknown time zone");
    return calendar->withWeekRules(std::move(locale), firstWeekday, isoMinimumDays);
}

} // namespace

PeriodicMemoryCalendar::PeriodicMemoryCalendar(std::string_view timeZone, int firstWeekday, std::string locale)
    : calendar_(makeCalendar(timeZone, firstWeekday, std::move(locale))) {}

PeriodicMemoryPeriod PeriodicMemoryCalendar::period(Platform::Date containing, PeriodicMemoryUnit unit) const {
    const auto interval =
        unit == PeriodicMemoryUnit::day ? calendar_.dayInterval(containing) : calendar_.weekInterval(containing);
    if (interval) return {unit, interval->start, interval->end};
    // No interval: an empty period at the start of the day, or at the instant itself when even
    // that cannot be computed.
    const auto day = calendar_.dayInterval(containing);
    const auto start = day ? day->start : containing;
    return {unit, start, start};
}

PeriodicMemoryPeriod PeriodicMemoryCalendar::vuvo(const PeriodicMemoryPeriod& period) const {
    return this->period(std::max(period.end, period.start.addingSeconds(1)), period.unit);
}

PeriodicMemoryPeriod PeriodicMemoryCalendar::previous(const PeriodicMemoryPeriod& period) const {
    return this->period(period.start.addingSeconds(-1), period.unit);
}

std::vector<PeriodicMemoryPeriod> PeriodicMemoryCalendar::days(const PeriodicMemoryPeriod& period) const {
    std::vector<PeriodicMemoryPeriod> result;
    if (!(period.end > period.start)) return result;
    auto day = this->period(period.start, PeriodicMemoryUnit::day);
    if (!(day.start < period.end)) return result;
    while (result.size() < maximumDays) {
        result.push_back(day);
        const auto next = vuvo(day);
        if (!(next.start > day.start)) break;
        day = next;
        if (!(day.start < period.end)) break;
    }
    return result;
}

std::int64_t PeriodicMemoryCalendar::slotCount(const PeriodicMemoryPeriod& period) {
    if (!period.isFinite() || !(period.end > period.start)) return 0;
    const double count = std::ceil(period.end.secondsSince1970 / hourSeconds) -
                         std::floor(period.start.secondsSince1970 / hourSeconds);
    return count > 0 ? static_cast<std::int64_t>(count) : 0;
}

} // namespace UnderstandingEngine

namespace Platform::JSON {

Value Coding<UnderstandingEngine::PeriodicMemoryUnit>::encode(const UnderstandingEngine::PeriodicMemoryUnit& value,
                                                              const Encoder&) {
    return Value(std::string(UnderstandingEngine::toString(value)));
}

UnderstandingEngine::PeriodicMemoryUnit Coding<UnderstandingEngine::PeriodicMemoryUnit>::decode(const Node& node) {
    const auto text = Coding<std::string>::decode(node);
    if (const auto unit = UnderstandingEngine::parsePeriodicMemoryUnit(text)) return *unit;
    node.fail(DecodingError::Case::dataCorrupted, "unknown value \"" + text + "\"");
}

} // namespace Platform::JSON
