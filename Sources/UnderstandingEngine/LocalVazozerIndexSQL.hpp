#pragma once

// Helpers shared by the sources of LocalVazozerIndex; includes SQLite, so sources only.

#include <cmath>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <unicode/brkiter.h>

#include "Platform/UUID.hpp"
#include "UnderstandingEngine/LocalVazozerIndexError.hpp"

namespace UnderstandingEngine::IndexSQL {

// Steps once: true on a row, false when done; any other result is the database error.
bool step(SQLite::Statement& statement);

// A text column with invalid UTF-8 sequences read as U+FFFD; absent for NULL.
std::optional<std::string> text(SQLite::Statement& statement, int column);
std::optional<double> real(SQLite::Statement& statement, int column);
std::optional<std::int64_t> integer(SQLite::Statement& statement, int column);
// Raw bytes of a blob or text column; absent for NULL.
std::optional<std::string> bytes(SQLite::Statement& statement, int column);

// A required UUID column; corruptIndex for NULL or unparsable text.
Platform::UUID uuid(SQLite::Statement& statement, int column);

[[noreturn]] inline void corrupt() { throw LocalVazozerIndexError(LocalVazozerIndexError::Case::corruptIndex); }
[[noreturn]] inline void invalidContext() {
    throw LocalVazozerIndexError(LocalVazozerIndexError::Case::invalidContext);
}

// The leading columns of every statement that yields entries.
inline constexpr const char* entryColumns =
    "e.event_id, e.timestamp, e.status, e.snapshot_key, e.snapshot_record_id, e.snapshot_timestamp,\n"
    "       s.app, s.domain, s.title, s.body_version, s.sighting_count, s.snapshot_rowid";

// A grapheme-cluster iterator of the root locale; creating one loads ICU's rules, so each call
// clones a shared prototype instead. Null when ICU cannot provide one.
std::unique_ptr<icu::BreakIterator> graphemeClusters();

inline double hourOf(double seconds) { return std::floor(seconds / 3600.0) * 3600.0; }

} // namespace UnderstandingEngine::IndexSQL
