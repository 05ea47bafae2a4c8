#pragma once

#include <string>
#include <string_view>

#include "TarvoVuvoApp/LocalActivity/LocalActivityFilteringState.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityJournal.hpp"

namespace TarvoVuvoApp {

// The index's resume state as stored: one compact JSON document
//
//   {"format":1,"entries":[entry, ...],"filtering":{"policy":…,"exclusions":[…],"canIncrement":…,
//    "seen":[…],"historicNonASCII":…},"keyCheck":…}
//
// with the entries in the map's iteration order and fingerprints in base64. Written straight into
// one string, without building a JSON tree: each addition stores the whole state, so its cost grows
// with the journal.
namespace LocalActivityResumeState {

std::string encode(const LocalActivityJournal::Entries& entries, const LocalActivityFilteringState& filtering,
                   std::string_view keyCheck);

} // namespace LocalActivityResumeState

} // namespace TarvoVuvoApp
