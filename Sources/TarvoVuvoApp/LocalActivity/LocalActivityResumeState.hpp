#pragma once

#include <string>
#include <vector>
#include <string_view>

#include "TarvoVuvoApp/LocalActivity/LocalActivityFilteringState.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityJournal.hpp"
#include "UnderstandingEngine/LocalVazozerIndex.hpp"

namespace TarvoVuvoApp {

// The index's resume state as stored: a small compact JSON payload
//
//   {"format":2,"rows":N,"filtering":{"policy":…,"canIncrement":…,"historicNonASCII":…},"keyCheck":…}
//
// and N keyed rows beside it (LocalVazozerIndex::resumeRows): one per journal entry (key "e" and the
// id's text, value the entry's JSON object) and one per fingerprint of the filtering state (key
// "x" for an exclusion or "s" for a seen value, then its 32 bytes; empty value). A change writes
// only the rows it touches, so its cost does not grow with the journal. Format 1 held everything
// in the payload; it is still read.
namespace LocalActivityResumeState {

using Rows = UnderstandingEngine::LocalVazozerIndex::ResumeRowChanges;

inline constexpr char entryPrefix = 'e';
inline constexpr char exclusionPrefix = 'x';
inline constexpr char seenPrefix = 's';

std::string encodeHeader(std::size_t rowCount, const LocalActivityFilteringState& filtering, std::string_view keyCheck);
std::string encodeEntry(const LocalActivityJournal::Entry& entry);
std::string entryKey(const Platform::UUID& id);
std::string fingerprintKey(char prefix, const LocalActivityFilteringState::Fingerprint& print);

std::size_t rowCount(const LocalActivityJournal::Entries& entries, const LocalActivityFilteringState& filtering);
// Every row of the state, replacing what is stored.
Rows allRows(const LocalActivityJournal::Entries& entries, const LocalActivityFilteringState& filtering);
// The rows that change when the entries of `setIDs` are set and the filtering goes from `before`
// to `after`.
Rows changedRows(const LocalActivityJournal::Entries& entries, const std::vector<Platform::UUID>& setIDs,
                 const LocalActivityFilteringState& before, const LocalActivityFilteringState& after);

} // namespace LocalActivityResumeState

} // namespace TarvoVuvoApp
