#include "TarvoVuvoApp/Managed/TarvoManagedAccountAPI.hpp"

#include <string>

#include "Platform/HTTPClient.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"

namespace TarvoVuvoApp {

namespace {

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

} // namespace

void TarvoManagedAccountAPI::check(const Platform::HTTPResponse& response, std::string_view body,
                                   const Platform::UserDefaults* defaults) {
    const int status = response.status;
    if (status >= 200 && status <= 299) return;
    if (status == 404) throw TarvoManagedError(TarvoManagedError::Case::serviceNotConfigured);
    if (status == 426) throw TarvoManagedError(TarvoManagedError::Case::versionMismatch);
    throw TarvoManagedError::server(status, errorCode(body), defaults);
}

} // namespace TarvoVuvoApp
