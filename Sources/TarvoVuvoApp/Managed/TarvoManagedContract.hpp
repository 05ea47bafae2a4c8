#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {
class Bundle;
}

namespace TarvoVuvoApp {

// The rules every conversation with the managed service shares: the base addresses the
// application may talk to, and how the user's work e-mail, LinkedIn profile and public website are
// checked and normalised before they are sent. Pure functions; callable from any thread.
namespace TarvoManagedContract {

// The production host, then the staging host; compared in lower case.
inline constexpr std::array<std::string_view, 2> allowedHosts = {"app.tarvo.sh", "staging.app.tarvo.sh"};
inline constexpr std::string_view baseURLKey = "TarvoAPIBaseURL";
inline constexpr std::string_view linkedInDomain = "linkedin.com";
inline constexpr std::string_view linkedInWWWHost = "www.linkedin.com";

// The service's base URL from the bundle key TarvoAPIBaseURL (the production address when the key
// is absent or not a text). Throws TarvoManagedError(invalidAPIBase); a refused value is never
// replaced by the default.
std::string configuredBase(const Platform::Bundle& bundle);
// Throws TarvoManagedError(invalidAPIBase) unless `base` is "https://" + an allowed host, with
// nothing else but an optional final "/".
void validateBase(std::string_view base);

// Absent when the input is not acceptable.
std::optional<std::string> canonicalEmail(std::string_view email);
std::optional<std::string> linkedIn(std::string_view text);
// Absent also for an empty input.
std::optional<std::string> website(std::string_view text);

} // namespace TarvoManagedContract

} // namespace TarvoVuvoApp
