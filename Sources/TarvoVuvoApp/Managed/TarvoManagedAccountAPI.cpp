#include "TarvoVuvoApp/Managed/TarvoManagedAccountAPI.hpp"

#include <sys/utsname.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <utility>

#include "Platform/Clock.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Text.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedContract.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedHTTPClient.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedStorage.hpp"

namespace TarvoVuvoApp {

namespace {

using Case = TarvoManagedError::Case;

constexpr std::string_view requestCodePath = "/api/auth/native-otp/request";
constexpr std::string_view verifyPath = "/api/auth/native-otp/verify";
constexpr std::string_view refreshPath = "/api/auth/native-otp/refresh";
constexpr std::string_view identityPath = "/api/v1/identity/native";
constexpr std::string_view onboardingPath = "/api/auth/onboarding";
constexpr double signInTimeoutSeconds = 60;
constexpr double snapshotTimeoutSeconds = 30;
constexpr std::size_t maximumTokenPayloadLength = 32'768;
constexpr double defaultPauseSeconds = 2;

std::string errorCode(std::string_view body) {
    try {
        const auto value = Platform::JSON::parse(body);
        if (!value.is_object()) return "request_failed";
        const auto error = value.find("error");
        if (error == value.end()) return "request_failed";
        if (error->is_string()) return error->get<std::string>();
        if (error->is_object()) {
            const auto code = error->find("code");
            if (code != error->end() && code->is_string()) return code->get<std::string>();
        }
    } catch (const Platform::JSON::DecodingError&) {
    }
    return "request_failed";
}

void pause(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, std::chrono::duration<double>(defaultPauseSeconds), [] { return false; });
    Platform::throwIfCancelled(stop);
}

std::string systemVersion() {
    std::ifstream release("/etc/os-release");
    std::string line;
    while (std::getline(release, line)) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    utsname name{};
    if (uname(&name) == 0) return std::string(name.sysname) + " " + name.release;
    return "Linux";
}

// Upper-cases the first letter of each space-separated word and lower-cases the rest.
std::string capitalized(std::string_view text) {
    std::string result;
    bool wordStart = true;
    std::int32_t position = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (position < length) {
        const std::int32_t start = position;
        UChar32 scalar = 0;
        U8_NEXT(text.data(), position, length, scalar);
        if (scalar < 0) scalar = 0xFFFD;
        if (u_isUWhiteSpace(scalar)) {
            result.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(position - start)));
            wordStart = true;
            continue;
        }
        const UChar32 mapped = wordStart ? u_totitle(scalar) : u_tolower(scalar);
        char buffer[U8_MAX_LENGTH];
        std::int32_t written = 0;
        UBool error = false;
        U8_APPEND(buffer, written, U8_MAX_LENGTH, mapped, error);
        result.append(buffer, static_cast<std::size_t>(written));
        wordStart = false;
    }
    return result;
}

std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        const auto segment = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (keepEmpty || !segment.empty()) segments.push_back(segment);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return segments;
}

TarvoManagedSession sessionMember(const Platform::JSON::Node& node) {
    node.member("session").requireObject();
    return TarvoManagedSession::decode(Platform::JSON::write(node.member("session").value()));
}

TarvoManagedAccountSnapshot snapshotReply(std::string_view body) {
    const auto value = Platform::JSON::parse(body);
    const Platform::JSON::Decoder decoder;
    return Platform::JSON::Node(value, decoder).required<TarvoManagedAccountSnapshot>("onboarding");
}

} // namespace

TarvoManagedAccountAPI::TarvoManagedAccountAPI(std::string apiBase, std::shared_ptr<const TarvoManagedHTTPClient> http,
                                               TarvoManagedSessionStore sessionStore, Options options)
    : apiBase_((TarvoManagedContract::validateBase(apiBase), std::move(apiBase))),
      http_(std::move(http)),
      store_(std::move(sessionStore)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<Platform::SystemClock>()),
      sleep_(options.sleep ? std::move(options.sleep) : Sleep(&pause)),
      appVersion_(options.appVersion.value_or("0.3.0")),
      osVersion_(options.osVersion ? *options.osVersion : systemVersion()) {}

TarvoManagedAccountAPI::~TarvoManagedAccountAPI() = default;

std::uint64_t TarvoManagedAccountAPI::operationGeneration() const {
    std::lock_guard lock(mutex_);
    return operationGeneration_;
}

std::uint64_t TarvoManagedAccountAPI::invalidateInFlightOperations() {
    std::lock_guard lock(mutex_);
    return ++operationGeneration_;
}

std::int64_t TarvoManagedAccountAPI::wholeSecondsNow() const {
    return static_cast<std::int64_t>(std::trunc(clock_->now().secondsSince1970));
}

bool TarvoManagedAccountAPI::isValid(const TarvoManagedSession& session) const {
    return wholeSecondsNow() < session.expiresAt;
}

void TarvoManagedAccountAPI::requireGenerationLocked(std::uint64_t generation) const {
    if (generation != operationGeneration_) throw Platform::CancellationError();
}

void TarvoManagedAccountAPI::restoreSessionLocked() {
    if (!session_) session_ = store_.readSession();
}

TarvoManagedSession TarvoManagedAccountAPI::currentSessionLocked() {
    restoreSessionLocked();
    if (!session_ || !isValid(*session_)) throw TarvoManagedError(Case::missingSession);
    return *session_;
}

TarvoManagedSession TarvoManagedAccountAPI::currentSession() {
    std::lock_guard lock(mutex_);
    return currentSessionLocked();
}

void TarvoManagedAccountAPI::dropSessionLocked() {
    session_.reset();
    store_.storage()->remove(TarvoManagedSessionStore::sessionRecordName);
}

TarvoManagedSession TarvoManagedAccountAPI::usableSession(std::stop_token stop) {
    std::shared_future<TarvoManagedSession> shared;
    std::optional<std::promise<TarvoManagedSession>> owned;
    TarvoManagedSession expired;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        restoreSessionLocked();
        if (!session_) throw TarvoManagedError(Case::missingSession);
        if (isValid(*session_)) return *session_;
        if (refreshTask_) {
            shared = *refreshTask_;
        } else {
            owned.emplace();
            shared = owned->get_future().share();
            refreshTask_ = shared;
            expired = *session_;
            generation = operationGeneration_;
        }
    }
    if (owned) {
        // The refresh belongs to every caller that waits on it, so it is not stopped with this one.
        try {
            auto refreshed = refresh(expired, generation);
            {
                std::lock_guard lock(mutex_);
                refreshTask_.reset();
            }
            owned->set_value(std::move(refreshed));
        } catch (...) {
            {
                std::lock_guard lock(mutex_);
                refreshTask_.reset();
            }
            owned->set_exception(std::current_exception());
        }
    }
    auto session = shared.get();
    Platform::throwIfCancelled(stop);
    return session;
}

TarvoManagedSession TarvoManagedAccountAPI::refresh(const TarvoManagedSession& session, std::uint64_t generation) {
    if (session.refreshToken.empty() || !session.email ||
        TarvoManagedContract::canonicalEmail(*session.email) != session.email) {
        throw TarvoManagedError(Case::missingSession);
    }
    auto request = makeRequest("POST", refreshPath, signInTimeoutSeconds);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = Platform::JSON::write(Platform::JSON::Value{{"refreshToken", session.refreshToken}},
                                         {Platform::JSON::KeyOrder::sorted});
    const auto sent = send(request, refreshReplyCap, {});

    std::lock_guard lock(mutex_);
    requireGenerationLocked(generation);
    if (!session_ || session_->accessToken != session.accessToken || session_->refreshToken != session.refreshToken) {
        throw Platform::CancellationError();
    }
    if (sent.response.status == 401 || sent.response.status == 403) {
        dropSessionLocked();
        throw TarvoManagedError(Case::missingSession);
    }
    check(sent.response, sent.body);
    const auto value = Platform::JSON::parse(sent.body);
    const Platform::JSON::Decoder decoder;
    const Platform::JSON::Node node(value, decoder);
    const auto replied = sessionMember(node);
    const auto email = node.optional<std::string>("email");

    const auto oldSubject = tokenSubject(session.accessToken);
    const bool valid = email && TarvoManagedContract::canonicalEmail(*email) == session.email &&
                       (!oldSubject || tokenSubject(replied.accessToken) == oldSubject) &&
                       !replied.accessToken.empty() && !replied.refreshToken.empty() &&
                       wholeSecondsNow() < replied.expiresAt;
    if (!valid) {
        dropSessionLocked();
        throw TarvoManagedError(Case::missingSession);
    }
    TarvoManagedSession renewed;
    renewed.accessToken = replied.accessToken;
    renewed.refreshToken = replied.refreshToken;
    renewed.expiresAt = replied.expiresAt;
    renewed.email = session.email;
    renewed.pendingAnalysisInput = session_->pendingAnalysisInput;
    renewed.pendingAnalysisEventID = session_->pendingAnalysisEventID;
    store_.save(renewed);
    session_ = renewed;
    return renewed;
}

TarvoManagedAccountAPI::Sent TarvoManagedAccountAPI::send(const Platform::HTTPRequest& request, std::int64_t cap,
                                                          std::stop_token stop) {
    Platform::throwIfCancelled(stop);
    Platform::HTTPReply reply;
    try {
        reply = http_->send(request, cap, stop);
    } catch (const Platform::HTTPError& error) {
        Platform::throwIfCancelled(stop);
        if (error.kind() == Platform::HTTPError::Case::timedOut) throw TarvoManagedError(Case::timedOut);
        if (error.kind() == Platform::HTTPError::Case::unreachable) throw TarvoManagedError(Case::backendUnavailable);
        throw;
    }
    Platform::throwIfCancelled(stop);
    return {std::move(reply.body), std::move(reply.response)};
}

Platform::HTTPRequest TarvoManagedAccountAPI::makeRequest(std::string_view method, std::string_view path,
                                                          double timeoutSeconds) const {
    std::string_view base = apiBase_;
    if (base.ends_with('/')) base.remove_suffix(1);
    Platform::HTTPRequest request;
    request.method = std::string(method);
    request.url = std::string(base) + std::string(path);
    request.timeoutSeconds = timeoutSeconds;
    request.headers.emplace_back("Cache-Control", "no-store");
    return request;
}

std::string TarvoManagedAccountAPI::post(std::string_view path, const Platform::JSON::Value& object,
                                         bool authenticated, double timeoutSeconds, std::stop_token stop) {
    const auto generation = operationGeneration();
    auto request = makeRequest("POST", path, timeoutSeconds);
    request.headers.insert(request.headers.begin(), {"Content-Type", "application/json"});
    request.body = Platform::JSON::write(object, {Platform::JSON::KeyOrder::sorted});
    std::string token;
    if (authenticated) {
        token = usableSession(stop).accessToken;
        Platform::throwIfCancelled(stop);
        {
            std::lock_guard lock(mutex_);
            requireGenerationLocked(generation);
        }
        request.headers.emplace_back("Authorization", "Bearer " + token);
    }
    const auto sent = send(request, replyCap, stop);
    if (authenticated) {
        checkAuthenticated(sent.response, sent.body, generation, token, stop);
    } else {
        check(sent.response, sent.body);
    }
    return sent.body;
}

void TarvoManagedAccountAPI::check(const Platform::HTTPResponse& response, std::string_view body,
                                   const Platform::UserDefaults* defaults) {
    const int status = response.status;
    if (status >= 200 && status <= 299) return;
    if (status == 404) throw TarvoManagedError(Case::serviceNotConfigured);
    if (status == 426) throw TarvoManagedError(Case::versionMismatch);
    throw TarvoManagedError::server(status, errorCode(body), defaults);
}

void TarvoManagedAccountAPI::checkAuthenticated(const Platform::HTTPResponse& response, std::string_view body,
                                                std::uint64_t generation, const std::string& expectedToken,
                                                std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        Platform::throwIfCancelled(stop);
        requireGenerationLocked(generation);
        if (!session_ || session_->accessToken != expectedToken) throw Platform::CancellationError();
        if (response.status == 401 || response.status == 403) {
            dropSessionLocked();
            throw TarvoManagedError(Case::missingSession);
        }
    }
    check(response, body);
}

bool TarvoManagedAccountAPI::hasSavedSession() const { return store_.readSession().has_value(); }

std::optional<std::string> TarvoManagedAccountAPI::savedEmail() const {
    const auto saved = store_.readSession();
    return saved ? saved->email : std::nullopt;
}

std::string TarvoManagedAccountAPI::requestCode(std::string_view email, std::stop_token stop) {
    const auto canonical = TarvoManagedContract::canonicalEmail(email);
    if (!canonical) throw TarvoManagedError(Case::invalidEmail);
    post(requestCodePath, Platform::JSON::Value{{"email", *canonical}}, false, signInTimeoutSeconds, stop);
    return *canonical;
}

TarvoManagedAccountSnapshot TarvoManagedAccountAPI::verify(std::string_view email, std::string_view code,
                                                           std::stop_token stop) {
    const auto canonical = TarvoManagedContract::canonicalEmail(email);
    if (!canonical) throw TarvoManagedError(Case::invalidEmail);
    const auto digits = codeDigits(code);
    if (!digits) throw TarvoManagedError(Case::invalidCode);
    bool signedIn = false;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        restoreSessionLocked();
        signedIn = session_ && isValid(*session_) && session_->email == canonical;
        generation = operationGeneration_;
    }
    if (signedIn) return bootstrap(*canonical, stop);

    const Platform::JSON::Value body{{"email", *canonical}, {"token", *digits}, {"workspaceName", workspaceName(*canonical)}};
    const auto bytes = post(verifyPath, body, false, signInTimeoutSeconds, stop);
    const auto value = Platform::JSON::parse(bytes);
    const Platform::JSON::Decoder decoder;
    const Platform::JSON::Node node(value, decoder);
    auto session = sessionMember(node);
    const auto onboarding = node.optional<TarvoManagedAccountSnapshot>("onboarding");
    {
        std::lock_guard lock(mutex_);
        Platform::throwIfCancelled(stop);
        requireGenerationLocked(generation);
        session.email = canonical;
        store_.save(session);
        session_ = session;
    }
    if (onboarding) return *onboarding;
    auto snapshot = bootstrap(*canonical, stop);
    Platform::throwIfCancelled(stop);
    {
        std::lock_guard lock(mutex_);
        requireGenerationLocked(generation);
    }
    return snapshot;
}

TarvoManagedAccountSnapshot TarvoManagedAccountAPI::bootstrap(const std::string& email, std::stop_token stop) {
    const auto bytes = post(identityPath, Platform::JSON::Value{{"workspaceName", workspaceName(email)}}, true,
                            signInTimeoutSeconds, stop);
    return snapshotReply(bytes);
}

TarvoManagedAccountSnapshot TarvoManagedAccountAPI::resume(std::stop_token stop) {
    const auto session = usableSession(stop);
    if (!session.email) throw TarvoManagedError(Case::missingSession);
    return bootstrap(*session.email, stop);
}

TarvoManagedAccountSnapshot TarvoManagedAccountAPI::loadSnapshot(std::stop_token stop) {
    const auto generation = operationGeneration();
    const auto session = usableSession(stop);
    Platform::throwIfCancelled(stop);
    {
        std::lock_guard lock(mutex_);
        requireGenerationLocked(generation);
    }
    auto request = makeRequest("GET", onboardingPath, snapshotTimeoutSeconds);
    request.headers.emplace_back("Authorization", "Bearer " + session.accessToken);
    const auto sent = send(request, replyCap, stop);
    checkAuthenticated(sent.response, sent.body, generation, session.accessToken, stop);
    return snapshotReply(sent.body);
}

std::optional<std::string> TarvoManagedAccountAPI::tokenSubject(std::string_view token) {
    const auto segments = split(token, '.', true);
    if (segments.size() != 3) return std::nullopt;
    std::string payload(segments[1]);
    for (char& character : payload) {
        if (character == '-') character = '+';
        if (character == '_') character = '/';
    }
    while (payload.size() % 4 != 0) payload.push_back('=');
    if (payload.size() > maximumTokenPayloadLength) return std::nullopt;
    const auto decoded = Platform::base64Decode(payload);
    if (!decoded) return std::nullopt;
    try {
        const auto value = Platform::JSON::parse(*decoded);
        if (!value.is_object()) return std::nullopt;
        const auto subject = value.find("sub");
        if (subject == value.end() || !subject->is_string()) return std::nullopt;
        return subject->get<std::string>();
    } catch (const Platform::JSON::DecodingError&) {
        return std::nullopt;
    }
}

std::string TarvoManagedAccountAPI::workspaceName(std::string_view email) {
    const auto parts = split(email, '@', false);
    if (parts.empty()) return "Workspace";
    const auto labels = split(parts.back(), '.', false);
    if (labels.empty()) return "Workspace";
    return capitalized(labels.front());
}

std::optional<std::string> TarvoManagedAccountAPI::codeDigits(std::string_view code) {
    std::string digits;
    std::int32_t position = 0;
    const auto length = static_cast<std::int32_t>(code.size());
    while (position < length) {
        UChar32 scalar = 0;
        U8_NEXT(code.data(), position, length, scalar);
        if (scalar < 0) return std::nullopt;
        const auto type = u_charType(scalar);
        if (type == U_DECIMAL_DIGIT_NUMBER) {
            const auto value = u_charDigitValue(scalar);
            if (value < 0 || value > 9) return std::nullopt;
            digits.push_back(static_cast<char>('0' + value));
        } else if (type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) {
            // Superscripts, fractions, numerals: never part of a code, and not silently dropped.
            return std::nullopt;
        }
    }
    if (digits.size() < 6 || digits.size() > 8) return std::nullopt;
    return digits;
}

std::optional<std::string> TarvoManagedAccountAPI::onboardingOwnerLocked() {
    const auto session = currentSessionLocked();
    const auto subject = tokenSubject(session.accessToken);
    if (!subject) return std::nullopt;
    const auto uuid = Platform::UUID::parse(*subject);
    if (!uuid) return std::nullopt;
    return apiBase_ + "|" + uuid->lowercased();
}

std::optional<std::string> TarvoManagedAccountAPI::onboardingDraftOwner() {
    std::lock_guard lock(mutex_);
    return onboardingOwnerLocked();
}

} // namespace TarvoVuvoApp
