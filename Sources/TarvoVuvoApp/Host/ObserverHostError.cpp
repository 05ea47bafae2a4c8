#include "TarvoVuvoApp/Host/ObserverHostError.hpp"

#include <utility>

namespace TarvoVuvoApp {

ObserverHostError::ObserverHostError(Case kind, std::string message,
                                     std::optional<ObserverResilience::ObserverOwnerJournalError> journalError)
    : Platform::Error(std::move(message)),
      kind_(kind),
      journalError_(std::move(journalError)) {}

ObserverHostError ObserverHostError::ownerStateUnusable(ObserverResilience::ObserverOwnerJournalError error) {
    std::string message = "The durable state of the capture owner is unusable: " + error.message();
    return ObserverHostError(Case::ownerStateUnusable, std::move(message), std::move(error));
}

ObserverHostError ObserverHostError::controlRootUnavailable(const std::string& description) {
    return ObserverHostError(Case::controlRootUnavailable, "The owner's control folder is unavailable: " + description,
                             std::nullopt);
}

ObserverHostError ObserverHostError::ownerRefused() {
    return ObserverHostError(Case::ownerRefused,
                             "Another Tarvo already holds the capture on this computer. This instance writes nothing: "
                             "close it or quit the other one.",
                             std::nullopt);
}

ObserverHostError ObserverHostError::asynchronousEffectRequired() {
    return ObserverHostError(Case::asynchronousEffectRequired,
                             "An owner effect was requested synchronously; the host requires an awaited phase.",
                             std::nullopt);
}

ObserverHostError ObserverHostError::ownerStopped() {
    return ObserverHostError(Case::ownerStopped, "The capture owner is stopped.", std::nullopt);
}

std::string ObserverHostError::typeName() const { return "ObserverHostError"; }

bool ObserverHostError::operator==(const ObserverHostError& other) const {
    return kind_ == other.kind_ && message() == other.message() && journalError_ == other.journalError_;
}

} // namespace TarvoVuvoApp
