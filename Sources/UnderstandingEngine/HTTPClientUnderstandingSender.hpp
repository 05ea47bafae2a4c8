#pragma once

#include <memory>

#include "UnderstandingEngine/OpenAIUnderstandingClient.hpp"

namespace Platform {
class HTTPClient;
}

namespace UnderstandingEngine {

// The direct sender over the platform's HTTP client: one ephemeral exchange per call, redirects
// refused, the body capped. Its failures become the model client's errors: a refused redirect,
// an oversized reply, a reply that is not HTTP and a time-out keep their meaning; every other
// failure is requestFailed. A stop ends it with CancellationError.
UnderstandingDirectSender makeHTTPClientSender(std::shared_ptr<const Platform::HTTPClient> client);

} // namespace UnderstandingEngine
