#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "UnderstandingEngine/CompactUnderstandingInput.hpp"

namespace UnderstandingEngine {

// The readable-blocks form of a factored context: evidence texts stay literal, cut into shared
// blocks; all structure becomes tables and index sequences. Block ids are not kept. Errors are
// CompactUnderstandingInputError, or the JSON reader's and writer's own, unchanged.
namespace LiteralBlockUnderstandingInput {

inline constexpr std::string_view format = "readable-blocks-v1";

// "factored-v1" bytes -> "readable-blocks-v1" bytes.
std::string compactLiteral(std::string_view factoredBytes);
// Session-context JSON in canonical form -> "readable-blocks-v1" bytes.
std::string compact(std::string_view contextBytes);
// "readable-blocks-v1" bytes -> the session-context JSON, every reference without "blockIDs".
std::string expand(std::string_view bytes,
                   std::size_t maximumBytes = CompactUnderstandingInput::maximumExpandedBytes);

// The literal blocks of one evidence text; joined they give the text back.
std::vector<std::string> textBlocks(const std::string& text);

} // namespace LiteralBlockUnderstandingInput

} // namespace UnderstandingEngine
