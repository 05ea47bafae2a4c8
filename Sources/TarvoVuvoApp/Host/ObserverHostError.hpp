#pragma once

#include <optional>
#include <string>

#include "ObserverResilience/ObserverOwnerJournal.hpp"
#include "Platform/Error.hpp"

namespace TarvoVuvoApp {

// Why the observer host cannot be built, or cannot do what was asked of it. message() is the text
// the application shows as the reason capture is unavailable.
class ObserverHostError : public Platform::Error {
public:
    enum class Case {
        ownerStateUnusable,
        controlRootUnavailable,
        ownerRefused,
        asynchronousEffectRequired,
        ownerStopped
    };

    static ObserverHostError ownerStateUnusable(ObserverResilience::ObserverOwnerJournalError error);
    static ObserverHostError controlRootUnavailable(const std::string& description);
    // Another process (or another host of this one) holds the owner lease.
    static ObserverHostError ownerRefused();
    static ObserverHostError asynchronousEffectRequired();
    static ObserverHostError ownerStopped();

    Case kind() const noexcept { return kind_; }
    // `ownerStateUnusable` only.
    const std::optional<ObserverResilience::ObserverOwnerJournalError>& journalError() const noexcept {
        return journalError_;
    }

    std::string typeName() const override;
    bool operator==(const ObserverHostError& other) const;

private:
    ObserverHostError(Case kind, std::string message,
                      std::optional<ObserverResilience::ObserverOwnerJournalError> journalError);

    Case kind_;
    std::optional<ObserverResilience::ObserverOwnerJournalError> journalError_;
};

} // namespace TarvoVuvoApp
