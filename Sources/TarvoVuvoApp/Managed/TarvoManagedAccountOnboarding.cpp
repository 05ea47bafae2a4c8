// The onboarding calls made with the account session's token. Each is bound to an owner (the
// account the caller works for): it refuses to start for another owner and, after the reply,
// refuses to hand back a reply obtained for a token or owner that has since changed.

#include "TarvoVuvoApp/Managed/TarvoManagedAccountAPI.hpp"

#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedOnboardingTypes.hpp"

namespace TarvoVuvoApp {

namespace {

using Case = TarvoManagedError::Case;

constexpr std::string_view linkedInPath = "/api/auth/onboarding/linkedin";
constexpr std::string_view accessPath = "/api/auth/onboarding/linkedin/access";
constexpr std::string_view growPath = "/api/auth/onboarding/grow";
constexpr std::string_view preferencesPath = "/api/auth/preferences";
constexpr std::string_view linkedInSchema = "tarvo-linkedin-onboarding-v1";
constexpr std::string_view conversationConsent = "tarvo-linkedin-unified-2026-10-20";

void addJSONBody(Platform::HTTPRequest& request, std::string body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
}

// A JSON object whose values are all texts, in document order.
Platform::JSON::Value flatTextObject(std::string_view bytes) {
    auto value = Platform::JSON::parse(bytes);
    const Platform::JSON::Decoder decoder;
    const Platform::JSON::Node node(value, decoder);
    for (const auto& [key, member] : node.members()) member.as<std::string>();
    return value;
}

} // namespace

TarvoManagedAccountAPI::Sent TarvoManagedAccountAPI::onboardingCall(
    std::string_view owner, Platform::HTTPRequest request, std::int64_t cap, bool ownerMismatchCancels,
    StaleReply stale, std::stop_token stop, const std::function<void(Platform::HTTPRequest&)>& prepare) {
    usableSession(stop);
    std::uint64_t generation = 0;
    std::string token;
    {
        std::lock_guard lock(mutex_);
        generation = operationGeneration_;
        const auto session = currentSessionLocked();
        if (onboardingOwnerLocked() != owner) {
            if (ownerMismatchCancels) throw Platform::CancellationError();
            throw TarvoManagedError(Case::missingSession);
        }
        token = session.accessToken;
    }
    if (prepare) prepare(request);
    request.headers.emplace_back("Authorization", "Bearer " + token);
    const auto sent = send(request, cap, stop);
    {
        std::lock_guard lock(mutex_);
        Platform::throwIfCancelled(stop);
        requireGenerationLocked(generation);
        bool unchanged = false;
        try {
            unchanged = currentSessionLocked().accessToken == token && onboardingOwnerLocked() == owner;
        } catch (const TarvoManagedError&) {
            unchanged = false;
        }
        if (!unchanged) {
            if (stale == StaleReply::changed) throw TarvoLinkedInError(TarvoLinkedInError::Case::changed);
            throw Platform::CancellationError();
        }
    }
    checkAuthenticated(sent.response, sent.body, generation, token, stop);
    return sent;
}

TarvoManagedLinkedInEnvelope TarvoManagedAccountAPI::onboardingLinkedIn(
    std::string_view owner, const std::optional<TarvoManagedLinkedInCommand>& operation, std::stop_token stop) {
    Platform::HTTPRequest request;
    if (operation) {
        auto fields = operation->fields();
        fields["schemaVersion"] = std::string(linkedInSchema);
        const bool slow = fields["operation"] == "complete_native" || fields["operation"] == "sync_provider";
        request = makeRequest("POST", linkedInPath, slow ? 65 : 60);
        Platform::JSON::Value body = Platform::JSON::Value::object();
        for (const auto& [key, value] : fields) body[key] = value;
        addJSONBody(request, Platform::JSON::write(body, {Platform::JSON::KeyOrder::sorted}));
    } else {
        request = makeRequest("GET", linkedInPath, 60);
    }
    const auto sent = onboardingCall(owner, std::move(request), replyCap, false, StaleReply::changed, stop);
    return TarvoManagedLinkedInEnvelope::decode(sent.body);
}

Platform::HTTPReply TarvoManagedAccountAPI::onboardingConversationAccess(std::string_view owner, std::string_view body,
                                                                         std::stop_token stop) {
    auto request = makeRequest("POST", accessPath, 30);
    const auto prepare = [body](Platform::HTTPRequest& prepared) {
        auto object = flatTextObject(body);
        object["consentVersion"] = std::string(conversationConsent);
        addJSONBody(prepared, Platform::JSON::write(object));
    };
    auto sent = onboardingCall(owner, std::move(request), smallReplyCap, false, StaleReply::changed, stop, prepare);
    return {std::move(sent.body), std::move(sent.response)};
}

TarvoOnboardingGrowProgress TarvoManagedAccountAPI::onboardingGrow(std::string_view owner, bool advance,
                                                                   std::stop_token stop) {
    auto request = makeRequest(advance ? "POST" : "GET", growPath, advance ? 300 : 30);
    if (advance) {
        addJSONBody(request, Platform::JSON::write(Platform::JSON::Value{{"operation", "continue"}},
                                                   {Platform::JSON::KeyOrder::sorted}));
    }
    const auto sent = onboardingCall(owner, std::move(request), smallReplyCap, false, StaleReply::cancelled, stop);
    const auto value = Platform::JSON::parse(sent.body);
    const Platform::JSON::Decoder decoder;
    const auto grow = Platform::JSON::Node(value, decoder).member("grow");
    grow.requireObject();
    return TarvoOnboardingGrowProgress::decode(grow.value());
}

std::string TarvoManagedAccountAPI::preferences(std::string_view owner, std::string_view body, std::stop_token stop) {
    auto request = makeRequest("POST", preferencesPath, 30);
    addJSONBody(request, std::string(body));
    return onboardingCall(owner, std::move(request), smallReplyCap, true, StaleReply::cancelled, stop).body;
}

} // namespace TarvoVuvoApp
