#include "UnderstandingEngine/SensitiveEvidenceURL.hpp"

#include "Platform/Regex.hpp"
#include "Platform/Text.hpp"

namespace UnderstandingEngine::SensitiveEvidenceURL {

namespace {

int hexValue(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    return -1;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
        return true;
    default: return false;
    }
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a well-formed "%XX".
bool isValidComponent(std::string_view text, std::string_view extra) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (c == '%') {
            if (index + 2 >= text.size() || hexValue(text[index + 1]) < 0 || hexValue(text[index + 2]) < 0) return false;
            index += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) || extra.find(c) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

bool isValidHost(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        if (host.back() != ']' || host.size() < 3) return false;
        for (const char c : host.substr(1, host.size() - 2)) {
            if (!(isUnreserved(c) || isSubDelim(c) || c == ':')) return false;
        }
        return true;
    }
    return isValidComponent(host, "");
}

} // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%') {
            decoded.push_back(text[index]);
            continue;
        }
        if (index + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[index + 1]);
        const int low = hexValue(text[index + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        index += 2;
    }
    if (!Platform::Text::isValidUTF8(decoded)) return std::nullopt;
    return decoded;
}

std::optional<std::string> strippedURL(std::string_view text) {
    std::string_view rest = text;
    std::string scheme;
    // A scheme is a letter then letters, digits, "+", "-" or "." before the first ":" that comes
    // ahead of any "/", "?" or "#".
    const std::size_t colon = rest.find(':');
    const std::size_t delimiter = rest.find_first_of("/?#");
    if (colon != std::string_view::npos && (delimiter == std::string_view::npos || colon < delimiter)) {
        const std::string_view candidate = rest.substr(0, colon);
        if (candidate.empty() || !isAlpha(candidate.front())) return std::nullopt;
        for (const char c : candidate) {
            if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
        }
        scheme = std::string(candidate);
        rest.remove_prefix(colon + 1);
    }
    std::optional<std::string> authority;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
        std::string_view hostPort = rest.substr(0, end);
        rest.remove_prefix(end);
        if (const std::size_t at = hostPort.rfind('@'); at != std::string_view::npos) {
            if (!isValidComponent(hostPort.substr(0, at), ":")) return std::nullopt;
            hostPort.remove_prefix(at + 1);
        }
        std::string_view host = hostPort;
        std::string_view port;
        const std::size_t portColon = hostPort.rfind(':');
        if (portColon != std::string_view::npos && hostPort.find(']', portColon) == std::string_view::npos) {
            host = hostPort.substr(0, portColon);
            port = hostPort.substr(portColon + 1);
            for (const char c : port) {
                if (!isDigit(c)) return std::nullopt;
            }
        }
        if (!isValidHost(host)) return std::nullopt;
        authority = std::string(host) + (port.empty() ? "" : ":" + std::string(port));
    }
    const std::size_t pathEnd = std::min(rest.find_first_of("?#"), rest.size());
    const std::string_view path = rest.substr(0, pathEnd);
    rest.remove_prefix(pathEnd);
    if (!isValidComponent(path, ":@/")) return std::nullopt;
    // Query and fragment are dropped, but they must still be well formed for the text to be a URI.
    if (!rest.empty()) {
        std::string_view query = rest;
        if (query.front() == '?') {
            const std::size_t hash = query.find('#');
            if (!isValidComponent(query.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                                  ":@/?")) {
                return std::nullopt;
            }
            query = hash == std::string_view::npos ? std::string_view() : query.substr(hash);
        }
        if (!query.empty() && !isValidComponent(query.substr(1), ":@/?")) return std::nullopt;
    }
    std::string result;
    if (!scheme.empty()) result += scheme + ":";
    if (authority) result += "//" + *authority;
    result += path;
    if (result.empty()) return std::nullopt;
    return result;
}

std::optional<std::string> cleanedMetadata(const std::string& value, bool isURL, const Platform::Regex& urlPattern,
                                           const std::function<bool(std::string_view)>& hasReason) {
    if (isURL) {
        auto stripped = strippedURL(value);
        if (!stripped || hasReason(*stripped)) return std::nullopt;
        return stripped;
    }
    const auto search = urlPattern.allMatches(value);
    if (search.timedOut) return std::nullopt;
    std::string result = value;
    for (auto match = search.matches.rbegin(); match != search.matches.rend(); ++match) {
        if (!match->mapped) return std::nullopt;
        const std::string_view text = std::string_view(value).substr(match->begin, match->end - match->begin);
        const auto stripped = strippedURL(text);
        const std::string replacement =
            stripped && !hasReason(*stripped) ? *stripped : std::string("[URL metadata excluded]");
        result.replace(match->begin, match->end - match->begin, replacement);
    }
    if (hasReason(result)) return std::nullopt;
    return result;
}

} // namespace UnderstandingEngine::SensitiveEvidenceURL
