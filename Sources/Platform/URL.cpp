#include "Platform/URL.hpp"

#include <curl/curl.h>
#include <unicode/uidna.h>

#include <charconv>
#include <limits>
#include <memory>

#include "Platform/Text.hpp"

namespace Platform {

namespace {

bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the scheme that starts `text` (its colon excluded); 0 when the text has none.
std::size_t schemeLength(std::string_view text) {
    if (text.empty() || !isASCIILetter(text.front())) return 0;
    std::size_t length = 1;
    while (length < text.size()) {
        const char c = text[length];
        if (!isASCIILetter(c) && !isASCIIDigit(c) && c != '+' && c != '-' && c != '.') break;
        ++length;
    }
    return length < text.size() && text[length] == ':' ? length : 0;
}

std::string lowerASCII(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes every valid %XX escape; an escape without two hexadecimal digits stays as written.
// Absent when the decoded bytes are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                result.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        result.push_back(text[i]);
    }
    if (!Text::isValidUTF8(result)) return std::nullopt;
    return result;
}

std::string decodedOrAsWritten(std::string_view text) {
    return percentDecoded(text).value_or(std::string(text));
}

// White space and control bytes cannot stand in a URL; browsers encode them rather than refuse.
std::string encodeUnsafeBytes(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte != 0x7F) {
            result.push_back(c);
            continue;
        }
        result.push_back('%');
        result.push_back(digits[byte >> 4]);
        result.push_back(digits[byte & 0x0F]);
    }
    return result;
}

struct CurlURLDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> curlPart(CURLU* handle, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(handle, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    const std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return std::string(raw);
}

// Reads `authority` into `url` with libcurl; false when it does not parse. A neutral scheme keeps
// libcurl's scheme-specific rules (file hosts, default ports) out of it.
bool parseAuthority(std::string_view authority, URL& url) {
    // libcurl reads a backslash in the user part as an ordinary character, browsers as a path
    // separator: the two would disagree on the host.
    if (authority.find('\\') != std::string_view::npos) return false;
    // libcurl reads a C string: a NUL byte would end the authority early and the rest would go unread.
    if (authority.find('\0') != std::string_view::npos) return false;
    const std::unique_ptr<CURLU, CurlURLDeleter> handle(curl_url());
    if (!handle) return false;
    const std::string text = "authority://" + std::string(authority) + "/";
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;

    // libcurl percent-decodes the host while parsing and refuses control characters in it.
    auto host = curlPart(handle.get(), CURLUPART_HOST);
    if (!host || host->empty() || !Text::isValidUTF8(*host)) return false;
    url.host = std::move(host);
    if (auto user = curlPart(handle.get(), CURLUPART_USER)) url.user = decodedOrAsWritten(*user);
    if (auto password = curlPart(handle.get(), CURLUPART_PASSWORD)) url.password = decodedOrAsWritten(*password);
    if (auto port = curlPart(handle.get(), CURLUPART_PORT)) {
        std::uint16_t value = 0;
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (error != std::errc{} || end != port->data() + port->size()) return false;
        url.port = value;
    }
    return true;
}

void splitPathQueryFragment(std::string_view rest, URL& url) {
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    url.path = decodedOrAsWritten(rest);
}

} // namespace

std::optional<URL> URL::parse(std::string_view text) {
    if (!Text::isValidUTF8(text)) return std::nullopt;
    const std::size_t length = schemeLength(text);
    if (length == 0) return std::nullopt;

    URL url;
    url.scheme = lowerASCII(text.substr(0, length));
    std::string_view rest = text.substr(length + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?#");
        const std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        // An empty authority ("file:///tmp") is a URL without a host.
        if (!authority.empty() && !parseAuthority(authority, url)) return std::nullopt;
    }
    splitPathQueryFragment(encodeUnsafeBytes(rest), url);
    return url;
}

namespace IDNA {

namespace {

// Browsers check neither hyphen placement nor DNS lengths.
constexpr std::uint32_t toleratedErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                          UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                          UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Far beyond any host name; keeps every length inside ICU's 32-bit arithmetic.
constexpr std::size_t maximumInputLength = 1 << 20;

struct UIDNADeleter {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The processor is immutable once opened, so one instance serves every thread.
const UIDNA* processor() {
    static const std::unique_ptr<UIDNA, UIDNADeleter> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                          UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                      &status);
        if (U_FAILURE(status)) {
            uidna_close(idna);
            idna = nullptr;
        }
        return std::unique_ptr<UIDNA, UIDNADeleter>(idna);
    }();
    return instance.get();
}

using Conversion = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

std::optional<std::string> convert(std::string_view domain, Conversion conversion) {
    const UIDNA* idna = processor();
    if (idna == nullptr || domain.empty() || domain.size() > maximumInputLength || !Text::isValidUTF8(domain)) {
        return std::nullopt;
    }
    const auto inputLength = static_cast<int32_t>(domain.size());
    std::string output(domain.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = conversion(idna, domain.data(), inputLength, output.data(),
                                          static_cast<int32_t>(output.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            output.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~toleratedErrors) != 0) return std::nullopt;
        output.resize(static_cast<std::size_t>(length));
        return output;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> toASCII(std::string_view domain) { return convert(domain, uidna_nameToASCII_UTF8); }

std::optional<std::string> toUnicode(std::string_view domain) { return convert(domain, uidna_nameToUnicodeUTF8); }

} // namespace IDNA

} // namespace Platform
