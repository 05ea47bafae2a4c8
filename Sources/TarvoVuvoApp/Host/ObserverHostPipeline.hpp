#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Date.hpp"
#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"

namespace TarvoVuvoApp {

// The local coordinators the observer host owns besides the capture, as the host drives them: each
// interface lists exactly the operations the host calls. A member left null is a coordinator that
// does not exist in this build; the host then skips the steps that would call it, and never stands
// in for its result. The host holds every member for its whole life.
//
// Main queue only, like the host. The Task operations are awaited by the host one at a time; those
// documented as failing throw, the others do not.
struct ObserverHostPipeline {
    // The meeting account in force when an observation was admitted.
    struct MeetingAccountScope {
        std::string accountNamespace;
        std::uint64_t accountRevision = 0;

        bool operator==(const MeetingAccountScope&) const = default;
    };

    // What a committed observation tells the meeting recorder about the window in front.
    struct MeetingIdentityContext {
        Platform::UUID recordID;
        std::string accountNamespace;
        std::uint64_t accountRevision = 0;
        std::uint64_t observerEpoch = 0;
        std::int32_t processID = 0;
        std::string bundleID;
        std::string windowID;
        std::optional<std::string> documentURL;
        Platform::Date observedAt;

        bool operator==(const MeetingIdentityContext&) const = default;
    };

    // The application's meeting history.
    class MeetingHistory {
    public:
        virtual ~MeetingHistory();
        virtual std::optional<MeetingAccountScope> identityAccountScope() const = 0;
        virtual void updateMeetingIdentityContext(const MeetingIdentityContext& context) = 0;
        virtual void startSyncIfEnabled() = 0;
        // Sets isClearing.
        virtual void beginClear() = 0;
        virtual void setIsClearing(bool clearing) = 0;
        // Fails when the automatic import cannot be disconnected.
        virtual Platform::Task<void> disconnectSyncBeforeClear() = 0;
        // Erases the meeting library as part of a source purge; may fail.
        virtual Platform::Task<void> purgeUnderOwner() = 0;
        virtual Platform::Task<void> close() = 0;
    };

    // The embedded meeting recorder's runtime.
    class MeetingEngine {
    public:
        virtual ~MeetingEngine();
        virtual void invalidateMeetingIdentity() = 0;
    };

    class Editorial {
    public:
        virtual ~Editorial();
        virtual Platform::Task<void> activate() = 0;
        // Does nothing while automatic preparation is switched off.
        virtual Platform::Task<void> prepareAutomaticIdeasIfNeeded() = 0;
        virtual void removeMemorySources() = 0;
        virtual Platform::Task<void> close() = 0;
    };

    class SourcedWriting {
    public:
        virtual ~SourcedWriting();
        virtual Platform::Task<void> activate() = 0;
        // May fail.
        virtual Platform::Task<void> purge() = 0;
        virtual Platform::Task<void> close() = 0;
    };

    class Corrections {
    public:
        virtual ~Corrections();
        virtual Platform::Task<void> closeAdmission() = 0;
        virtual void setIsAdmissionClosed(bool closed) = 0;
    };

    class Questions {
    public:
        virtual ~Questions();
        // Fails when the saved questions cannot be erased.
        virtual void purgeHistoryBeforeSourceDeletion() = 0;
        virtual Platform::Task<void> closeAdmission() = 0;
    };

    class ClaimMemory {
    public:
        virtual ~ClaimMemory();
        // May fail.
        virtual Platform::Task<void> clearDerivedMemory() = 0;
        virtual Platform::Task<void> closeAdmission() = 0;
    };

    class LocalActivity {
    public:
        virtual ~LocalActivity();
        virtual void activate() = 0;
        // Stops the coordinator for good; `afterInvalidation` (may be empty) runs right after the
        // index is invalidated.
        virtual Platform::Task<void> retire(std::function<void()> afterInvalidation) = 0;
        // After a purge: a suspended coordinator becomes unsuspended, needs a bootstrap, and is
        // scheduled when its automatic updates are on.
        virtual void wakeAfterPurge() = 0;
        // The generation of the last index commit it published.
        virtual std::optional<Platform::UUID> lastIndexCommitGeneration() const = 0;
    };

    class HourlyMemory {
    public:
        struct PurgeOutcome {
            enum class Case { done, refused, incomplete };
            Case kind = Case::done;
            std::string code; // refused and incomplete

            bool operator==(const PurgeOutcome&) const = default;
        };

        virtual ~HourlyMemory();
        // Erases the derived memory and then the capture sources.
        virtual Platform::Task<PurgeOutcome> purgeHistory() = 0;
        // The user-facing error text, if any.
        virtual std::optional<std::string> error() const = 0;
        virtual Platform::Task<void> retire() = 0;
    };

    std::shared_ptr<MeetingHistory> meetings;
    std::shared_ptr<MeetingEngine> meetingEngine;
    std::shared_ptr<Editorial> editorial;
    std::shared_ptr<SourcedWriting> writing;
    std::shared_ptr<Corrections> corrections;
    std::shared_ptr<Questions> questions;
    std::shared_ptr<ClaimMemory> memory;
    std::shared_ptr<LocalActivity> activity;
    std::shared_ptr<HourlyMemory> hourly;
};

} // namespace TarvoVuvoApp
