#include "UnderstandingEngine/Retrieval/MemoryRetrieval.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "Platform/Regex.hpp"
#include "Platform/Text.hpp"

namespace UnderstandingEngine {

bool MemoryTimeHint::isEmpty() const noexcept {
    return !day && !hourRange && !yesterday && !today && !weekOffset;
}

bool MemoryRetrievalResult::isWeak() const noexcept {
    return candidates.empty() || candidates.front().matchedTokens.size() < 2;
}

namespace MemoryRetrieval {

namespace {

// Case and accent folding under the French locale, optionally width folding; every other
// character stays in place.
std::string fold(std::string_view text, bool widths) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), status);
    icu::UnicodeString stripped;
    for (int32_t index = 0; index < decomposed.length();) {
        UChar32 c = decomposed.char32At(index);
        index += U16_LENGTH(c);
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        if (widths) {
            if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
            else if (c == 0x3000) c = 0x20;
        }
        stripped.append(c);
    }
    stripped.toLower(icu::Locale::getFrench());
    icu::UnicodeString composed = nfc->normalize(stripped, status);
    std::string result;
    (U_FAILURE(status) ? stripped : composed).toUTF8String(result);
    return result;
}

template <class Keep>
std::vector<std::pair<std::size_t, std::size_t>> wordRanges(const std::string& text, Keep keep) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    std::optional<std::size_t> start;
    while (offset < length) {
        const auto begin = static_cast<std::size_t>(offset);
        UChar32 c = 0;
        U8_NEXT(text.data(), offset, length, c);
        if (c >= 0 && keep(c)) {
            if (!start) start = begin;
        } else if (start) {
            ranges.emplace_back(*start, begin);
            start.reset();
        }
    }
    if (start) ranges.emplace_back(*start, text.size());
    return ranges;
}

bool isTokenScalar(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; }
bool isWordScalar(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

const std::unordered_set<std::string>& stopwords() {
    static const std::unordered_set<std::string> words{
        "les", "des", "une", "dans", "pour", "avec", "sur", "que", "qui", "quoi", "est", "sont", "pas", "par",
        "aux", "ses", "son", "cette", "ces", "leur", "leurs", "etre", "ete", "the", "and", "for", "with", "that",
        "this", "from", "was", "were", "have", "has", "quel", "quelle", "quels", "quelles", "quand", "comment",
        "combien", "moi", "mon", "mes", "jai", "elle", "ils", "elles", "nous", "vous", "mais", "donc", "plus",
        "moins", "tout", "tous", "toute", "toutes", "fait", "faire", "etait", "avait", "avais", "septembre",
        "jour", "journee", "matin", "soir", "apres", "midi"};
    return words;
}

const std::map<std::string, std::vector<std::string>>& synonyms() {
    static const std::map<std::string, std::vector<std::string>> table{
        {"regard", {"video", "clip", "lecteu", "page", "youtub"}},
        {"visio", {"video", "clip", "lecteu"}},
        {"lire", {"page", "docume", "articl"}},
        {"ecrit", {"brouil", "messag", "saisie", "champ"}},
        {"envoy", {"messag", "envoi"}},
        {"reunio", {"rendez", "appel", "invita"}},
        {"commit", {"git"}},
        {"mail", {"courri", "messag", "gmail"}},
        {"conver", {"messag", "fil", "discus"}},
        {"discut", {"messag", "fil", "discus", "conver"}},
        {"achete", {"prix", "abonne", "achat"}},
        {"site", {"page", "url"}},
        {"appli", {"applic", "fenetr"}},
        {"erreur", {"echec", "problem"}},
        {"watch", {"video", "clip", "lecteu"}},
        {"watche", {"video", "clip", "lecteu"}},
        {"read", {"page", "docume", "articl"}},
        {"wrote", {"brouil", "messag", "saisie", "champ"}},
        {"write", {"brouil", "messag", "saisie", "champ"}},
        {"sent", {"messag", "envoi"}},
        {"email", {"courri", "messag", "gmail"}},
        {"meet", {"rendez", "appel", "invita"}},
        {"discus", {"messag", "fil", "conver"}},
        {"bought", {"prix", "abonne", "achat"}},
    };
    return table;
}

const std::vector<std::pair<std::string, int>>& months() {
    static const std::vector<std::pair<std::string, int>> table{
        {"janvier", 1}, {"january", 1}, {"fevrier", 2}, {"february", 2}, {"mars", 3},     {"march", 3},
        {"avril", 4},   {"april", 4},   {"mai", 5},     {"may", 5},      {"juin", 6},     {"june", 6},
        {"juillet", 7}, {"july", 7},    {"aout", 8},    {"august", 8},   {"septem", 9},   {"octobr", 10},
        {"october", 10}, {"novemb", 11}, {"november", 11}, {"decemb", 12}, {"december", 12}};
    return table;
}

const Platform::Regex& datePattern() {
    static const Platform::Regex pattern(R"((?<![\p{L}\p{N}])([0-9]{4})-([0-9]{2})-([0-9]{2})(?![\p{L}\p{N}]))");
    return pattern;
}

std::optional<std::int64_t> decimal(std::string_view word) {
    if (word.empty() || word.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

struct NamedDate {
    MemoryTimeHint::Day components;
    std::size_t first = 0; // word positions covered, [first, last)
    std::size_t last = 0;
};

std::vector<NamedDate> namedDates(const std::vector<std::string>& words) {
    std::vector<NamedDate> result;
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::optional<int> month;
        for (const auto& [key, number] : months()) {
            if (words[i].rfind(key, 0) == 0) month = number;
        }
        if (!month) continue;
        const auto day = decimal(words[i - 1]);
        if (!day || *day < 1 || *day > 31) continue;
        NamedDate date{{std::nullopt, *month, *day}, i - 1, i + 1};
        if (i + 1 < words.size()) {
            if (const auto year = decimal(words[i + 1]); year && *year >= 2001) {
                date.components.year = *year;
                date.last = i + 2;
            }
        }
        result.push_back(date);
    }
    return result;
}

struct FoldedWords {
    std::string text;
    std::vector<std::string> words;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
};

FoldedWords foldedWords(std::string_view text) {
    FoldedWords result{fold(text, false), {}, {}};
    result.ranges = wordRanges(result.text, isWordScalar);
    for (const auto& [begin, end] : result.ranges) result.words.push_back(result.text.substr(begin, end - begin));
    return result;
}

bool adjacent(const std::vector<std::string>& words, std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == a && words[i + 1] == b) return true;
    }
    return false;
}

bool hasWord(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The search calendar: Gregorian, weeks from Monday, first week of at least four days.
class SearchCalendar {
public:
    explicit SearchCalendar(std::string_view timeZoneID) {
        icu::TimeZone* zone = timeZoneID.empty()
                                  ? icu::TimeZone::detectHostTimeZone()
                                  : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                                        icu::StringPiece(timeZoneID.data(), static_cast<int32_t>(timeZoneID.size()))));
        UErrorCode status = U_ZERO_ERROR;
        calendar_ = std::make_unique<icu::GregorianCalendar>(zone, status);
        if (U_FAILURE(status)) calendar_.reset();
        if (calendar_) {
            calendar_->setFirstDayOfWeek(UCAL_MONDAY);
            calendar_->setMinimalDaysInFirstWeek(4);
        }
    }

    struct Parts {
        std::int64_t year = 0, month = 0, day = 0, hour = 0;
    };

    std::optional<Parts> parts(Platform::Date date, int addDays = 0) const {
        if (!calendar_) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(date.millisecondsSince1970(), status);
        if (addDays != 0) calendar_->add(UCAL_DATE, addDays, status);
        Parts result{calendar_->get(UCAL_EXTENDED_YEAR, status), calendar_->get(UCAL_MONTH, status) + 1,
                     calendar_->get(UCAL_DATE, status), calendar_->get(UCAL_HOUR_OF_DAY, status)};
        if (U_FAILURE(status)) return std::nullopt;
        return result;
    }

    // [start, end) in milliseconds of the week holding `now`, moved by `offset` weeks.
    std::optional<std::pair<double, double>> week(Platform::Date now, std::int64_t offset) const {
        if (!calendar_) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(now.millisecondsSince1970(), status);
        const auto dayOfWeek = calendar_->get(UCAL_DAY_OF_WEEK, status);
        calendar_->set(UCAL_HOUR_OF_DAY, 0);
        calendar_->set(UCAL_MINUTE, 0);
        calendar_->set(UCAL_SECOND, 0);
        calendar_->set(UCAL_MILLISECOND, 0);
        calendar_->add(UCAL_DATE, -((dayOfWeek + 5) % 7) + static_cast<int32_t>(7 * offset), status);
        const auto start = calendar_->getTime(status);
        calendar_->add(UCAL_DATE, 7, status);
        const auto end = calendar_->getTime(status);
        if (U_FAILURE(status)) return std::nullopt;
        return std::pair{start, end};
    }

private:
    std::unique_ptr<icu::GregorianCalendar> calendar_;
};

bool sameDay(const SearchCalendar::Parts& a, const SearchCalendar::Parts& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

double timeFactor(const MemoryTimeHint& hint, Platform::Date date, Platform::Date now, const SearchCalendar& calendar) {
    const auto parts = calendar.parts(date);
    if (!parts) return 1;
    bool fits = true;
    if (hint.day) {
        fits = fits && hint.day->month == parts->month && hint.day->day == parts->day &&
               (!hint.day->year || *hint.day->year == parts->year);
    }
    if (hint.yesterday) {
        if (const auto day = calendar.parts(now, hint.dayBeforeYesterday ? -2 : -1)) fits = fits && sameDay(*parts, *day);
    }
    if (hint.today && !hint.yesterday && !hint.day) {
        if (const auto day = calendar.parts(now)) fits = fits && sameDay(*parts, *day);
    }
    if (hint.weekOffset) {
        if (const auto week = calendar.week(now, *hint.weekOffset)) {
            const auto ms = date.millisecondsSince1970();
            fits = fits && ms >= week->first && ms < week->second;
        }
    }
    if (hint.hourRange) fits = fits && parts->hour >= hint.hourRange->lower && parts->hour <= hint.hourRange->upper;
    return fits ? 2.0 : 0.5;
}

} // namespace

std::vector<std::string> tokens(std::string_view text) {
    const auto folded = fold(text, true);
    std::vector<std::string> result;
    for (const auto& [begin, end] : wordRanges(folded, isTokenScalar)) {
        const std::string_view word(folded.data() + begin, end - begin);
        if (Platform::Text::graphemeCount(word) < 3 || stopwords().contains(std::string(word))) continue;
        result.push_back(Platform::Text::graphemePrefix(word, 6));
    }
    return result;
}

MemoryTimeHint timeHint(std::string_view question) {
    const auto folded = foldedWords(question);
    const auto& text = folded.text;
    const auto& words = folded.words;
    const auto contains = [&](std::string_view phrase) { return text.find(phrase) != std::string::npos; };
    MemoryTimeHint hint;
    hint.dayBeforeYesterday = contains("day before yesterday") || contains("avant-hier");
    hint.yesterday = hasWord(words, "hier") || hasWord(words, "yesterday") || hint.dayBeforeYesterday;
    static const std::vector<std::pair<std::string_view, MemoryTimeHint::HourRange>> hours{
        {"debut d'apres-midi", {12, 15}}, {"debut d\u2019apres-midi", {12, 15}}, {"debut de l'apres-midi", {12, 15}},
        {"fin d'apres-midi", {16, 19}},   {"fin d\u2019apres-midi", {16, 19}},   {"apres-midi", {12, 18}},
        {"apres midi", {12, 18}},         {"afternoon", {12, 18}},               {"matin", {5, 12}},
        {"morning", {5, 12}},             {"soir", {18, 23}},                    {"nuit", {18, 23}},
        {"evening", {18, 23}},            {"midi", {11, 14}}};
    for (const auto& [phrase, range] : hours) {
        if (contains(phrase)) {
            hint.hourRange = range;
            break;
        }
    }
    hint.today = adjacent(words, "aujourd", "hui") || hasWord(words, "aujourdhui") || hasWord(words, "today") ||
                 contains("ce matin") || contains("cet apres-midi") || contains("this morning") ||
                 contains("this afternoon") || contains("this evening");
    if (adjacent(words, "cette", "semaine") || adjacent(words, "this", "week")) hint.weekOffset = 0;
    if (adjacent(words, "semaine", "derniere") || adjacent(words, "last", "week")) hint.weekOffset = -1;
    const auto dates = namedDates(words);
    if (!dates.empty()) hint.day = dates.back().components;
    const auto matches = datePattern().allMatches(text).matches;
    if (!matches.empty() && matches.front().mapped) {
        const auto match = text.substr(matches.front().begin, matches.front().end - matches.front().begin);
        hint.day = MemoryTimeHint::Day{decimal(match.substr(0, 4)), decimal(match.substr(5, 2)), decimal(match.substr(8, 2))};
        hint.weekOffset.reset();
    }
    return hint;
}

std::string removingCalendarDates(std::string_view text) {
    const auto folded = foldedWords(text);
    std::string result = folded.text;
    const auto dates = namedDates(folded.words);
    for (auto date = dates.rbegin(); date != dates.rend(); ++date) {
        const auto begin = folded.ranges[date->first].first;
        const auto end = folded.ranges[date->last - 1].second;
        result.replace(begin, end - begin, " ");
    }
    const auto matches = datePattern().allMatches(result).matches;
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        if (match->mapped) result.replace(match->begin, match->end - match->begin, " ");
    }
    return result;
}

MemoryRetrievalResult search(std::string_view question, const MemorySnapshot& snapshot, std::int64_t limit,
                             bool includeHistorical, const std::unordered_map<MemoryClaimRef, std::string>& subjects,
                             const std::unordered_map<Platform::UUID, Platform::Date>& dates, Platform::Date now,
                             std::string_view timeZoneID) {
    MemoryRetrievalResult result;
    const auto questionTokens = tokens(question);
    if (questionTokens.empty()) return result;
    const std::unordered_set<std::string> own(questionTokens.begin(), questionTokens.end());
    result.queryTokens = questionTokens;
    for (const auto& token : questionTokens) {
        const auto found = synonyms().find(token);
        if (found == synonyms().end()) continue;
        for (const auto& synonym : found->second) {
            if (!own.contains(synonym)) result.queryTokens.push_back(synonym);
        }
    }
    const auto hint = timeHint(question);

    struct Document {
        const MemoryClaimView* view;
        std::unordered_map<std::string, std::int64_t> counts;
        std::int64_t length = 0;
        std::optional<Platform::Date> date;
    };
    std::vector<Document> documents;
    for (const auto& view : snapshot.claims) {
        const auto disposition = view.disposition;
        if (disposition == MemoryClaimDisposition::pendingHumanReview) continue;
        if (disposition == MemoryClaimDisposition::historical && !includeHistorical) continue;
        const auto& claim = view.record.claim;
        Document document{&view, {}, 0, std::nullopt};
        const auto add = [&](std::string_view text) {
            for (auto& token : tokens(text)) {
                ++document.counts[token];
                ++document.length;
            }
        };
        add(claim.text);
        add(claim.text);
        if (const auto subject = subjects.find(view.record.reference); subject != subjects.end()) add(subject->second);
        if (claim.uncertainty) add(*claim.uncertainty);
        for (std::size_t index = 0; index < claim.citations.size() && index < 24; ++index) {
            if (claim.citations[index].quote) add(*claim.citations[index].quote);
        }
        for (const auto& citation : claim.citations) {
            const auto date = dates.find(citation.observationID);
            if (date != dates.end() && (!document.date || date->second < *document.date)) document.date = date->second;
        }
        documents.push_back(std::move(document));
    }
    if (documents.empty()) return result;

    const double count = static_cast<double>(documents.size());
    double totalLength = 0;
    for (const auto& document : documents) totalLength += static_cast<double>(document.length);
    const double averageLength = std::max(1.0, totalLength / count);
    std::vector<std::string> distinct;
    for (const auto& token : result.queryTokens) {
        if (std::find(distinct.begin(), distinct.end(), token) == distinct.end()) distinct.push_back(token);
    }
    std::unordered_map<std::string, double> idf;
    for (const auto& token : distinct) {
        double frequency = 0;
        for (const auto& document : documents) frequency += document.counts.contains(token) ? 1 : 0;
        idf[token] = std::log(1 + (count - frequency + 0.5) / (frequency + 0.5));
    }

    const SearchCalendar calendar(timeZoneID);
    for (const auto& document : documents) {
        double score = 0;
        bool containsQueryToken = false;
        std::set<std::string> matched;
        for (const auto& token : distinct) {
            const auto found = document.counts.find(token);
            if (found == document.counts.end()) continue;
            containsQueryToken = true;
            const double tf = static_cast<double>(found->second);
            const double weight = own.contains(token) ? 1.0 : 0.5;
            score += idf[token] * weight * 2.2 * tf /
                     (tf + 1.2 * (0.25 + 0.75 * static_cast<double>(document.length) / averageLength));
            if (own.contains(token)) matched.insert(token);
        }
        if (!containsQueryToken) continue;
        if (!hint.isEmpty() && document.date) score *= timeFactor(hint, *document.date, now, calendar);
        result.candidates.push_back({*document.view, score, std::vector<std::string>(matched.begin(), matched.end())});
    }
    std::stable_sort(result.candidates.begin(), result.candidates.end(), [](const auto& a, const auto& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.view.record.reference.claimID < b.view.record.reference.claimID;
    });
    if (static_cast<std::int64_t>(result.candidates.size()) > limit) result.candidates.resize(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
    return result;
}

} // namespace MemoryRetrieval

} // namespace UnderstandingEngine
