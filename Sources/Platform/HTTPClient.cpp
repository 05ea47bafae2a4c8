#include "Platform/HTTPClient.hpp"

#include <utility>

namespace Platform {

namespace {

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
    }
    return true;
}

std::string describe(HTTPError::Case kind, int status, const std::string& detail) {
    std::string text;
    switch (kind) {
    case HTTPError::Case::responseTooLarge: text = "The response was larger than the request accepts."; break;
    case HTTPError::Case::redirectRejected:
        text = "The server answered with a redirect (" + std::to_string(status) + "), which is not followed.";
        break;
    case HTTPError::Case::invalidResponse: text = "The server did not answer in HTTP."; break;
    case HTTPError::Case::timedOut: text = "The request timed out."; break;
    case HTTPError::Case::unreachable: text = "The server could not be reached."; break;
    case HTTPError::Case::failed: text = "The request failed."; break;
    }
    if (!detail.empty()) text += " " + detail;
    return text;
}

} // namespace

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalIgnoringASCIICase(key, name)) return value;
    }
    return std::nullopt;
}

HTTPError::HTTPError(Case kind, int status, std::string detail)
    : Error(describe(kind, status, detail)), kind_(kind), status_(status) {}

std::string HTTPError::typeName() const { return "HTTPError"; }

HTTPClient::~HTTPClient() = default;

} // namespace Platform
