#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/ObservableObject.hpp"
#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionDraft.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionStoring.hpp"
#include "UnderstandingEngine/HourlyMemoryReport.hpp"
#include "UnderstandingEngine/LocalMemoryCorrection.hpp"
#include "UnderstandingEngine/LocalVazozerEntry.hpp"

namespace Platform {
class Clock;
class MainQueue;
} // namespace Platform

namespace TarvoVuvoApp {

class LocalActivityCoordinator;
class MainQueueLatch;

// What the source validator reads of the local activity index, on the main queue.
class LocalCorrectionSources {
public:
    virtual ~LocalCorrectionSources();
    // The observation's current detail; absent when the index no longer holds it.
    virtual Platform::Task<std::optional<UnderstandingEngine::LocalVazozerDetail>> referenceDetail(Platform::UUID id,
                                                                                                   std::stop_token stop) = 0;
    // The generation of the index's last commit; absent before any.
    virtual std::optional<Platform::UUID> indexGenerationID() const = 0;
};

// The one owner of the user's corrections: pages them for the views, saves, replaces and deletes
// them through one guarded change at a time, and publishes the outcome of the import of older
// corrections. Main queue only.
//
// Overlap is held off with counters: `revision` (moved by invalidate()) drops every load and change
// begun before it; the load ticket applies only the last load started; `isSaving` admits one change
// and refuses the next; the store's correction revision, read inside the change and passed to the
// write, makes the store refuse a write when its corrections moved meanwhile.
class LocalCorrectionCoordinator final : public Platform::ObservableObject,
                                         public std::enable_shared_from_this<LocalCorrectionCoordinator> {
public:
    using Citations = std::vector<UnderstandingEngine::HourlyMemoryCitation>;
    // Holds the hourly chronicle processing for the length of a change.
    using Pause = std::function<Platform::Task<void>()>;
    // Rereads the hourly chronicles after a write.
    using RefreshHourly = std::function<Platform::Task<void>()>;
    // Checks that every cited source is still exactly as cited; throws otherwise.
    using Validate = std::function<Platform::Task<void>(Citations, std::stop_token)>;
    // Makes every earlier answer stale.
    using InvalidateAnswers = std::function<void()>;
    // Releases what `pause` held.
    using FinishChange = std::function<void()>;

    static constexpr std::int64_t pageSize = 30;
    static constexpr std::size_t maximumTextBytes = 4'096;
    // Questions take at most this many corrections; a save beyond it is refused.
    static constexpr std::int64_t maximumActiveCorrections = 128;

    static constexpr const char* loadFailure = "The corrections cannot be loaded.";
    static constexpr const char* invalidText = "The correction is empty or too long.";
    static constexpr const char* saveFailure = "The correction was not saved. Check that its source is still available.";
    static constexpr const char* tooManyCorrections =
        "The correction was not saved: 128 corrections are already kept. Delete or edit one of them first.";
    static constexpr const char* importFailurePrefix = "An older correction remains saved, but its sources could not be verified: ";
    static constexpr const char* importFailureSuffix = " Verification will be retried.";

    // `store` is absent when the hourly memory could not be opened: nothing loads and no change runs.
    static std::shared_ptr<LocalCorrectionCoordinator> make(Platform::MainQueue& queue, const Platform::Clock& clock,
                                                            std::shared_ptr<LocalCorrectionStoring> store, Pause pause,
                                                            RefreshHourly refreshHourly, Validate validate,
                                                            InvalidateAnswers invalidateAnswers, FinishChange finishChange);
    LocalCorrectionCoordinator(Platform::MainQueue& queue, const Platform::Clock& clock,
                               std::shared_ptr<LocalCorrectionStoring> store, Pause pause, RefreshHourly refreshHourly,
                               Validate validate, InvalidateAnswers invalidateAnswers, FinishChange finishChange);
    ~LocalCorrectionCoordinator() override;

    // Published state.
    const std::vector<UnderstandingEngine::LocalMemoryCorrection>& records() const noexcept { return records_; }
    bool isSaving() const noexcept { return isSaving_; }
    bool hasOlder() const noexcept { return hasOlder_; }
    std::int64_t offset() const noexcept { return offset_; }
    std::uint64_t revision() const noexcept { return revision_; }
    const std::optional<std::string>& error() const noexcept { return error_; }
    const std::optional<std::string>& notice() const noexcept { return notice_; }
    bool isAdmissionClosed() const noexcept { return isAdmissionClosed_; }
    // Written by the host when it reopens admission.
    void setAdmissionClosed(bool closed);

    // Loads the page at `offset` (nothing for a negative one).
    Platform::Task<void> refresh(std::int64_t offset, std::stop_token stop = {});
    // The next older page, when there is one.
    Platform::Task<void> vuvoPage(std::stop_token stop = {});
    // Writes a new correction, or replaces the draft's `replacingID`; true when written.
    Platform::Task<bool> save(LocalCorrectionDraft draft, std::string text, std::stop_token stop = {});
    Platform::Task<bool> remove(Platform::UUID id, std::stop_token stop = {});
    // Drops everything loaded; loads and changes begun before drop their results.
    void invalidate();
    // Refuses every later change and returns once the running ones have finished.
    Platform::Task<void> closeAdmission();
    // The outcome of the import of older corrections: its error, or null.
    void legacyImportFinished(const std::exception_ptr& error);

    // The default validator over the local activity index: every failure it finds itself is
    // LocalMemoryRetrievalError staleSource; a failing read fails with the read's error.
    static Validate sourceValidator(std::shared_ptr<LocalCorrectionSources> sources);
    static Validate sourceValidator(std::shared_ptr<LocalActivityCoordinator> activity);

private:
    using Operation = std::function<Platform::Task<void>(LocalCorrectionStoring&, LocalCorrectionStoring::Revision, std::stop_token)>;

    Platform::Task<bool> change(Operation operation, std::stop_token stop);
    void finishChanges();

    Platform::MainQueue& queue_;
    const Platform::Clock& clock_;

    std::vector<UnderstandingEngine::LocalMemoryCorrection> records_;
    bool isSaving_ = false;
    bool hasOlder_ = false;
    std::int64_t offset_ = 0;
    std::uint64_t revision_ = 0;
    std::optional<std::string> error_;
    std::optional<std::string> notice_;
    bool isAdmissionClosed_ = false;

    std::int64_t inFlightChanges_ = 0;
    std::shared_ptr<MainQueueLatch> drained_;
    std::shared_ptr<LocalCorrectionStoring> store_;
    Pause pause_;
    FinishChange finishChange_;
    RefreshHourly refreshHourly_;
    Validate validate_;
    InvalidateAnswers invalidateAnswers_;
    std::uint64_t loadRevision_ = 0;
};

} // namespace TarvoVuvoApp
