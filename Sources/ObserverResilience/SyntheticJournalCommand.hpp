#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The command `tarvo-synthetic-journal`, kept in the library so tests drive it without a process:
//   --seed <unsigned 64-bit> --observations <0 or more> --start-at <ISO 8601> --output <folder>
// (each also as --flag=value). Writes the journal, prints the summary's canonical JSON and a line
// feed to `out` and returns 0; otherwise prints one line to `err` and returns 1.
namespace ObserverResilience::SyntheticJournalCommand {

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace ObserverResilience::SyntheticJournalCommand
