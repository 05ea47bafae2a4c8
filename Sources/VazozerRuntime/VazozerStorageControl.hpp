#pragma once

#include <optional>
#include <string>

#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"
#include "VazozerCore/VazozerRecord.hpp"
#include "VazozerRuntime/VazozerCommandOutcome.hpp"
#include "VazozerRuntime/VazozerObservationTicket.hpp"

namespace VazozerRuntime {

// The capture owner as the session sees it: the one object that writes the capture journal and
// carries out pause, resume and clear. The session never does either itself.
//
// Where it runs: the session calls every operation on the main queue and awaits the Task-returning
// ones there; while one is suspended, other main-queue work runs (a read may overlap one command).
// The session holds its owner through a std::weak_ptr, so implementations are shared-owned objects
// whose lifetime is their own.
//
// Synchronous operations may throw anything; the session treats every exception alike. The Task
// operations are expected to finish with a value, not an exception.
class VazozerStorageControl {
public:
    virtual ~VazozerStorageControl() = default;

    // Called once per read attempt, before the reader runs, with a fresh id. No ticket: the owner
    // takes no observation now, and the attempt ends quietly.
    virtual std::optional<VazozerObservationTicket> admitObservation(const Platform::UUID& id) = 0;
    // Lets a pause, stop or clear waiting in the owner's mailbox take effect before a write.
    virtual Platform::Task<void> processPendingCommands() = 0;
    // `encoded` is exactly the journal encoding of `record`. True: the record is durably stored.
    // False: the owner declined it.
    virtual bool commitObservation(const VazozerObservationTicket& ticket, const VazozerCore::VazozerRecord& record,
                                   const std::string& encoded) = 0;
    // Releases an admission that will not be committed.
    virtual void discardObservation(const VazozerObservationTicket& ticket) = 0;
    virtual VazozerCore::VazozerRecord readRecord(const Platform::UUID& id) = 0;
    virtual Platform::Task<VazozerCommandOutcome> requestResume() = 0;
    virtual Platform::Task<VazozerCommandOutcome> requestPause() = 0;
    virtual Platform::Task<VazozerCommandOutcome> requestClear() = 0;
};

} // namespace VazozerRuntime
