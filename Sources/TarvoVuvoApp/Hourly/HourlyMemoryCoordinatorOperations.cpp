// The hourly chronicles coordinator's operations: start and stop, retirement, wake and retries,
// paging, index commits, corrections, the history purge and the key file.

#include <system_error>
#include <utility>

#include "Platform/Background.hpp"
#include "Platform/Error.hpp"
#include "Platform/MainQueue.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMemoryCoordinator.hpp"
#include "TarvoVuvoApp/Host/MainQueueLatch.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/OpenAIKeyLoader.hpp"

namespace TarvoVuvoApp {

namespace fs = std::filesystem;
using UnderstandingEngine::HourlyMemoryRunner;
using UnderstandingEngine::HourlyMemoryRunnerError;

namespace {

constexpr const char* purgedNotice = "History erased. Vazozer and chronicles remain paused.";
const Platform::Date farFuture = Platform::Date::fromSecondsSinceReferenceDate(63'113'904'000);

std::string trimmed(const std::string& key) {
    return UnderstandingEngine::OpenAIKeyLoader::trimmedWhitespaceAndNewlines(key);
}

} // namespace

void HourlyMemoryCoordinator::clearPage() {
    records_.clear();
    audits_.clear();
    humanCorrections_.clear();
}

// ---- Start and stop -----------------------------------------------------------------------------

Platform::Task<void> HourlyMemoryCoordinator::start() {
    if (isClearing_ || isRetired_ || correctionWriteCount_ != 0 || !runner_) co_return;
    if (!isIndexReady_) {
        error_ = "The local index must finish preparing before starting.";
        changed();
        co_return;
    }
    const std::string key = trimmed(apiKey_);
    if (!hasModelAccess() || key.find_first_of("\n\r") != std::string::npos) {
        error_ = managedAccessReady_ ? "Connect your Tarvo account to activate chronicles."
                                     : "Add an API key to activate the hourly chronicles.";
        changed();
        co_return;
    }
    const auto ticket = ++lifecycle_;
    const auto current = [this, ticket] { return lifecycle_ == ticket && !isClearing_; };
    const auto fail = [this, &current](const std::exception_ptr& failure) {
        if (!current()) return;
        requestedActive_ = false;
        isActive_ = false;
        error_ = message(failure);
        changed();
    };

    if (budgetSnapshot_) {
        try {
            spending_ = budgetSnapshot_();
        } catch (...) {
            fail(std::current_exception());
            co_return;
        }
    } else {
        spending_.reset();
    }
    key_->set(key);
    requestedActive_ = true;
    error_.reset();
    notice_.reset();
    changed();

    std::exception_ptr failure;
    try {
        co_await onRunner([](HourlyMemoryRunner& runner) { runner.start(); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        fail(failure);
        co_return;
    }
    if (!current()) co_return;
    isActive_ = true;
    changed();
    co_await readSnapshot();
    preference_.write(true);
}

Platform::Task<void> HourlyMemoryCoordinator::startIfWanted() {
    if (!autoStart_ || isRetired_ || requestedActive_ || isActive_) co_return;
    if (!preference_.read() || !hasModelAccess()) co_return;
    co_await start();
}

Platform::Task<void> HourlyMemoryCoordinator::stop() {
    ++lifecycle_;
    requestedActive_ = false;
    isActive_ = false;
    vuvoRunAt_.reset();
    changed();
    if (runner_) {
        co_await onRunner([](HourlyMemoryRunner& runner) { runner.stop(); });
        co_await readSnapshot();
    }
    co_await awaitReload();
}

Platform::Task<void> HourlyMemoryCoordinator::retire() {
    isRetired_ = true;
    ++lifecycle_;
    ++dataRevision_;
    ++reloadRevision_;
    requestedActive_ = false;
    isActive_ = false;
    vuvoRunAt_.reset();
    isIndexReady_ = false;
    changed();
    if (commitTask_) commitTask_->handle.requestStop();
    if (runner_) co_await runnerCommand([](HourlyMemoryRunner& runner) { return runner.quiesce(); });
    if (commitTask_) {
        const auto done = commitTask_->done;
        co_await done->wait();
        commitTask_.reset();
    }
    if (reloadTask_) {
        reloadTask_->handle.requestStop();
        co_await awaitReload();
    }
    co_await readSnapshot();
}

// ---- Wake, retries, paging ----------------------------------------------------------------------

Platform::Task<void> HourlyMemoryCoordinator::wake() {
    if (!requestedActive_ || !isIndexReady_ || isClearing_ || correctionWriteCount_ != 0) co_return;
    if (runner_) {
        co_await runnerCommand([](HourlyMemoryRunner& runner) { return runner.runDue(); });
        co_await readSnapshot();
    }
    co_await awaitReload();
    co_await refresh();
}

Platform::Task<void> HourlyMemoryCoordinator::retry(Platform::Date hour) {
    if (!requestedActive_ || !isIndexReady_ || isClearing_ || correctionWriteCount_ != 0) co_return;
    if (runner_) {
        std::exception_ptr failure;
        try {
            co_await runnerCommand([hour](HourlyMemoryRunner& runner) { return runner.retry(hour); });
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            error_ = message(failure);
            changed();
            co_return;
        }
        co_await readSnapshot();
    }
    co_await awaitReload();
    co_await refresh();
}

Platform::Task<std::optional<UnderstandingEngine::HourlyMemoryRunnerAudit>>
HourlyMemoryCoordinator::retryOnly(Platform::Date hour) {
    if (!canStart() || isRetired_ || !hasModelAccess() || !runner_)
        throw HourlyMemoryRunnerError(HourlyMemoryRunnerError::Case::inactive);
    if (budgetSnapshot_) {
        spending_ = budgetSnapshot_();
    } else {
        spending_.reset();
    }
    changed();
    key_->set(trimmed(apiKey_));
    if (requestedActive_) {
        co_await runnerCommand([hour](HourlyMemoryRunner& runner) { return runner.retryOnly(hour); });
    } else {
        co_await runnerCommand([hour](HourlyMemoryRunner& runner) { return runner.retryOnlyWhilePaused(hour); });
    }
    auto snapshot = std::make_shared<UnderstandingEngine::HourlyMemoryRunnerSnapshot>();
    co_await onRunner([snapshot](HourlyMemoryRunner& runner) { *snapshot = runner.snapshot(); });
    receive(*snapshot);
    co_await awaitReload();
    co_await refresh();
    co_return snapshot->lastAudit;
}

Platform::Task<void> HourlyMemoryCoordinator::showOlder() {
    if (!hasOlder_ || records_.empty()) co_return;
    pageBefore_ = records_.back().hourStart;
    isOlderPage_ = true;
    changed();
    co_await refresh();
}

Platform::Task<void> HourlyMemoryCoordinator::showRecent() {
    pageBefore_ = farFuture;
    isOlderPage_ = false;
    changed();
    co_await refresh();
}

// ---- Index commits ------------------------------------------------------------------------------

std::shared_ptr<MainQueueLatch>
HourlyMemoryCoordinator::enqueueCommit(const std::optional<LocalActivityIndexCommit>& commit, bool allowAutoStart) {
    if (isClearing_ || isRetired_ || !runner_) return nullptr;
    const bool reset = !commit || requestedGeneration_ != commit->generationID;
    if (!reset && commit->id == lastCommitID_) return commitTask_ ? commitTask_->done : nullptr;

    if (reset) {
        ++dataRevision_;
        ++lifecycle_;
        ++reloadRevision_;
        requestedGeneration_ = commit ? std::optional(commit->generationID) : std::nullopt;
        lastCommitID_.reset();
        failedIndexAdmissionCommit_.reset();
        indexAdmissionState_ = IndexAdmissionState::preparing;
        requestedActive_ = false;
        isActive_ = false;
        vuvoRunAt_.reset();
        isIndexReady_ = false;
        clearPage();
        hasOlder_ = false;
        if (commitTask_) commitTask_->handle.requestStop();
        changed();
    }

    std::optional<Running> previous = commitTask_;
    const auto revision = dataRevision_;
    std::weak_ptr<HourlyMemoryCoordinator> weak = weak_from_this();
    const auto runner = runner_;
    Platform::MainQueue& main = queue_;
    Platform::MainQueue& runnerQueue = runnerBackground_.queue();
    commitTask_ = spawnTracked([weak, runner, previous, reset, commit, revision, allowAutoStart, &main,
                                &runnerQueue](std::stop_token stop) -> Platform::Task<void> {
        if (reset) {
            co_await runnerQueue.resume();
            runner->stop();
            co_await main.resume();
        }
        if (previous) {
            const auto done = previous->done;
            co_await done->wait();
        }
        if (!commit || stop.stop_requested()) co_return;
        if (auto self = weak.lock()) co_await self->applyCommit(*commit, revision, allowAutoStart, stop);
    });
    return commitTask_->done;
}

Platform::Task<void> HourlyMemoryCoordinator::applyCommit(LocalActivityIndexCommit commit, std::uint64_t revision,
                                                          bool allowAutoStart, std::stop_token stop) {
    const auto current = [this, revision, &stop] {
        return revision == dataRevision_ && !isClearing_ && !stop.stop_requested();
    };
    if (!current() || !runner_) co_return;
    if (!isIndexReady_) {
        indexAdmissionState_ = IndexAdmissionState::preparing;
        changed();
    }

    std::exception_ptr failure;
    try {
        const auto generation = commit.generationID;
        co_await runnerCommand(
            [generation](HourlyMemoryRunner& runner) { return runner.replaceGeneration(generation); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (current()) failAdmission(commit, failure);
        co_return;
    }
    if (!current()) co_return;

    if (!(appliedGeneration_ == commit.generationID && isIndexReady_)) {
        if (beforeIndexAdmission) {
            try {
                co_await beforeIndexAdmission();
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                if (current()) failAdmission(commit, failure);
                co_return;
            }
        }
        if (!current()) co_return;
    }

    appliedGeneration_ = commit.generationID;
    lastCommitID_ = commit.id;
    isIndexReady_ = true;
    failedIndexAdmissionCommit_.reset();
    indexAdmissionState_ = IndexAdmissionState::ready;
    changed();

    const auto timestamps = commit.timestamps;
    co_await onRunner([timestamps](HourlyMemoryRunner& runner) { runner.markCommitted(timestamps); });
    co_await refresh();
    if (current() && allowAutoStart) co_await startIfWanted();
}

void HourlyMemoryCoordinator::failAdmission(const LocalActivityIndexCommit& commit, const std::exception_ptr& error) {
    if (lastCommitID_ == commit.id) lastCommitID_.reset();
    isIndexReady_ = false;
    failedIndexAdmissionCommit_ = commit;
    indexAdmissionState_ = IndexAdmissionState::failed;
    error_ = message(error);
    changed();
}

Platform::Task<void> HourlyMemoryCoordinator::retryIndexAdmission() {
    if (indexAdmissionState_ != IndexAdmissionState::failed || !failedIndexAdmissionCommit_) co_return;
    const auto commit = *failedIndexAdmissionCommit_;
    if (const auto done = enqueueCommit(commit, false)) co_await done->wait();
}

Platform::Task<void> HourlyMemoryCoordinator::receiveCommit(LocalActivityIndexCommit commit) {
    if (const auto done = enqueueCommit(commit, true)) co_await done->wait();
}

// ---- Corrections --------------------------------------------------------------------------------

Platform::Task<void> HourlyMemoryCoordinator::invalidateCorrectedSources(std::unordered_set<Platform::UUID> sources,
                                                                         std::optional<Platform::UUID> correctionID) {
    if (sources.empty()) co_return;
    if (!store_ || isRetired_) throw HourlyMemoryRunnerError(HourlyMemoryRunnerError::Case::auditUnavailable);
    co_await stop();
    clearPage();
    correctionPending_ = true;
    changed();

    auto write = [store = store_, sources, correctionID] {
        if (correctionID) {
            store->markPendingHumanCorrection(*correctionID, sources);
        } else {
            store->correctSources(sources);
        }
    };
    std::exception_ptr failure;
    try {
        co_await background_.run(write);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        error_ = message(failure);
        changed();
        std::rethrow_exception(failure);
    }
    co_await refresh();
    notice_ = "Correction kept: the hours concerned await an entry that includes this correction.";
    changed();
}

// ---- History purge ------------------------------------------------------------------------------

// Without a runner the hourly memory is erased here: the open store through its clear(), else
// the store's files; the audit folder in both cases.
Platform::Task<void> HourlyMemoryCoordinator::eraseWithoutRunner() {
    auto erase = [store = store_, directory = directory_] {
        if (store) {
            store->clear();
        } else {
            for (const char* name : {"store.sqlite", "store.sqlite-wal", "store.sqlite-shm", "store.sqlite-journal"}) {
                std::error_code error;
                fs::remove(directory / name, error);
                if (error) throw std::system_error(error, "hourly store removal");
            }
        }
        std::error_code error;
        fs::remove_all(directory / "audit", error);
        if (error) throw std::system_error(error, "hourly audit removal");
    };
    co_await background_.run(erase);
}

Platform::Task<HourlyMemoryCoordinator::HistoryPurgeOutcome> HourlyMemoryCoordinator::purgeHistory() {
    using Case = HistoryPurgeOutcome::Case;
    if (isClearing_) co_return HistoryPurgeOutcome{Case::refused, "purge_in_progress"};

    ++lifecycle_;
    ++dataRevision_;
    isClearing_ = true;
    requestedActive_ = false;
    isActive_ = false;
    if (beforeClear) beforeClear();
    clearPage();
    isWorking_ = false;
    ++reloadRevision_;
    if (reloadTask_) reloadTask_->handle.requestStop();
    changed();
    if (pauseVazozer_) pauseVazozer_();
    if (runner_) co_await onRunner([](HourlyMemoryRunner& runner) { runner.stop(); });
    if (commitTask_) {
        commitTask_->handle.requestStop();
        const auto done = commitTask_->done;
        co_await done->wait();
        commitTask_.reset();
    }

    const auto fail = [this](std::string text) {
        isClearing_ = false;
        error_ = std::move(text);
        changed();
    };

    std::exception_ptr failure;
    try {
        if (runner_) {
            co_await runnerCommand([](HourlyMemoryRunner& runner) { return runner.clear(); });
        } else {
            co_await eraseWithoutRunner();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        fail("Erasing the hourly memory failed; the sources were kept. " + message(failure));
        co_return HistoryPurgeOutcome{Case::refused, "hourly_purge_failed"};
    }

    if (beforeSourceDeletion) {
        try {
            co_await beforeSourceDeletion();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            fail("Erasing the legacy memory failed; the sources were kept. Vazozer and chronicles remain paused.");
            co_return HistoryPurgeOutcome{Case::incomplete, "legacy_memory_purge_failed"};
        }
    }

    try {
        if (clearSources_) co_await clearSources_();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        fail("The hourly memory was purged, but erasing the sources failed. Vazozer remains paused.");
        co_return HistoryPurgeOutcome{Case::incomplete, "source_deletion_failed"};
    }

    isIndexReady_ = false;
    appliedGeneration_.reset();
    requestedGeneration_.reset();
    lastCommitID_.reset();
    correctionPending_ = false;
    isClearing_ = false;
    error_.reset();
    notice_ = purgedNotice;
    changed();
    co_await refresh();
    co_return HistoryPurgeOutcome{Case::done, {}};
}

// ---- Key file -----------------------------------------------------------------------------------

Platform::Task<void> HourlyMemoryCoordinator::loadKey(fs::path file) {
    co_await stop();
    auto read = [file] { return UnderstandingEngine::OpenAIKeyLoader::read(file); };
    std::optional<std::string> key;
    try {
        key.emplace(co_await background_.run(read));
    } catch (...) {
        key.reset();
    }
    if (key) {
        apiKey_ = std::move(*key);
        error_.reset();
    } else {
        error_ = "The file does not contain a readable API key.";
    }
    changed();
}

} // namespace TarvoVuvoApp
