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
        // RANK() counts the strictly better matches, so this keeps the snapshots scoring at most
        // the rows-th best score, ties included, without handing every match out of SQLite.
        auto statement = prepare("WITH matches AS MATERIALIZED (\n"
                                 "    SELECT rowid AS search_rowid, bm25(snapshot_search) AS score\n"
                                 "    FROM snapshot_search WHERE snapshot_search MATCH ?)\n"
                                 "SELECT search_rowid, score FROM (\n"
                                 "    SELECT search_rowid, score, RANK() OVER (ORDER BY score) AS position FROM matches)\n"
                                 "WHERE position <= ?",
                                 {Value::text(expression), Value::real(static_cast<double>(rows))});
        while (step(statement)) scored.emplace_back(real(statement, 1).value_or(0), integer(statement, 0).value_or(0));
    }
    if (scored.empty()) return {};
    std::unordered_map<std::int64_t, double> scores;
    std::string rowids = "[";
    for (const auto& [score, rowid] : scored) {
        scores.emplace(rowid, score);
        rowids += (rowids.size() > 1 ? "," : "") + std::to_string(rowid);
    }
    rowids += "]";

    // Order the candidates' events from two narrow indexes, then read only the rows kept.
    struct Candidate {
        double score;
        double timestamp;
        std::string eventID;
    };
    std::vector<Candidate> candidates;
    {
        auto statement = prepare("SELECT j.value, e.timestamp, e.event_id FROM json_each(?) j\n"
                                 " JOIN snapshots s INDEXED BY snapshots_search_key ON s.snapshot_rowid = j.value\n"
                                 " JOIN events e INDEXED BY events_snapshot_time ON e.snapshot_key = s.snapshot_key",
                                 {Value::text(rowids)});
        while (step(statement)) {
            candidates.push_back(Candidate{scores.at(integer(statement, 0).value_or(0)), real(statement, 1).value_or(0),
                                           bytes(statement, 2).value_or("")});
        }
    }
    const auto before = [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score < b.score;
        if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
        return a.eventID > b.eventID;
    };
    if (candidates.size() > rows) {
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(rows), candidates.end(),
                          before);
        candidates.resize(rows);
    } else {
        std::sort(candidates.begin(), candidates.end(), before);
    }

    std::string eventIDs = "[";
    for (const auto& candidate : candidates) {
        if (eventIDs.size() > 1) eventIDs += ",";
        eventIDs += "\"" + candidate.eventID + "\"";
    }
    eventIDs += "]";
    std::unordered_map<std::string, LocalVazozerEntry> entries;
    {
        auto statement = prepare(std::string("SELECT ") + entryColumns +
                                     " FROM events e JOIN snapshots s USING(snapshot_key)\n"
                                     " WHERE e.event_id IN (SELECT value FROM json_each(?))",
                                 {Value::text(eventIDs)});
        while (step(statement)) {
            auto key = bytes(statement, 0).value_or("");
            entries.insert_or_assign(std::move(key), entry(statement));
        }
    }
    std::vector<LocalVazozerEntry> result;
    for (const auto& candidate : candidates) {
        const auto found = entries.find(candidate.eventID);
        if (found == entries.end()) corrupt();
        result.push_back(found->second);
    }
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
