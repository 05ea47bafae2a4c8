#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "ObserverResilience/SyntheticJournalPlan.hpp"
#include "ObserverResilience/SyntheticJournalSummary.hpp"
#include "VazozerCore/VazozerRecord.hpp"

// A reproducible capture journal of invented observations, for tests and benchmarks of the code
// that reads journals; the application never runs it. Every identifier, time, text and choice
// comes from one SplitMix64 seeded with the plan's seed, in a fixed order of draws, so the same
// plan always gives the same record files byte for byte.
namespace ObserverResilience::SyntheticJournalFixture {

inline constexpr std::array<std::string_view, 6> readingTexts = {
    "Alpha paragraph of the synthetic fixture.",
    "Beta paragraph with caf\u00E9 accent in NFC.",
    "Gamma paragraph: brouillon sauvegard\u00E9.",
    "Delta line\r\nwith CRLF and emoji \U0001F9EA.",
    "Epsilon terminal output line 1",
    "Zeta long paragraph lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem "
    "lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem "
    "lorem lorem lorem lorem lorem lorem lorem lorem lorem ",
};

// Decomposed: "e" followed by the combining acute accent.
inline constexpr std::string_view nfdText = "Beta paragraph with cafe\u0301 accent in NFD.";

// The records of `plan`, in time order. Throws Platform::Error for a plan outside what the
// generator accepts: a negative count, a start whose milliseconds are not finite or do not fit
// 64 bits, or a running time that overflows.
std::vector<VazozerCore::VazozerRecord> records(const SyntheticJournalPlan& plan);

// Opens a capture journal on `into`, appends every record of `plan` and digests the folder.
// Errors of the journal and of the digest pass through unchanged; records appended before a
// failure stay in the folder.
SyntheticJournalSummary write(const SyntheticJournalPlan& plan, const std::filesystem::path& into);

} // namespace ObserverResilience::SyntheticJournalFixture
