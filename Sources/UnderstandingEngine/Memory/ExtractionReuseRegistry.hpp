#pragma once

#include <string>
#include <string_view>

namespace UnderstandingEngine::ExtractionReuseSignatures {

// SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal characters; the empty text for
// the empty text.
std::string textDigest(std::string_view text);

} // namespace UnderstandingEngine::ExtractionReuseSignatures
