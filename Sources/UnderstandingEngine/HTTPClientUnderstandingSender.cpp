#include "UnderstandingEngine/HTTPClientUnderstandingSender.hpp"

#include "Platform/HTTPClient.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace UnderstandingEngine {

namespace {

UnderstandingModelError::Case caseFor(Platform::HTTPError::Case kind) {
    using From = Platform::HTTPError::Case;
    using To = UnderstandingModelError::Case;
    switch (kind) {
    case From::responseTooLarge: return To::responseTooLarge;
    case From::redirectRejected: return To::redirectRejected;
    case From::invalidResponse: return To::invalidResponse;
    case From::timedOut: return To::timedOut;
    case From::unreachable:
    case From::failed: return To::requestFailed;
    }
    return To::requestFailed;
}

} // namespace

UnderstandingDirectSender makeHTTPClientSender(std::shared_ptr<const Platform::HTTPClient> client) {
    return [client = std::move(client)](const UnderstandingHTTPRequest& request, std::size_t maximumBytes,
                                        std::stop_token stop) {
        Platform::HTTPRequest outgoing;
        outgoing.method = request.method;
        outgoing.url = request.url;
        outgoing.headers = request.headers;
        outgoing.body = request.body;
        outgoing.timeoutSeconds = request.timeoutSeconds;
        outgoing.resourceTimeoutSeconds = request.resourceTimeoutSeconds;
        try {
            auto reply = client->send(outgoing, static_cast<std::int64_t>(maximumBytes), stop);
            return UnderstandingTransportReply{static_cast<std::int32_t>(reply.response.status), std::move(reply.body)};
        } catch (const Platform::HTTPError& error) {
            throw UnderstandingModelError(caseFor(error.kind()));
        }
    };
}

} // namespace UnderstandingEngine
