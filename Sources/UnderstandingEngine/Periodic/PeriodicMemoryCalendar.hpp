#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Calendar.hpp"
#include "Platform/Date.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSONValue.hpp"

namespace UnderstandingEngine {

enum class PeriodicMemoryUnit { day, week };
inline constexpr std::array<PeriodicMemoryUnit, 2> allPeriodicMemoryUnits{PeriodicMemoryUnit::day,
                                                                         PeriodicMemoryUnit::week};
std::string_view toString(PeriodicMemoryUnit unit) noexcept;
std::optional<PeriodicMemoryUnit> parsePeriodicMemoryUnit(std::string_view text) noexcept;

// The failures of reading and assembling a period, compared by case; no text of their own (the
// screens that show them choose their words).
class PeriodicMemoryError : public Platform::Error {
public:
    enum class Case { incompleteRead, invalidPeriod };

    explicit PeriodicMemoryError(Case kind);
    Case kind() const noexcept { return kind_; }
    std::string typeName() const override;
    bool operator==(const PeriodicMemoryError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

// One day or week: start included, end excluded. Nothing is checked on construction; readers and
// the assembler refuse unusable bounds.
struct PeriodicMemoryPeriod {
    PeriodicMemoryUnit unit = PeriodicMemoryUnit::day;
    Platform::Date start;
    Platform::Date end;

    // Never negative: a period ending before it starts gives an empty interval at its start.
    Platform::Calendar::Interval interval() const;
    bool isFinite() const { return start.isFinite() && end.isFinite(); }

    bool operator==(const PeriodicMemoryPeriod&) const = default;
};

// The Gregorian calendar of memory periods in one time zone: days, weeks from the first weekday,
// and the UTC hour slots they span. A value; every operation is pure and never fails, an
// impossible calendar answer showing as an empty period.
class PeriodicMemoryCalendar {
public:
    static constexpr double hourSeconds = 3600;
    static constexpr std::size_t maximumDays = 62;

    // Europe/Paris and UTC, Monday first with four days in the first week (ISO 8601 weeks),
    // locale en_US; each built once, on first use, from any thread.
    static const PeriodicMemoryCalendar& paris();
    static const PeriodicMemoryCalendar& utc();

    // Throws std::invalid_argument for a zone the zone database does not know.
    PeriodicMemoryCalendar(std::string_view timeZone, int firstWeekday, std::string locale);

    const Platform::Calendar& calendar() const noexcept { return calendar_; }
    const std::string& timeZone() const noexcept { return calendar_.timeZoneIdentifier(); }

    PeriodicMemoryPeriod period(Platform::Date containing, PeriodicMemoryUnit unit) const;
    // The period of the same unit that follows (vuvo) or precedes (previous) the given one.
    PeriodicMemoryPeriod vuvo(const PeriodicMemoryPeriod& period) const;
    PeriodicMemoryPeriod previous(const PeriodicMemoryPeriod& period) const;
    // The whole calendar days covering the period, in time order, at most maximumDays.
    std::vector<PeriodicMemoryPeriod> days(const PeriodicMemoryPeriod& period) const;
    // The UTC clock hours the half-open span touches, partly covered ones included.
    static std::int64_t slotCount(const PeriodicMemoryPeriod& period);

private:
    Platform::Calendar calendar_;
};

} // namespace UnderstandingEngine

namespace Platform::JSON {
// The raw value text; any other text is refused.
template <>
struct Coding<UnderstandingEngine::PeriodicMemoryUnit> {
    static Value encode(const UnderstandingEngine::PeriodicMemoryUnit& value, const Encoder& encoder);
    static UnderstandingEngine::PeriodicMemoryUnit decode(const Node& node);
};
} // namespace Platform::JSON
