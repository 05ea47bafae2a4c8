#pragma once

#include "Platform/HTTPClient.hpp"

namespace Platform {

// The HTTP client over libcurl: a fresh easy handle per call (no cookie engine, no .netrc, no
// shared connection or TLS session cache), http and https only, TLS peer and host verification
// on, redirects never followed.
class CurlHTTPClient final : public HTTPClient {
public:
    HTTPReply send(const HTTPRequest& request, std::int64_t maximumResponseBytes,
                   std::stop_token stop = {}) const override;
};

} // namespace Platform
