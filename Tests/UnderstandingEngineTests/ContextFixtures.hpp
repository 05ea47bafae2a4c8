#pragma once

#include <cstdint>
#include <string>

#include "UnderstandingCore/SessionContext.hpp"

namespace UnderstandingEngineTests {

// A context built by the session context builder over all `records` of a synthetic journal.
UnderstandingCore::SessionContext journalContext(std::uint64_t seed, std::int64_t records);

// The context's JSON as the single-pass prompt hands it to the compact encodings: milliseconds
// since 1970, the ISO-8601 companions and text summaries added, sorted keys, "/" unescaped.
std::string preparedJSON(const UnderstandingCore::SessionContext& context);

} // namespace UnderstandingEngineTests
