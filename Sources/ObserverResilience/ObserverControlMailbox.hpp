#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "ObserverResilience/ObserverControlContract.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"

namespace Platform {
class Background;
}

namespace ObserverResilience {

class PrivateAtomicDirectory;

// The client side of the owner control folder: posts command files, reads acknowledgements and the
// status, and waits for an acknowledgement while an owner holds the lease. It takes no lease,
// decides nothing and keeps no state beyond its three folder handles, so any number of mailboxes,
// in any process, may share a folder. No lock of its own: each file operation is serialised by its
// folder's mutex.
class ObserverControlMailbox {
public:
    // The folder must exist (it is forced to 0700); commands/ and acks/ are created when missing.
    // `clock` must outlive the mailbox.
    ObserverControlMailbox(const std::filesystem::path& root, const Platform::Clock& clock);
    ~ObserverControlMailbox();
    ObserverControlMailbox(const ObserverControlMailbox&) = delete;
    ObserverControlMailbox& operator=(const ObserverControlMailbox&) = delete;

    const std::filesystem::path& root() const noexcept { return root_; }

    // Whether some owner holds the lease on owner.lock. Never fails.
    bool ownerIsAlive() const;

    // Writes the command's file as it is; fills and checks nothing.
    ObserverCommand post(const ObserverCommand& command);

    // Reads acks/<id>.json once.
    std::optional<ObserverAck> acknowledgement(const Platform::UUID& commandID);

    // Waits for the acknowledgement of `commandID` without doing file work on the caller's queue:
    // every read of acks/ and every lease test runs on `background`, and between passes the wait
    // sleeps `pollInterval` seconds on background's queue. While an owner holds the lease it re-reads
    // until `timeout` seconds have passed on that queue's monotonic clock (timeout); with no owner it
    // reads once more and gives up (ownerAbsent). A present acknowledgement always wins. A stop
    // requested on `stop` ends the wait at its next sleep with Platform::CancellationError. The
    // mailbox must outlive the wait.
    Platform::Task<ObserverAck> acknowledgement(Platform::UUID commandID, double timeout, double pollInterval,
                                                Platform::Background& background, std::stop_token stop);

    // Blocks the calling thread: re-reads every `pollMilliseconds` (at most 4,294,967) while an owner
    // holds the lease, until `timeout` seconds have passed on the clock's wall time.
    ObserverAck waitForAcknowledgement(const Platform::UUID& commandID, double timeout, std::uint32_t pollMilliseconds);

    // Reads status.json once; ObserverControlError::unsupportedVersion for another contract version.
    std::optional<ObserverStatus> status();

    // Blocks the calling thread, re-reading status.json every 5 ms until `condition` accepts it or
    // `timeout` seconds have passed. Does not test the lease.
    ObserverStatus waitForStatus(double timeout, const std::function<bool(const ObserverStatus&)>& condition);

private:
    std::filesystem::path root_;
    std::shared_ptr<PrivateAtomicDirectory> commands_;
    std::shared_ptr<PrivateAtomicDirectory> acknowledgements_;
    std::shared_ptr<PrivateAtomicDirectory> rootDirectory_;
    const Platform::Clock& clock_;
};

} // namespace ObserverResilience
