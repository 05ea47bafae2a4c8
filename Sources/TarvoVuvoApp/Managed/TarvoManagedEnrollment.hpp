#pragma once

#include <string>
#include <string_view>

#include "Platform/Date.hpp"
#include "Platform/HTTPClient.hpp"
#include "Platform/JSONValue.hpp"

namespace TarvoVuvoApp {

class TarvoManagedDeviceSigner;

// The device-signed requests of pairing (/api/v1/devices/pair/start and .../complete): signed over
// a six-line canonical text, without a challenge, nonce or account token.
namespace TarvoManagedEnrollment {

inline constexpr double requestTimeoutSeconds = 180;
inline constexpr std::int64_t replyCap = 1'048'576;

// "POST", path, device id, timestamp, idempotency key and the lower-case hex SHA-256 of the body,
// joined by "\n" without a final line feed.
std::string canonicalText(std::string_view path, std::string_view deviceID, std::string_view timestamp,
                          std::string_view idempotencyKey, std::string_view body);

// The request for `path` with `object` written with sorted keys, signed at `now` under a new
// idempotency key. Signing failures are thrown unchanged.
Platform::HTTPRequest request(std::string_view apiBase, std::string_view path, const Platform::JSON::Value& object,
                              const TarvoManagedDeviceSigner& signer, Platform::Date now);

} // namespace TarvoManagedEnrollment

} // namespace TarvoVuvoApp
