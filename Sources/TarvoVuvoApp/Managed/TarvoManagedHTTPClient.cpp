#include "TarvoVuvoApp/Managed/TarvoManagedHTTPClient.hpp"

#include <utility>

#include "Platform/CurlHTTPClient.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"

namespace TarvoVuvoApp {

TarvoManagedHTTPClient::~TarvoManagedHTTPClient() = default;

TarvoManagedEphemeralHTTPClient::TarvoManagedEphemeralHTTPClient(std::shared_ptr<const Platform::HTTPClient> http)
    : http_(http ? std::move(http) : std::make_shared<Platform::CurlHTTPClient>()) {}

Platform::HTTPReply TarvoManagedEphemeralHTTPClient::send(const Platform::HTTPRequest& request,
                                                          std::int64_t maximumResponseBytes,
                                                          std::stop_token stop) const {
    using Case = TarvoManagedError::Case;
    if (maximumResponseBytes < 1) throw TarvoManagedError(Case::responseTooLarge);
    try {
        return http_->send(request, maximumResponseBytes, stop);
    } catch (const Platform::HTTPError& error) {
        // A stop wins over whatever the transport reported meanwhile.
        Platform::throwIfCancelled(stop);
        switch (error.kind()) {
        case Platform::HTTPError::Case::responseTooLarge: throw TarvoManagedError(Case::responseTooLarge);
        case Platform::HTTPError::Case::redirectRejected:
            throw TarvoManagedError::server(error.status(), "redirect_rejected");
        case Platform::HTTPError::Case::invalidResponse: throw TarvoManagedError(Case::invalidResponse);
        case Platform::HTTPError::Case::timedOut: throw TarvoManagedError(Case::timedOut);
        case Platform::HTTPError::Case::unreachable: throw TarvoManagedError(Case::backendUnavailable);
        case Platform::HTTPError::Case::failed: throw;
        }
        throw;
    } catch (...) {
        Platform::throwIfCancelled(stop);
        throw;
    }
}

} // namespace TarvoVuvoApp
