#pragma once

#include <cstdint>

#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"

namespace UnderstandingEngine {

// UTF-8 bytes of the prompt's `input` only (instructions and schema are not counted): the size by
// which callers measure and record a model input.
inline std::int64_t inputBytes(const PreparedUnderstandingPrompt& prompt) noexcept {
    return static_cast<std::int64_t>(prompt.input.size());
}

} // namespace UnderstandingEngine
