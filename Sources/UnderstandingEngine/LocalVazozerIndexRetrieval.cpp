#include "UnderstandingEngine/LocalVazozerIndex.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Platform/Error.hpp"
#include "UnderstandingEngine/LocalVazozerIndexSQL.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryCandidateFusion.hpp"

// Candidate observations for a question: a ranked full-text lane over a time window and, when it
// alone would fill the limit, further lanes (per context, per term, conjunction of the two
// commonest terms) fused into one list. Each lane yields a snapshot's latest event in the window.

namespace UnderstandingEngine {

using namespace IndexSQL;

namespace {

constexpr std::int64_t maximumRetrievalLimit = 257;
constexpr std::size_t maximumTerms = 32;
constexpr std::size_t maximumTermBytes = 128;

bool isLettersAndNumbers(const std::string& term) {
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(term.data(), static_cast<int32_t>(term.size())));
    const auto clusters = IndexSQL::graphemeClusters();
    if (!clusters) return false;
    clusters->setText(text);
    for (int32_t start = clusters->first(), end = clusters->next(); end != icu::BreakIterator::DONE;
         start = end, end = clusters->next()) {
        const UChar32 first = text.char32At(start);
        if (first == 0xFFFD || (U_GET_GC_MASK(first) & (U_GC_L_MASK | U_GC_N_MASK)) == 0) return false;
    }
    return true;
}

std::string matchExpression(const std::vector<std::string>& terms, bool conjunction) {
    std::string expression;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i > 0) expression += conjunction ? " AND " : " OR ";
        expression += "\"" + terms[i] + "\"";
    }
    return expression;
}

} // namespace

std::vector<Platform::UUID> LocalVazozerIndex::retrievalLane(const std::vector<std::string>& terms, double from,
                                                             double to, std::int64_t limit, bool diversified,
                                                             bool conjunction, const std::stop_token& stop) {
    Platform::throwIfCancelled(stop);
    const bool matching = !terms.empty();
    std::string inner = " SELECT e.event_id, e.timestamp, s.app, s.domain, s.title, ";
    inner += matching ? "bm25(snapshot_search)" : "0";
    inner += " AS relevance\n ";
    inner += matching ? "FROM snapshot_search JOIN snapshots s ON s.snapshot_rowid=snapshot_search.rowid" : "FROM snapshots s";
    inner += " JOIN events e ON e.snapshot_key=s.snapshot_key\n WHERE ";
    if (matching) inner += "snapshot_search MATCH ? AND ";
    inner += "e.timestamp>=? AND e.timestamp<?\n"
             "   AND e.event_id=(SELECT r.event_id FROM events r WHERE r.snapshot_key=e.snapshot_key\n"
             "     AND r.timestamp>=? AND r.timestamp<? ORDER BY r.timestamp DESC,r.event_id DESC LIMIT 1)";
    const std::string sql =
        diversified ? "WITH ranked AS MATERIALIZED (" + inner +
                          "), contexts AS (\n"
                          "    SELECT *, ROW_NUMBER() OVER (\n"
                          "        PARTITION BY app, domain, title\n"
                          "        ORDER BY relevance, timestamp DESC, event_id DESC) AS context_rank\n"
                          "    FROM ranked)\n"
                          "SELECT event_id FROM contexts\n"
                          "ORDER BY context_rank, relevance, timestamp DESC, event_id DESC LIMIT ?"
                    : "SELECT event_id FROM (" + inner + " ORDER BY relevance,e.timestamp DESC,e.event_id DESC LIMIT ?)";
    std::vector<Value> values;
    if (matching) values.push_back(Value::text(matchExpression(terms, conjunction)));
    for (const double bound : {from, to, from, to, static_cast<double>(limit)}) values.push_back(Value::real(bound));
    auto statement = prepare(sql, values);
    std::vector<Platform::UUID> lane;
    while (step(statement)) {
        Platform::throwIfCancelled(stop);
        lane.push_back(uuid(statement, 0));
    }
    return lane;
}

std::optional<std::pair<std::string, std::string>> LocalVazozerIndex::commonTermPair(
    const std::vector<std::string>& terms, const std::stop_token& stop) {
    if (terms.size() < 2) return std::nullopt;
    const auto total = static_cast<double>(count("SELECT count(*) FROM snapshots"));
    if (total <= 0) return std::nullopt;
    struct Counted {
        std::string term;
        double count;
        std::size_t order;
    };
    std::vector<Counted> kept;
    for (std::size_t order = 0; order < terms.size(); ++order) {
        Platform::throwIfCancelled(stop);
        const auto matches = static_cast<double>(count("SELECT count(*) FROM snapshot_search WHERE snapshot_search MATCH ?",
                                                       {Value::text("\"" + terms[order] + "\"")}));
        if (total <= 4 * matches) kept.push_back({terms[order], matches, order});
    }
    if (kept.size() < 2) return std::nullopt;
    std::stable_sort(kept.begin(), kept.end(), [](const Counted& a, const Counted& b) {
        return a.count != b.count ? a.count > b.count : a.order < b.order;
    });
    return std::make_pair(kept[0].term, kept[1].term);
}

std::vector<LocalVazozerEntry> LocalVazozerIndex::retrievalEntries(const std::vector<std::string>& terms,
                                                                   Platform::Date from, Platform::Date to,
                                                                   std::int64_t limit, std::stop_token stop) {
    if (isReplacingAll_ || !inAutocommit()) invalidContext();
    if (!from.isFinite() || !to.isFinite() || !(from < to)) invalidContext();
    if (limit < 1 || limit > maximumRetrievalLimit || terms.size() > maximumTerms) invalidContext();
    for (const auto& term : terms) {
        if (term.empty() || term.size() > maximumTermBytes || !isLettersAndNumbers(term)) invalidContext();
    }
    Platform::throwIfCancelled(stop);
    const double start = from.secondsSince1970;
    const double end = to.secondsSince1970;
    const auto ranked = retrievalLane(terms, start, end, limit, false, false, stop);
    if (terms.empty() || static_cast<std::int64_t>(ranked.size()) < limit) return retrievalEntries(ranked, stop);
    const auto diversified = retrievalLane(terms, start, end, limit, true, false, stop);
    if (terms.size() == 1) {
        return retrievalEntries(LocalMemoryCandidateFusion::select(ranked, diversified, {}, {}, {}, limit, stop), stop);
    }
    std::vector<std::string> distinct;
    for (const auto& term : terms) {
        if (std::find(distinct.begin(), distinct.end(), term) == distinct.end()) distinct.push_back(term);
    }
    std::vector<LocalMemoryCandidateFusion::Lane> perTerm;
    std::vector<LocalMemoryCandidateFusion::Lane> plain;
    for (const auto& term : distinct) {
        perTerm.push_back(retrievalLane({term}, start, end, std::min<std::int64_t>(limit, 32), true, false, stop));
        Platform::throwIfCancelled(stop);
        plain.push_back(retrievalLane({term}, start, end, std::min<std::int64_t>(limit, 4), false, false, stop));
    }
    std::vector<LocalMemoryCandidateFusion::Lane> conjunctions;
    if (const auto pair = commonTermPair(distinct, stop)) {
        Platform::throwIfCancelled(stop);
        conjunctions.push_back(retrievalLane({pair->first, pair->second}, start, end, std::min<std::int64_t>(limit, 8),
                                             false, true, stop));
    }
    return retrievalEntries(LocalMemoryCandidateFusion::select(ranked, diversified, perTerm, plain, conjunctions, limit, stop),
                            stop);
}

std::vector<LocalVazozerEntry> LocalVazozerIndex::retrievalEntries(const std::vector<Platform::UUID>& ids,
                                                                   std::stop_token stop) {
    if (ids.empty()) return {};
    std::string sql = std::string("SELECT ") + entryColumns +
                      " FROM events e JOIN snapshots s USING(snapshot_key) WHERE e.event_id IN (";
    std::vector<Value> values;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        sql += i == 0 ? "?" : ",?";
        values.push_back(Value::text(ids[i].uuidString()));
    }
    sql += ")";
    auto statement = prepare(sql, values);
    std::unordered_map<Platform::UUID, LocalVazozerEntry> entries;
    while (step(statement)) {
        Platform::throwIfCancelled(stop);
        auto read = entry(statement);
        entries.insert_or_assign(read.id, std::move(read));
    }
    if (entries.size() != ids.size()) corrupt();
    std::vector<LocalVazozerEntry> result;
    for (const auto& id : ids) result.push_back(entries.at(id));
    return result;
}

} // namespace UnderstandingEngine
