#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/HTTPClient.hpp"
#include "Platform/JSONValue.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedModels.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedReceipt.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedSession.hpp"

namespace Platform {
class Clock;
class UserDefaults;
}

namespace TarvoVuvoApp {

class TarvoManagedDeviceSigner;
class TarvoManagedHTTPClient;
class TarvoManagedTransport;
struct TarvoManagedLinkedInCommand;
struct TarvoManagedLinkedInEnvelope;
struct TarvoOnboardingGrowProgress;
struct TarvoProfileDocument;

// The account session with the managed service: sign-in by e-mail code, the bearer session and
// its refresh, the positioning analysis and confirmation, device pairing and its receipt, and the
// onboarding calls made with the session's token.
//
// Lives on no thread of its own: every operation is synchronous, may be called from any
// background thread, and several may run at once. The state (session, operation generation,
// refresh in flight) is guarded by one mutex that is held only around the state and the small
// keychain records, never across a request or a wait. Because operations interleave while one
// waits on the network, each re-checks after every wait: its stop token, the operation
// generation it began under, and, for replies obtained with a token, that the session still
// carries that token. A stale reply ends in Platform::CancellationError and changes nothing.
// Callers that find the session expired share the one refresh in flight.
//
// Tokens, codes and poll secrets are secrets: they live in the keychain records and in memory
// only, and no error text carries them.
class TarvoManagedAccountAPI {
public:
    // The pause between polls of a running analysis and of pairing; throws
    // Platform::CancellationError when stopped.
    using Sleep = std::function<void(std::stop_token)>;

    static constexpr std::int64_t replyCap = 1'048'576;
    static constexpr std::int64_t refreshReplyCap = 32'768;
    static constexpr std::int64_t smallReplyCap = 32'768;

    struct Options {
        std::shared_ptr<const Platform::Clock> clock;   // the system clock when null
        Sleep sleep;                                    // 2 s on a monotonic clock when empty
        std::optional<std::string> appVersion;          // "0.3.0" when absent
        std::optional<std::string> osVersion;           // the running system's when absent
    };

    // Throws TarvoManagedError(invalidAPIBase) for a base the contract refuses.
    TarvoManagedAccountAPI(std::string apiBase, std::shared_ptr<const TarvoManagedHTTPClient> http,
                           TarvoManagedSessionStore sessionStore, Options options = {});
    ~TarvoManagedAccountAPI();
    TarvoManagedAccountAPI(const TarvoManagedAccountAPI&) = delete;
    TarvoManagedAccountAPI& operator=(const TarvoManagedAccountAPI&) = delete;

    const std::string& apiBase() const noexcept { return apiBase_; }
    std::uint64_t operationGeneration() const;

    // Makes every operation in flight end with cancellation at its next check; returns the new
    // generation.
    std::uint64_t invalidateInFlightOperations();

    // ---- Session and sign-in ----
    // Whether a saved session record exists and decodes (expiry not checked).
    bool hasSavedSession() const;
    std::optional<std::string> savedEmail() const;
    // Returns the canonical e-mail the code was sent to.
    std::string requestCode(std::string_view email, std::stop_token stop = {});
    TarvoManagedAccountSnapshot verify(std::string_view email, std::string_view code, std::stop_token stop = {});
    TarvoManagedAccountSnapshot resume(std::stop_token stop = {});
    // "<base>|<account uuid>" for the signed-in account, absent when its token names no account.
    // Throws missingSession when there is no unexpired session.
    std::optional<std::string> onboardingDraftOwner();
    TarvoManagedAccountSnapshot loadSnapshot(std::stop_token stop = {});

    // ---- Positioning analysis and confirmation ----
    TarvoManagedAccountSnapshot analyze(std::string_view linkedIn, std::string_view website, bool authorized,
                                        std::stop_token stop = {});
    TarvoManagedAccountSnapshot observeAnalysis(std::stop_token stop = {});
    // Checks a snapshot read while an analysis runs and settles the pending start.
    TarvoManagedAccountSnapshot finishAnalysis(const TarvoManagedAccountSnapshot& snapshot);
    TarvoManagedAccountSnapshot confirm(const TarvoManagedProposal& proposal, const TarvoManagedReview& review,
                                        std::stop_token stop = {});

    // ---- Device pairing and receipts ----
    TarvoManagedReceipt activate(std::shared_ptr<const TarvoManagedDeviceSigner> signer,
                                 const TarvoManagedAccountSnapshot& snapshot, bool reuseExistingConsent,
                                 bool cloudConsentAccepted, std::stop_token stop = {});
    std::optional<TarvoManagedReceipt> receipt() const;
    void revokeReceipt(const TarvoManagedReceipt& matching);
    void persistProfile(const TarvoProfileDocument& document, const TarvoManagedReceipt& matching,
                        std::uint64_t generation, std::stop_token stop = {});
    void restrictCloudReceipt(const TarvoManagedReceipt& matching, std::uint64_t generation,
                              std::stop_token stop = {});
    TarvoManagedTransport makeTransport(std::shared_ptr<const TarvoManagedDeviceSigner> signer,
                                        std::function<void()> onAccessLost = nullptr,
                                        std::function<void()> onCloudConsentLost = nullptr) const;

    // ---- Onboarding calls made with the session's token ----
    TarvoManagedLinkedInEnvelope onboardingLinkedIn(std::string_view owner,
                                                    const std::optional<TarvoManagedLinkedInCommand>& operation,
                                                    std::stop_token stop = {});
    Platform::HTTPReply onboardingConversationAccess(std::string_view owner, std::string_view body,
                                                     std::stop_token stop = {});
    TarvoOnboardingGrowProgress onboardingGrow(std::string_view owner, bool advance, std::stop_token stop = {});
    std::string preferences(std::string_view owner, std::string_view body, std::stop_token stop = {});

    // Returns for a 2xx status. Otherwise throws TarvoManagedError: serviceNotConfigured for 404,
    // versionMismatch for 426, else server(status, code) with the code read from the body
    // ({"error": "<code>"} or {"error": {"code": "<code>"}}; "request_failed" when neither).
    static void check(const Platform::HTTPResponse& response, std::string_view body,
                      const Platform::UserDefaults* defaults = nullptr);

    // The "sub" text of a JWT-shaped token's payload, or absent.
    static std::optional<std::string> tokenSubject(std::string_view token);
    // The capitalised first label of the e-mail's domain, "Workspace" when there is none.
    static std::string workspaceName(std::string_view email);
    // The ASCII digits of a typed code: decimal digits of any script are mapped to ASCII, spaces,
    // dashes and letters are dropped. Absent when another numeric character is present or the
    // count is not 6 to 8.
    static std::optional<std::string> codeDigits(std::string_view code);

private:
    struct Sent {
        std::string body;
        Platform::HTTPResponse response;
    };

    std::int64_t wholeSecondsNow() const;
    bool isValid(const TarvoManagedSession& session) const;
    // Callers hold mutex_.
    void restoreSessionLocked();
    TarvoManagedSession currentSessionLocked();
    std::optional<std::string> onboardingOwnerLocked();
    void dropSessionLocked();
    void requireGenerationLocked(std::uint64_t generation) const;

    TarvoManagedSession currentSession();
    TarvoManagedSession usableSession(std::stop_token stop);
    TarvoManagedSession refresh(const TarvoManagedSession& session, std::uint64_t generation);
    Sent send(const Platform::HTTPRequest& request, std::int64_t cap, std::stop_token stop);
    Platform::HTTPRequest makeRequest(std::string_view method, std::string_view path, double timeoutSeconds) const;
    std::string post(std::string_view path, const Platform::JSON::Value& object, bool authenticated,
                     double timeoutSeconds, std::stop_token stop);
    void checkAuthenticated(const Platform::HTTPResponse& response, std::string_view body, std::uint64_t generation,
                            const std::string& expectedToken, std::stop_token stop);
    TarvoManagedAccountSnapshot bootstrap(const std::string& email, std::stop_token stop);
    // Shared steps of the onboarding calls: the bearer request sent for `owner`, its reply checked.
    enum class StaleReply { changed, cancelled };
    Sent onboardingCall(std::string_view owner, Platform::HTTPRequest request, std::int64_t cap,
                        bool ownerMismatchCancels, StaleReply stale, std::stop_token stop,
                        const std::function<void(Platform::HTTPRequest&)>& prepare = nullptr);
    // One device-signed pairing request; returns the reply body after the reply check.
    std::string enrollment(std::string_view path, const Platform::JSON::Value& object,
                           const TarvoManagedDeviceSigner& signer, std::stop_token stop);

    const std::string apiBase_;
    const std::shared_ptr<const TarvoManagedHTTPClient> http_;
    const TarvoManagedSessionStore store_;
    const std::shared_ptr<const Platform::Clock> clock_;
    const Sleep sleep_;
    const std::string appVersion_;
    const std::string osVersion_;

    mutable std::mutex mutex_;
    std::optional<TarvoManagedSession> session_;
    std::uint64_t operationGeneration_ = 0;
    std::optional<std::shared_future<TarvoManagedSession>> refreshTask_;
};

} // namespace TarvoVuvoApp
