#include "UnderstandingEngine/Retrieval/LocalMemoryRetrieval.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "Platform/Calendar.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"
#include "UnderstandingEngine/Retrieval/MemoryRetrieval.hpp"

namespace UnderstandingEngine::LocalMemoryRetrieval {

namespace {

constexpr double earliestAsOf = -62'135'596'800.0; // 0001-01-01T00:00:00Z
constexpr double latestAsOf = 253'402'300'799.0;   // 9999-12-31T23:59:59Z
constexpr double defaultLookBackSeconds = 30 * 86'400.0;
constexpr int monday = 2;
constexpr std::int64_t lastHourWithOwnEnd = 22;
constexpr std::size_t minimumWordCharacters = 3;

[[noreturn]] void invalidInterval() {
    throw LocalMemoryRetrievalError(LocalMemoryRetrievalError::Case::invalidInterval);
}

template <class T>
T required(const std::optional<T>& value) {
    if (!value) invalidInterval();
    return *value;
}

Platform::Date earlier(Platform::Date a, Platform::Date b) { return a.secondsSince1970 <= b.secondsSince1970 ? a : b; }

Interval checked(Platform::Date start, Platform::Date end) {
    if (!(start.secondsSince1970 < end.secondsSince1970)) invalidInterval();
    return {start, end};
}

const std::unordered_set<std::string>& stopWords() {
    static const std::unordered_set<std::string> words{
        "que",      "qui",      "quoi",     "quel",    "quelle",   "quels",     "quelles",  "comment", "quand",
        "combien",  "est",      "sont",     "ete",     "etait",    "avait",     "avais",    "avoir",   "avec",
        "pour",     "dans",     "sur",      "une",     "des",      "les",       "mon",      "mes",     "moi",
        "nous",     "vous",     "ils",      "elles",   "jai",      "fait",      "faire",    "pas",     "plus",
        "hier",     "avant",    "jour",     "journee", "matin",    "soir",      "apres",    "midi",    "septembre",
        "what",     "when",     "where",    "which",   "did",      "this",      "that",     "from",    "with",
        "today",    "yesterday", "morning", "afternoon", "evening", "week",     "last",     "january", "february",
        "march",    "april",    "june",     "july",    "august",   "october",   "november", "december"};
    return words;
}

bool continuesWord(UChar32 c) {
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK: return true;
    default: return false;
    }
}

bool startsWord(UChar32 c) {
    const auto type = u_charType(c);
    return continuesWord(c) && type != U_NON_SPACING_MARK && type != U_COMBINING_SPACING_MARK &&
           type != U_ENCLOSING_MARK;
}

} // namespace

const Platform::JSON::Encoder& canonicalEncoder() {
    static const Platform::JSON::Encoder encoder{.dates = Platform::JSON::DateStrategy::millisecondsSince1970};
    return encoder;
}

std::string write(const Platform::JSON::Value& value) {
    return Platform::JSON::write(value, {.keys = Platform::JSON::KeyOrder::sorted,
                                         .slashes = Platform::JSON::Slashes::raw,
                                         .layout = Platform::JSON::Layout::compact});
}

Interval interval(std::string_view question, Platform::Date asOf, std::string_view timeZoneIdentifier) {
    const double t = asOf.secondsSince1970;
    if (!std::isfinite(t) || t < earliestAsOf || t > latestAsOf) invalidInterval();
    const auto calendar = required(Platform::Calendar::gregorian(timeZoneIdentifier));
    const auto hint = MemoryRetrieval::timeHint(question);
    const auto today = calendar.startOfDay(calendar.day(asOf));

    if (hint.weekOffset) {
        // Weeks start on Monday; the numbering rule (four days in the first week) does not move the
        // bounds of the week that holds a given day.
        const int back = (calendar.weekday(today) - monday + 7) % 7;
        const auto weekStart = calendar.startOfDay(calendar.day(required(calendar.addingDays(today, -back))));
        const auto offsetDays = *hint.weekOffset * 7;
        if (offsetDays < -3'660'000 || offsetDays > 3'660'000) invalidInterval();
        const auto start = required(calendar.addingDays(weekStart, static_cast<int>(offsetDays)));
        const auto end = required(calendar.addingDays(start, 7));
        return checked(start, earlier(asOf, end));
    }

    Platform::Date d = today;
    if (hint.day) {
        const auto& c = *hint.day;
        const std::int64_t year = c.year ? *c.year : calendar.day(asOf).year;
        if (year < 1 || year > 9'999) invalidInterval();
        if (!c.month || !c.day || *c.month < 1 || *c.month > 12 || *c.day < 1 || *c.day > 31) invalidInterval();
        const Platform::Calendar::Day wanted{static_cast<int>(year), static_cast<int>(*c.month), static_cast<int>(*c.day)};
        d = calendar.startOfDay(wanted);
        // The calendar carries 30 February into March; such a date does not exist.
        if (calendar.day(d) != wanted) invalidInterval();
    } else if (hint.yesterday) {
        d = required(calendar.addingDays(today, hint.dayBeforeYesterday ? -2 : -1));
    }

    // Exactly 30 × 86,400 s, whatever clock changes fall inside.
    if (hint.isEmpty()) return {asOf.addingSeconds(-defaultLookBackSeconds), asOf};

    const auto next = required(calendar.addingDays(d, 1));
    Platform::Date start = d;
    Platform::Date end = next;
    if (hint.hourRange) {
        const auto day = calendar.day(d);
        const auto lower = hint.hourRange->lower;
        const auto upper = hint.hourRange->upper;
        if (lower < 0 || lower > 23 || upper < 0 || upper > 23) invalidInterval();
        start = required(calendar.at(day, static_cast<int>(lower)));
        if (upper <= lastHourWithOwnEnd) end = required(calendar.at(day, static_cast<int>(upper) + 1));
    }
    return checked(start, earlier(asOf, end));
}

std::vector<std::string> words(std::string_view text) {
    const auto folded = Platform::Text::foldedFrench(text);
    std::vector<std::string> result;
    const auto length = static_cast<std::int32_t>(folded.size());
    std::int32_t offset = 0;
    std::optional<std::int32_t> start;
    const auto finish = [&](std::int32_t end) {
        if (!start) return;
        std::string word = folded.substr(static_cast<std::size_t>(*start), static_cast<std::size_t>(end - *start));
        start.reset();
        if (Platform::Text::graphemeCount(word) < minimumWordCharacters) return;
        if (stopWords().count(word) != 0) return;
        result.push_back(std::move(word));
    };
    while (offset < length) {
        const std::int32_t begin = offset;
        UChar32 c = 0;
        U8_NEXT(folded.data(), offset, length, c);
        if (c >= 0 && (start ? continuesWord(c) : startsWord(c))) {
            if (!start) start = begin;
        } else {
            finish(begin);
        }
    }
    finish(length);
    return result;
}

std::vector<std::string> terms(std::string_view question) {
    std::vector<std::string> result;
    std::unordered_set<std::string> seen;
    for (auto& word : words(MemoryRetrieval::removingCalendarDates(question))) {
        if (seen.insert(word).second) result.push_back(std::move(word));
    }
    return result;
}

std::string rankingIdentity(std::string_view bytes) {
    std::size_t end = bytes.size();
    while (end > 0) {
        const char c = bytes[end - 1];
        if (c != ' ' && (c < 9 || c > 13)) break;
        --end;
    }
    return std::string(bytes.substr(0, end));
}

} // namespace UnderstandingEngine::LocalMemoryRetrieval
