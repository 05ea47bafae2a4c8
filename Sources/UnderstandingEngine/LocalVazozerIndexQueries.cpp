#include "UnderstandingEngine/LocalVazozerIndex.hpp"

#include <memory>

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
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return terms;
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
    auto statement = prepare(std::string("SELECT ") + entryColumns +
                                 " FROM snapshot_search JOIN snapshots s ON s.snapshot_rowid = snapshot_search.rowid\n"
                                 " JOIN events e ON e.snapshot_key = s.snapshot_key\n"
                                 " WHERE snapshot_search MATCH ?\n"
                                 " ORDER BY bm25(snapshot_search), e.timestamp DESC, e.event_id DESC LIMIT ?",
                             {Value::text(expression), Value::real(static_cast<double>(std::min(limit, maximumListRows)))});
    std::vector<LocalVazozerEntry> result;
    while (step(statement)) result.push_back(entry(statement));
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
