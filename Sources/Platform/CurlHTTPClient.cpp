#include "Platform/CurlHTTPClient.hpp"

#include <curl/curl.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

namespace Platform {

namespace {

// Wakes the transfer loop this often to check the inactivity time-out.
constexpr int pollIntervalMilliseconds = 50;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool hasLineBreakOrNul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string_view trimmedOWS(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

long milliseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 1;
    const double value = std::ceil(seconds * 1000.0);
    return value > 2e9 ? 2'000'000'000L : static_cast<long>(value);
}

// Everything one transfer touches from libcurl's callbacks; they run on the calling thread.
struct Transfer {
    std::int64_t maximumBytes = 0;
    std::stop_token stop;
    HTTPReply reply;
    bool statusSeen = false;
    bool headersDone = false;
    std::optional<HTTPError> failure; // decided by a callback, which then aborts the transfer
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;

    void touch() { lastActivity = std::chrono::steady_clock::now(); }
};

// "HTTP/1.1 200 OK", "HTTP/2 204": the status code, or absent.
std::optional<int> parseStatusLine(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(space + 1);
    if (rest.size() < 3) return std::nullopt;
    int status = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + 3, status);
    if (error != std::errc{} || end != rest.data() + 3 || status < 100 || status > 999) return std::nullopt;
    return status;
}

std::optional<std::int64_t> announcedLength(const HTTPResponse& response) {
    const auto text = response.header("Content-Length");
    if (!text) return std::nullopt;
    const std::string_view value = trimmedOWS(*text);
    std::int64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc{} || end != value.data() + value.size() || length < 0) return std::nullopt;
    return length;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    transfer.touch();
    if (transfer.headersDone) return length; // trailers are not kept
    const std::string_view line = trimmedOWS(std::string_view(data, length));

    if (startsWithIgnoringCase(std::string_view(data, length), "http/")) {
        const auto status = parseStatusLine(line);
        if (!status) {
            transfer.failure = HTTPError(HTTPError::Case::invalidResponse);
            return 0;
        }
        transfer.reply.response.status = *status;
        transfer.reply.response.headers.clear();
        transfer.statusSeen = true;
        return length;
    }
    if (!transfer.statusSeen) {
        transfer.failure = HTTPError(HTTPError::Case::invalidResponse);
        return 0;
    }
    if (!line.empty()) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return length; // an obsolete folded line: not kept
        transfer.reply.response.headers.emplace_back(std::string(trimmedOWS(line.substr(0, colon))),
                                                     std::string(trimmedOWS(line.substr(colon + 1))));
        return length;
    }

    // The end of a header block. Interim replies (1xx) are followed by the real one.
    const int status = transfer.reply.response.status;
    if (status < 200) return length;
    transfer.headersDone = true;
    if (status >= 300 && status <= 399) {
        transfer.failure = HTTPError(HTTPError::Case::redirectRejected, status);
        return 0;
    }
    if (const auto announced = announcedLength(transfer.reply.response); announced && *announced > transfer.maximumBytes) {
        transfer.failure = HTTPError(HTTPError::Case::responseTooLarge);
        return 0;
    }
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    if (transfer.stop.stop_requested()) return 0;
    if (!transfer.headersDone) {
        transfer.failure = HTTPError(HTTPError::Case::invalidResponse);
        return 0;
    }
    const auto kept = static_cast<std::int64_t>(transfer.reply.body.size());
    if (static_cast<std::uint64_t>(length) > static_cast<std::uint64_t>(transfer.maximumBytes - kept)) {
        transfer.failure = HTTPError(HTTPError::Case::responseTooLarge);
        transfer.reply.body.clear();
        return 0;
    }
    transfer.reply.body.append(data, length);
    transfer.touch();
    return length;
}

int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (transfer.stop.stop_requested()) return 1; // aborts the transfer
    if (downloaded != transfer.lastDownloaded || uploaded != transfer.lastUploaded) {
        transfer.lastDownloaded = downloaded;
        transfer.lastUploaded = uploaded;
        transfer.touch();
    }
    return 0;
}

HTTPError translate(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HTTPError(HTTPError::Case::timedOut);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2_STREAM:
        return HTTPError(HTTPError::Case::unreachable, 0, curl_easy_strerror(code));
    // The scheme was checked before sending: here these mean the peer's reply was not HTTP.
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return HTTPError(HTTPError::Case::invalidResponse);
    default: return HTTPError(HTTPError::Case::failed, 0, curl_easy_strerror(code));
    }
}

template <class Value>
void setOption(CURL* handle, CURLoption option, Value value) {
    if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
        throw HTTPError(HTTPError::Case::failed, 0, "The HTTP library refused a setting.");
    }
}

std::unique_ptr<curl_slist, ListDeleter> headerList(const HTTPRequest& request) {
    std::unique_ptr<curl_slist, ListDeleter> list;
    auto append = [&list](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next == nullptr) throw HTTPError(HTTPError::Case::failed, 0, "Out of memory.");
        list.release();
        list.reset(next);
    };
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || name.find_first_of(": \t") != std::string::npos || hasLineBreakOrNul(name) ||
            hasLineBreakOrNul(value)) {
            throw HTTPError(HTTPError::Case::failed, 0, "A request header is not valid.");
        }
        if (startsWithIgnoringCase(name, "content-type") && name.size() == 12) hasContentType = true;
        // "Name;" is libcurl's way of sending a header with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // No "Expect: 100-continue" round trip, and no form content type the caller did not ask for.
    append("Expect:");
    if (!hasContentType) append("Content-Type:");
    return list;
}

} // namespace

HTTPReply CurlHTTPClient::send(const HTTPRequest& request, std::int64_t maximumResponseBytes, std::stop_token stop) const {
    if (maximumResponseBytes < 1) throw HTTPError(HTTPError::Case::responseTooLarge);
    throwIfCancelled(stop);
    if (!startsWithIgnoringCase(request.url, "http://") && !startsWithIgnoringCase(request.url, "https://")) {
        throw HTTPError(HTTPError::Case::failed, 0, "Only http and https addresses can be requested.");
    }
    if (request.method.empty() || request.method.find_first_of(" \t\r\n") != std::string::npos) {
        throw HTTPError(HTTPError::Case::failed, 0, "The request method is not valid.");
    }
    initialiseCurlOnce();

    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    const std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) throw HTTPError(HTTPError::Case::failed, 0, "The HTTP library could not start.");
    const auto headers = headerList(request);

    Transfer transfer;
    transfer.maximumBytes = maximumResponseBytes;
    transfer.stop = stop;

    CURL* handle = easy.get();
    setOption(handle, CURLOPT_URL, request.url.c_str());
    setOption(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(handle, CURLOPT_FOLLOWLOCATION, 0L);
    setOption(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    setOption(handle, CURLOPT_NOSIGNAL, 1L);
    setOption(handle, CURLOPT_FRESH_CONNECT, 1L);
    setOption(handle, CURLOPT_FORBID_REUSE, 1L);
    setOption(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    setOption(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    setOption(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    setOption(handle, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.timeoutSeconds));
    setOption(handle, CURLOPT_TIMEOUT_MS, milliseconds(request.resourceTimeoutSeconds));
    setOption(handle, CURLOPT_HTTPHEADER, headers.get());
    setOption(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    setOption(handle, CURLOPT_HEADERDATA, &transfer);
    setOption(handle, CURLOPT_WRITEFUNCTION, &onBody);
    setOption(handle, CURLOPT_WRITEDATA, &transfer);
    setOption(handle, CURLOPT_NOPROGRESS, 0L);
    setOption(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
    setOption(handle, CURLOPT_XFERINFODATA, &transfer);

    if (request.method == "HEAD") {
        setOption(handle, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || !request.body.empty()) {
        if (request.method != "POST") setOption(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        setOption(handle, CURLOPT_POST, 1L);
        setOption(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        setOption(handle, CURLOPT_POSTFIELDS, request.body.data());
    }

    if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) {
        throw HTTPError(HTTPError::Case::failed, 0, "The HTTP library could not start.");
    }
    std::optional<CURLcode> result;
    bool idleTimedOut = false;
    {
        // Wakes the poll at once when a stop is requested from another thread.
        CURLM* multiHandle = multi.get();
        std::stop_callback wake(stop, [multiHandle] { curl_multi_wakeup(multiHandle); });
        const auto idleLimit = std::chrono::milliseconds(milliseconds(request.timeoutSeconds));
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            if (stop.stop_requested()) break;
            if (running == 0) {
                int queued = 0;
                while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
                }
                if (!result) result = CURLE_FAILED_INIT;
                break;
            }
            if (std::chrono::steady_clock::now() - transfer.lastActivity > idleLimit) {
                idleTimedOut = true;
                break;
            }
            curl_multi_poll(multi.get(), nullptr, 0, pollIntervalMilliseconds, nullptr);
        }
    }
    curl_multi_remove_handle(multi.get(), handle);

    throwIfCancelled(stop);
    if (transfer.failure) throw *transfer.failure;
    if (idleTimedOut) throw HTTPError(HTTPError::Case::timedOut);
    if (*result != CURLE_OK) throw translate(*result);
    if (!transfer.headersDone) throw HTTPError(HTTPError::Case::invalidResponse);
    return std::move(transfer.reply);
}

} // namespace Platform
