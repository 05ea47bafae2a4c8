#include "UnderstandingEngine/LocalVazozerIndex.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "UnderstandingEngine/LocalVazozerIndexSQL.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"

// The read queries of the activity screens: recent events, full-text search, event detail.

namespace UnderstandingEngine {

using namespace IndexSQL;

namespace {

constexpr std::int64_t maximumListRows = 100;
constexpr std::size_t maximumQueryBytes = 4096;
constexpr std::size_t maximumQueryTerms = 32;

// Splits at every extended grapheme cluster that is neither a letter nor a number.
std::vector<std::string> queryTerms(std::string_view query) {
    std::vector<std::string> terms;
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), static_cast<int32_t>(query.size())));
    const auto clusters = IndexSQL::graphemeClusters();
    if (!clusters) return terms;
    clusters->setText(text);
    icu::UnicodeString current;
    for (int32_t start = clusters->first(), end = clusters->next(); end != icu::BreakIterator::DONE;
         start = end, end = clusters->next()) {
        const UChar32 first = text.char32At(start);
        if ((U_GET_GC_MASK(first) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) {
            current.append(text, start, end - start);
        } else if (!current.isEmpty()) {
            std::string term;
            current.toUTF8String(term);
            terms.push_back(std::move(term));
            current.remove();
        }
    }
    if (!current.isEmpty()) {
        std::string term;
        current.toUTF8String(term);
        terms.push_back(std::move(term));
    }
    return terms;
}

std::string quoted(const std::string& term) {
    std::string result = "\"";
    for (const char c : term) {
        if (c == '"') result += '"';
        result += c;
    }
    return result + "\"";
}

} // namespace

std::vector<LocalVazozerEntry> LocalVazozerIndex::recent(std::int64_t limit) {
    if (limit < 1) return {};
    auto statement = prepare(std::string("SELECT ") + entryColumns +
                                 " FROM events e LEFT JOIN snapshots s USING(snapshot_key)\n"
                                 " ORDER BY e.timestamp DESC, e.event_id DESC LIMIT ?",
                             {Value::real(static_cast<double>(std::min(limit, maximumListRows)))});
    std::vector<LocalVazozerEntry> result;
    while (step(statement)) result.push_back(entry(statement));
    return result;
}

std::vector<LocalVazozerEntry> LocalVazozerIndex::search(std::string_view query, std::int64_t limit) {
    if (limit <= 0) return {};
    if (query.size() > maximumQueryBytes) throw LocalVazozerIndexError(LocalVazozerIndexError::Case::queryTooLarge);
    const auto terms = queryTerms(query);
    if (terms.size() > maximumQueryTerms) throw LocalVazozerIndexError(LocalVazozerIndexError::Case::queryTooLarge);
    if (terms.empty()) return {};
    std::string expression;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i > 0) expression += " AND ";
        expression += quoted(terms[i]);
    }
    // Rows come in order of their snapshot's bm25 score, then newest event, then event id. Every
    // snapshot has at least one event, so the first `rows` rows all belong to snapshots scoring at
    // most the rows-th best score: the match is scored once, and only those snapshots are joined
    // with their events and ordered here.
    const auto rows = static_cast<std::size_t>(std::min(limit, maximumListRows));
    std::vector<std::pair<double, std::int64_t>> scored;
    {
        auto statement = prepare("SELECT rowid, bm25(snapshot_search) FROM snapshot_search WHERE snapshot_search MATCH ?",
                                 {Value::text(expression)});
        while (step(statement)) scored.emplace_back(real(statement, 1).value_or(0), integer(statement, 0).value_or(0));
    }
    if (scored.empty()) return {};
    if (scored.size() > rows) {
        std::nth_element(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(rows - 1), scored.end());
        const double cutoff = scored[rows - 1].first;
        std::erase_if(scored, [&](const auto& item) { return item.first > cutoff; });
    }
    std::unordered_map<std::int64_t, double> scores;
    std::string rowids = "[";
    for (const auto& [score, rowid] : scored) {
        scores.emplace(rowid, score);
        rowids += (rowids.size() > 1 ? "," : "") + std::to_string(rowid);
    }
    rowids += "]";
    struct Row {
        double score;
        LocalVazozerEntry entry;
        std::string eventID;
    };
    std::vector<Row> found;
    auto statement = prepare(std::string("SELECT ") + entryColumns +
                                 " FROM snapshots s JOIN events e ON e.snapshot_key = s.snapshot_key\n"
                                 " WHERE s.snapshot_rowid IN (SELECT value FROM json_each(?))",
                             {Value::text(rowids)});
    while (step(statement)) {
        const auto rowid = integer(statement, 11).value_or(0);
        found.push_back(Row{scores.at(rowid), entry(statement), bytes(statement, 0).value_or("")});
    }
    std::sort(found.begin(), found.end(), [](const Row& a, const Row& b) {
        if (a.score != b.score) return a.score < b.score;
        if (a.entry.timestamp.secondsSince1970 != b.entry.timestamp.secondsSince1970) {
            return a.entry.timestamp.secondsSince1970 > b.entry.timestamp.secondsSince1970;
        }
        return a.eventID > b.eventID;
    });
    std::vector<LocalVazozerEntry> result;
    for (std::size_t i = 0; i < found.size() && i < rows; ++i) result.push_back(std::move(found[i].entry));
    return result;
}

std::optional<LocalVazozerDetail> LocalVazozerIndex::detail(const Platform::UUID& eventID) {
    auto statement = prepare(std::string("SELECT ") + entryColumns +
                                 " , s.payload FROM events e LEFT JOIN snapshots s USING(snapshot_key) WHERE "
                                 "e.event_id = ?",
                             {Value::text(eventID.uuidString())});
    std::optional<LocalVazozerDetail> result;
    while (step(statement)) {
        std::optional<LocalVazozerContent> content;
        if (const auto payload = bytes(statement, 12)) {
            if (payload->empty()) corrupt();
            try {
                content = decodeLocalVazozerPayload(*payload);
            } catch (const Platform::Error&) {
                corrupt();
            }
        }
        result = LocalVazozerDetail{entry(statement), std::move(content)};
    }
    return result;
}

std::optional<LocalVazozerIndex::RetrievalDetail> LocalVazozerIndex::retrievalDetail(const Platform::UUID& eventID,
                                                                                     std::int64_t maximumPayloadBytes) {
    if (maximumPayloadBytes <= 0 || isReplacingAll_) invalidContext();
    auto statement = prepare(std::string("SELECT ") + entryColumns +
                                 " , length(s.payload), CASE WHEN length(s.payload)<=? THEN s.payload ELSE NULL END\n"
                                 " FROM events e LEFT JOIN snapshots s USING(snapshot_key) WHERE e.event_id=?",
                             {Value::real(static_cast<double>(maximumPayloadBytes)), Value::text(eventID.uuidString())});
    std::optional<RetrievalDetail> result;
    while (step(statement)) {
        const auto length = integer(statement, 12).value_or(0);
        if (length > maximumPayloadBytes) {
            throw LocalMemoryRetrievalError(LocalMemoryRetrievalError::Case::payloadLimit);
        }
        std::optional<LocalVazozerContent> content;
        if (const auto payload = bytes(statement, 13)) {
            content = decodeLocalVazozerPayload(std::string_view(*payload).substr(0, static_cast<std::size_t>(length)));
        }
        result = RetrievalDetail{LocalVazozerDetail{entry(statement), std::move(content)}, length};
    }
    return result;
}

} // namespace UnderstandingEngine
