#pragma once

// The typed canonical writer; include from sources only (it pulls in the JSON layer).

#include <string>

#include "Platform/JSON.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrieval.hpp"

namespace UnderstandingEngine::LocalMemoryRetrieval {

template <class T>
std::string encode(const T& value) {
    return write(Platform::JSON::encode(value, canonicalEncoder()));
}

} // namespace UnderstandingEngine::LocalMemoryRetrieval
