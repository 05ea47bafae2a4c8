#include "TarvoVuvoApp/Managed/TarvoManagedEnrollment.hpp"

#include <cmath>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedDeviceSigner.hpp"

namespace TarvoVuvoApp::TarvoManagedEnrollment {

std::string canonicalText(std::string_view path, std::string_view deviceID, std::string_view timestamp,
                          std::string_view idempotencyKey, std::string_view body) {
    std::string text = "POST\n";
    text.append(path).append("\n");
    text.append(deviceID).append("\n");
    text.append(timestamp).append("\n");
    text.append(idempotencyKey).append("\n");
    text.append(Platform::sha256Hex(body));
    return text;
}

Platform::HTTPRequest request(std::string_view apiBase, std::string_view path, const Platform::JSON::Value& object,
                              const TarvoManagedDeviceSigner& signer, Platform::Date now) {
    const std::string body = Platform::JSON::write(object, {Platform::JSON::KeyOrder::sorted});
    const std::string timestamp = std::to_string(static_cast<std::int64_t>(std::trunc(now.secondsSince1970)));
    const std::string idempotencyKey = Platform::UUID::random().lowercased();
    const std::string& deviceID = signer.deviceID();
    const std::string signature = signer.signature(canonicalText(path, deviceID, timestamp, idempotencyKey, body));

    if (apiBase.ends_with('/')) apiBase.remove_suffix(1);
    Platform::HTTPRequest request;
    request.method = "POST";
    request.url = std::string(apiBase) + std::string(path);
    request.body = body;
    request.timeoutSeconds = requestTimeoutSeconds;
    request.headers = {
        {"Content-Type", "application/json"},
        {"Cache-Control", "no-store"},
        {"X-Tarvo-Device-ID", deviceID},
        {"X-Tarvo-Timestamp", timestamp},
        {"Idempotency-Key", idempotencyKey},
        {"X-Tarvo-Signature", signature},
    };
    return request;
}

} // namespace TarvoVuvoApp::TarvoManagedEnrollment
