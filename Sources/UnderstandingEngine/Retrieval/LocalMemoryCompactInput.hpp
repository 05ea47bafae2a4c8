#pragma once

#include <string>
#include <string_view>

namespace UnderstandingEngine {

struct LocalMemoryQuestionPacket;

// The document the model reads for one question: the packet rewritten so that everything it
// repeats is written once in a table (texts, styles, windows, visits) and referred to by a short
// alias, and what the model does not need is left out. A pure function of the packet.
namespace LocalMemoryCompactInput {

enum class Format {
    legacy,  // "local-memory-prompt-input-v5": string style ids, every segment an object
    current, // "local-memory-prompt-input-v6": numeric style ids, passage segments as arrays
};

std::string_view versionOf(Format format);

// Throws LocalMemoryAnswerError(invalidPacket) when hourly evidence or a correction target cites
// an event that is not a visit of its own source, or a JSON encoding error.
std::string encode(const LocalMemoryQuestionPacket& packet, Format format);

} // namespace LocalMemoryCompactInput

} // namespace UnderstandingEngine
