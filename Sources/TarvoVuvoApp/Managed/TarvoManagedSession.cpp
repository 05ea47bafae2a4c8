#include "TarvoVuvoApp/Managed/TarvoManagedSession.hpp"

#include <utility>

#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedStorage.hpp"

namespace TarvoVuvoApp {

std::string TarvoManagedSession::jsonBytes() const {
    const Platform::JSON::Encoder encoder;
    Platform::JSON::ObjectBuilder object(encoder);
    object.set("accessToken", accessToken)
        .set("refreshToken", refreshToken)
        .set("expiresAt", expiresAt)
        .setIfPresent("email", email)
        .setIfPresent("pendingAnalysisInput", pendingAnalysisInput)
        .setIfPresent("pendingAnalysisEventID", pendingAnalysisEventID);
    return Platform::JSON::write(object.take());
}

TarvoManagedSession TarvoManagedSession::decode(std::string_view bytes) {
    const auto value = Platform::JSON::parse(bytes);
    const Platform::JSON::Decoder decoder;
    const Platform::JSON::Node node(value, decoder);
    TarvoManagedSession session;
    session.accessToken = node.required<std::string>("accessToken");
    session.refreshToken = node.required<std::string>("refreshToken");
    session.expiresAt = node.required<std::int64_t>("expiresAt");
    session.email = node.optional<std::string>("email");
    session.pendingAnalysisInput = node.optional<std::string>("pendingAnalysisInput");
    session.pendingAnalysisEventID = node.optional<std::string>("pendingAnalysisEventID");
    return session;
}

TarvoManagedSessionStore::TarvoManagedSessionStore(std::shared_ptr<const TarvoManagedStorage> storage)
    : storage_(std::move(storage)) {}

std::optional<std::string> TarvoManagedSessionStore::readBytes(std::string_view name) const { return storage_->read(name); }

void TarvoManagedSessionStore::throwUndecodable() { throw TarvoManagedError(TarvoManagedError::Case::invalidResponse); }

void TarvoManagedSessionStore::save(const TarvoManagedSession& session) const {
    storage_->write(session.jsonBytes(), sessionRecordName);
}

} // namespace TarvoVuvoApp
