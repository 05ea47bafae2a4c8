#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>

#include "Platform/HTTPClient.hpp"

namespace TarvoVuvoApp {

// Sends one request of the managed service client. Implementations are immutable and may be used
// from any thread. Throws TarvoManagedError (responseTooLarge, server with "redirect_rejected",
// invalidResponse, timedOut, backendUnavailable), Platform::CancellationError, or other errors of
// the transport unchanged.
class TarvoManagedHTTPClient {
public:
    virtual ~TarvoManagedHTTPClient();
    virtual Platform::HTTPReply send(const Platform::HTTPRequest& request, std::int64_t maximumResponseBytes,
                                     std::stop_token stop = {}) const = 0;
};

// The live client: each call on an ephemeral session of the platform HTTP client (nothing kept,
// redirects refused, the reply capped while it is read), its failures told in the service's terms.
class TarvoManagedEphemeralHTTPClient final : public TarvoManagedHTTPClient {
public:
    // The libcurl client by default.
    explicit TarvoManagedEphemeralHTTPClient(std::shared_ptr<const Platform::HTTPClient> http = nullptr);

    Platform::HTTPReply send(const Platform::HTTPRequest& request, std::int64_t maximumResponseBytes,
                             std::stop_token stop = {}) const override;

private:
    std::shared_ptr<const Platform::HTTPClient> http_;
};

} // namespace TarvoVuvoApp
