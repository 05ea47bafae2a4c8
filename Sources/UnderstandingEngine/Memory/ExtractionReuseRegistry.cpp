#include "UnderstandingEngine/Memory/ExtractionReuseRegistry.hpp"

#include "Platform/Crypto.hpp"

namespace UnderstandingEngine::ExtractionReuseSignatures {

std::string textDigest(std::string_view text) {
    if (text.empty()) return {};
    return Platform::sha256Hex(text);
}

} // namespace UnderstandingEngine::ExtractionReuseSignatures
