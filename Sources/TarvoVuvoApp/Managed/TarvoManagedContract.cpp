#include "TarvoVuvoApp/Managed/TarvoManagedContract.hpp"

#include <vector>

#include "Platform/Bundle.hpp"
#include "Platform/Text.hpp"
#include "Platform/URL.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"

namespace TarvoVuvoApp::TarvoManagedContract {

namespace {

std::string lowerASCII(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// The scalars of a UTF-8 text, each as its own text.
std::vector<std::string_view> scalars(std::string_view text) {
    std::vector<std::string_view> result;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = std::max<std::size_t>(1, Platform::Text::utf8SequenceLength(text, i));
        result.push_back(text.substr(i, length));
        i += length;
    }
    return result;
}

bool containsWhiteSpace(std::string_view text) {
    for (const auto scalar : scalars(text)) {
        if (Platform::Text::isBlank(scalar)) return true;
    }
    return false;
}

std::vector<std::string_view> pathPieces(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) pieces.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Bytes outside the unreserved set and the path's own delimiters are written as %XX.
std::string percentEncodedPath(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                           std::string_view("-._~/!$&'()*+,;=:@%").find(c) != std::string_view::npos;
        if (plain) {
            result.push_back(c);
        } else {
            result.push_back('%');
            result.push_back(digits[byte >> 4]);
            result.push_back(digits[byte & 0x0F]);
        }
    }
    return result;
}

// The path of an absolute URL text as written (still percent-encoded).
std::string_view rawPath(std::string_view text) {
    const auto scheme = text.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = text.substr(scheme + 3);
    const auto pathStart = rest.find_first_of("/?#");
    if (pathStart == std::string_view::npos || rest[pathStart] != '/') return {};
    rest = rest.substr(pathStart);
    return rest.substr(0, rest.find_first_of("?#"));
}

std::string withScheme(std::string_view trimmed) {
    if (trimmed.find("://") != std::string_view::npos) return std::string(trimmed);
    return "https://" + std::string(trimmed);
}

bool hasNoCredentialsOrPort(const Platform::URL& url) { return !url.user && !url.password && !url.port; }

} // namespace

std::string configuredBase(const Platform::Bundle& bundle) {
    const std::string text = bundle.string(baseURLKey).value_or("https://" + std::string(allowedHosts[0]));
    validateBase(text);
    return text;
}

void validateBase(std::string_view base) {
    const TarvoManagedError refused(TarvoManagedError::Case::invalidAPIBase);
    // The scheme exactly as written: an upper-case scheme is refused.
    if (!base.starts_with("https:")) throw refused;
    const auto url = Platform::URL::parse(base);
    if (!url || url->scheme != "https" || !hasNoCredentialsOrPort(*url)) throw refused;
    if (!url->path.empty() && url->path != "/") throw refused;
    if (url->query || url->fragment || !url->host) throw refused;
    const std::string host = lowerASCII(*url->host);
    for (const auto allowed : allowedHosts) {
        if (host == allowed) return;
    }
    throw refused;
}

std::optional<std::string> canonicalEmail(std::string_view email) {
    const std::string text = Platform::Text::lowercased(Platform::Text::trimmed(email));
    const auto at = text.find('@');
    if (at == std::string::npos || text.find('@', at + 1) != std::string::npos) return std::nullopt;
    if (at == 0 || text.find('.', at + 1) == std::string::npos) return std::nullopt;
    if (containsWhiteSpace(text)) return std::nullopt;
    return text;
}

std::optional<std::string> linkedIn(std::string_view input) {
    const auto url = Platform::URL::parse(withScheme(Platform::Text::trimmed(input)));
    if (!url || url->scheme != "https" || !hasNoCredentialsOrPort(*url)) return std::nullopt;
    const std::string host = url->host ? Platform::Text::lowercased(*url->host) : std::string();
    if (host != linkedInDomain && host != linkedInWWWHost) return std::nullopt;
    const auto pieces = pathPieces(url->path);
    if (pieces.size() != 2 || Platform::Text::lowercased(pieces[0]) != "in") return std::nullopt;
    const std::string_view name = pieces[1];
    if (Platform::Text::graphemeCount(name) < 2 || !Platform::Text::isValidUTF8(name)) return std::nullopt;
    for (const auto scalar : scalars(name)) {
        if (scalar != "-" && !Platform::Text::isLettersMarksOrNumbers(scalar)) return std::nullopt;
    }
    return "https://" + std::string(linkedInWWWHost) + "/in/" + percentEncodedPath(Platform::Text::lowercased(name)) + "/";
}

std::optional<std::string> website(std::string_view input) {
    const std::string trimmed = Platform::Text::trimmed(input);
    if (trimmed.empty()) return std::nullopt;
    const std::string text = withScheme(trimmed);
    const auto url = Platform::URL::parse(text);
    if (!url || url->scheme != "https" || !hasNoCredentialsOrPort(*url) || !url->host) return std::nullopt;
    const std::string host = Platform::Text::lowercased(*url->host);
    if (host.empty() || host.find('.') == std::string::npos || host.ends_with(".local") || host.ends_with(".internal")) {
        return std::nullopt;
    }
    std::string path;
    for (const char c : percentEncodedPath(rawPath(text))) {
        if (c == '/' && !path.empty() && path.back() == '/') continue;
        path.push_back(c);
    }
    if (path.empty() || path.back() != '/') path.push_back('/');
    return "https://" + host + path;
}

} // namespace TarvoVuvoApp::TarvoManagedContract
