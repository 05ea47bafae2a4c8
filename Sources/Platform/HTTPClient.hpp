#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Error.hpp"

namespace Platform {

// One HTTP request, complete: the client adds nothing the caller did not ask for except what the
// protocol needs (Host, Content-Length).
struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The longest the exchange may stay without progress (no byte sent or received), in seconds.
    double timeoutSeconds = 180;
    // The longest the whole exchange may take, in seconds.
    double resourceTimeoutSeconds = 300;

    bool operator==(const HTTPRequest&) const = default;
};

struct HTTPResponse {
    int status = 0;
    // As received, in order; names keep their case.
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name (names compared without regard to ASCII case).
    std::optional<std::string> header(std::string_view name) const;

    bool operator==(const HTTPResponse&) const = default;
};

struct HTTPReply {
    std::string body;
    HTTPResponse response;

    bool operator==(const HTTPReply&) const = default;
};

// A failed exchange. Messages never carry the URL, headers or bodies: those may hold secrets.
class HTTPError : public Error {
public:
    enum class Case {
        responseTooLarge,  // the cap was below 1, or the reply announced or sent more than the cap
        redirectRejected,  // a 3xx reply; its target was not contacted
        invalidResponse,   // the peer did not answer in HTTP
        timedOut,          // no progress within the request time-out, or the whole exchange took too long
        unreachable,       // the host could not be resolved or reached, or the connection was lost
        failed,            // anything else (TLS failure, refused URL, ...)
    };

    explicit HTTPError(Case kind, int status = 0, std::string detail = {});

    Case kind() const noexcept { return kind_; }
    // The reply's status for redirectRejected; 0 otherwise.
    int status() const noexcept { return status_; }
    std::string typeName() const override;

    bool operator==(const HTTPError& other) const { return kind_ == other.kind_ && status_ == other.status_; }

private:
    Case kind_;
    int status_;
};

// Sends one request on a session of its own that keeps nothing between calls: no cookies, no
// cache, no stored credentials, no connection reuse. Never follows a redirect. Holds at most
// `maximumResponseBytes` of the reply body in memory.
//
// Implementations are immutable and may be used from any number of threads at once. `send`
// blocks its caller until the exchange ends; a stop requested on `stop` ends it promptly with
// CancellationError, whatever else went wrong meanwhile. Replies of any status other than 3xx are
// returned: judging them is the caller's business.
class HTTPClient {
public:
    virtual ~HTTPClient();

    // Throws HTTPError or CancellationError.
    virtual HTTPReply send(const HTTPRequest& request, std::int64_t maximumResponseBytes,
                           std::stop_token stop = {}) const = 0;
};

} // namespace Platform
