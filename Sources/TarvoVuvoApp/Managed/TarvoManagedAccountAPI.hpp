#pragma once

#include <string_view>

namespace Platform {
struct HTTPResponse;
class UserDefaults;
}

namespace TarvoVuvoApp {

// The managed service's account endpoints. For now only the reply check that every caller of the
// service applies to replies it does not handle itself.
class TarvoManagedAccountAPI {
public:
    // Returns for a 2xx status. Otherwise throws TarvoManagedError: serviceNotConfigured for 404,
    // versionMismatch for 426, else server(status, code) with the code read from the body
    // ({"error": "<code>"} or {"error": {"code": "<code>"}}; "request_failed" when neither).
    static void check(const Platform::HTTPResponse& response, std::string_view body,
                      const Platform::UserDefaults* defaults = nullptr);
};

} // namespace TarvoVuvoApp
