#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Error.hpp"

namespace TarvoVuvoApp {

class TarvoManagedStorage;

// The signed-in account session. Its tokens are secrets: kept only in the keychain record
// "managed-account-session-v1" and in memory, never logged or shown.
struct TarvoManagedSession {
    std::string accessToken;
    std::string refreshToken;
    std::int64_t expiresAt = 0; // whole seconds since 1970
    std::optional<std::string> email;
    std::optional<std::string> pendingAnalysisInput;
    std::optional<std::string> pendingAnalysisEventID;

    // The three required keys, and each optional key only when present.
    std::string jsonBytes() const;
    // Throws Platform::JSON::DecodingError for a missing required key or a value of the wrong type.
    static TarvoManagedSession decode(std::string_view bytes);

    bool operator==(const TarvoManagedSession&) const = default;
};

// Decodes and encodes JSON records over a storage.
class TarvoManagedSessionStore {
public:
    static constexpr std::string_view sessionRecordName = "managed-account-session-v1";

    explicit TarvoManagedSessionStore(std::shared_ptr<const TarvoManagedStorage> storage);

    const std::shared_ptr<const TarvoManagedStorage>& storage() const noexcept { return storage_; }

    // Absent when there is no record. Throws what the storage throws, or
    // TarvoManagedError(invalidResponse) when the bytes do not decode; the record stays in place.
    template <class T>
    std::optional<T> read(std::string_view name, T (*decode)(std::string_view)) const {
        const auto bytes = readBytes(name);
        if (!bytes) return std::nullopt;
        try {
            return decode(*bytes);
        } catch (const std::exception&) {
            throwUndecodable();
        }
    }
    std::optional<TarvoManagedSession> readSession() const { return read(sessionRecordName, &TarvoManagedSession::decode); }
    void save(const TarvoManagedSession& session) const;

private:
    std::optional<std::string> readBytes(std::string_view name) const;
    [[noreturn]] static void throwUndecodable();

    std::shared_ptr<const TarvoManagedStorage> storage_;
};

} // namespace TarvoVuvoApp
