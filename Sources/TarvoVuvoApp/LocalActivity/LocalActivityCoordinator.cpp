#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"

#include <cerrno>
#include <chrono>
#include <type_traits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/FileIO.hpp"
#include "UnderstandingEngine/LocalVazozerIndexError.hpp"

namespace TarvoVuvoApp {

namespace {

using UnderstandingEngine::LocalVazozerIndexError;
namespace fs = std::filesystem;

[[noreturn]] void unsafePath() { throw LocalVazozerIndexError(LocalVazozerIndexError::Case::unsafePath); }

[[noreturn]] void systemFailure(const char* step) { throw std::system_error(errno, std::generic_category(), step); }

void makeFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0) systemFailure("mkdir");
}

// Writes the pointer under a temporary name, makes it durable, then moves it into place only if
// no pointer exists yet: a crash leaves either no pointer or a complete one.
void createPointer(const fs::path& root, const std::string& text) {
    const auto temporary = root / (".generation-" + Platform::UUID::random().uuidString());
    Platform::FileIO::Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) unsafePath();
    if (::fchmod(file.get(), 0600) != 0 || Platform::FileIO::writeAll(file.get(), text) != 0 || ::fsync(file.get()) != 0) {
        ::unlink(temporary.c_str());
        unsafePath();
    }
    file.reset();
    const bool moved = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, (root / "generation").c_str(), RENAME_NOREPLACE) == 0;
    const int failure = errno;
    if (!moved) ::unlink(temporary.c_str());
    if (!moved && failure != EEXIST) unsafePath();
    Platform::FileIO::synchronizeFolder(root);
}

} // namespace

LocalActivityCoordinator::LocalActivityCoordinator(Platform::MainQueue& queue, fs::path journalFolder, bool autoStart,
                                                   MakeWorker makeWorker)
    : queue_(queue), journalFolder_(std::move(journalFolder)), makeWorker_(std::move(makeWorker)), automaticUpdates_(autoStart) {}

std::shared_ptr<LocalActivityCoordinator> LocalActivityCoordinator::make(Platform::MainQueue& queue, fs::path journalFolder,
                                                                         bool autoStart, MakeWorker makeWorker) {
    auto made = std::make_shared<LocalActivityCoordinator>(queue, std::move(journalFolder), autoStart, std::move(makeWorker));
    if (autoStart) made->schedule();
    return made;
}

fs::path LocalActivityCoordinator::generationDirectory(const fs::path& journalFolder) {
    const fs::path root = journalFolder / ".local-activity";
    struct ::stat info {};
    if (::lstat(root.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) unsafePath();
    } else if (errno == ENOENT) {
        makeFolder(root);
    } else {
        systemFailure("lstat");
    }

    const fs::path pointer = root / "generation";
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::lstat(pointer.c_str(), &info) == 0) {
            if (!S_ISREG(info.st_mode)) unsafePath();
            const auto text = Platform::FileIO::readRegularFile(pointer, 64, Platform::FileIO::Links::refuse);
            if (!text) systemFailure("read");
            const auto id = text->size() == 36 ? Platform::UUID::parse(*text) : std::nullopt;
            if (!id) unsafePath();
            const fs::path folder = root / id->uuidString();
            if (::lstat(folder.c_str(), &info) != 0) systemFailure("lstat");
            if (!S_ISDIR(info.st_mode)) unsafePath();
            return folder;
        }
        if (errno != ENOENT) systemFailure("lstat");
        const auto id = Platform::UUID::random();
        makeFolder(root / id.uuidString());
        createPointer(root, id.uuidString());
        // Read back: another process may have made the pointer first.
    }
    unsafePath();
}

// ---- Passes ----

namespace {
// Looks every pollInterval whether a worker answer is ready, then hands it on; each look is
// one posted timer that owns the poller, so nothing is left behind once it is done.
template <typename T>
struct Poller : std::enable_shared_from_this<Poller<T>> {
    Platform::MainQueue* queue = nullptr;
    std::weak_ptr<void> owner;
    std::future<T> future;
    std::function<void(std::future<T>&)> then;

    void look() {
        if (owner.expired() || handOnIfReady()) return;
        queue->postAfter(LocalActivityCoordinator::pollInterval, [self = this->shared_from_this()] { self->look(); });
    }

    bool handOnIfReady() {
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        then(future);
        return true;
    }
};
} // namespace

template <typename T>
void LocalActivityCoordinator::await(std::future<T> future, std::function<void(std::future<T>&)> then) {
    auto poller = std::make_shared<Poller<T>>();
    poller->queue = &queue_;
    poller->owner = weak_from_this();
    poller->future = std::move(future);
    poller->then = std::move(then);
    if (!workerNotifies_) {
        poller->look();
        return;
    }
    if (!poller->handOnIfReady()) waiting_.push_back([poller] { return poller->handOnIfReady(); });
}

// Called on the worker's thread after each answer; at most one hop waits on the main queue.
std::function<void()> LocalActivityCoordinator::completionNotifier() {
    std::weak_ptr<LocalActivityCoordinator> weak = weak_from_this();
    Platform::MainQueue* queue = &queue_;
    return [weak, queue, hop = completionHop_] {
        {
            std::lock_guard lock(hop->mutex);
            if (std::exchange(hop->pending, true)) return;
        }
        queue->post([weak, hop] {
            {
                std::lock_guard lock(hop->mutex);
                hop->pending = false;
            }
            if (const auto self = weak.lock()) self->lookAtWaiting();
        });
    };
}

// An answer handled may await another, which joins the list.
void LocalActivityCoordinator::lookAtWaiting() {
    auto looking = std::move(waiting_);
    waiting_.clear();
    for (auto& answer : looking)
        if (!answer()) waiting_.push_back(std::move(answer));
}

void LocalActivityCoordinator::receive(const std::vector<VazozerCore::VazozerRecord>& records) {
    bool fresh = false;
    for (const auto& record : records) {
        if (!receivedIDs_.insert(record.id).second) continue;
        pending_.emplace(record.id, record);
        fresh = true;
    }
    if (fresh && automaticUpdates_) schedule();
}

void LocalActivityCoordinator::activate() {
    automaticUpdates_ = true;
    schedule();
}

void LocalActivityCoordinator::schedule() {
    if (processing_ || suspended_) return;
    processing_ = true;
    const auto version = generation_;
    std::weak_ptr<LocalActivityCoordinator> weak = weak_from_this();
    waitTimer_ = queue_.postAfter(drainDelay, [weak, version] {
        if (const auto self = weak.lock()) self->drain(version);
    });
}

void LocalActivityCoordinator::drain(std::uint64_t version) {
    if (version != generation_) return;
    ++passesRunning_;
    isRefreshing_ = true;
    error_.reset();
    notifyChanged();
    try {
        if (!worker_) {
            worker_ = makeWorker_(journalFolder_, generationDirectory(journalFolder_));
            workerNotifies_ = worker_->setCompletionNotifier(completionNotifier());
        }
    } catch (...) {
        fail(version);
        return;
    }
    std::weak_ptr<LocalActivityCoordinator> weak = weak_from_this();
    Platform::MainQueue* queue = &queue_;
    // Called on the worker's thread; the answer is handled on the main thread.
    auto observer = [weak, queue, version](const std::optional<LocalActivityIndexCommit>& commit) {
        queue->post([weak, version, commit] {
            if (const auto self = weak.lock()) self->receiveWorkerCommit(commit, version);
        });
    };
    await<void>(worker_->setCommitObserver(observer), [this, version](std::future<void>&) { loop(version); });
}

void LocalActivityCoordinator::loop(std::uint64_t version) {
    if (version != generation_) return close(version);
    if (!needsBootstrap_) return ingestStep(version);
    needsBootstrap_ = false;
    await<void>(worker_->bootstrap(), [this, version](std::future<void>& done) {
        if (version != generation_) return close(version);
        try {
            done.get();
        } catch (...) {
            return fail(version);
        }
        ingestStep(version);
    });
}

void LocalActivityCoordinator::ingestStep(std::uint64_t version) {
    std::vector<VazozerCore::VazozerRecord> records;
    for (auto& [id, record] : pending_) records.push_back(std::move(record));
    pending_.clear();
    if (records.empty()) return commitStep(version);
    await<void>(worker_->ingest(std::move(records)), [this, version](std::future<void>& done) {
        if (version != generation_) return close(version);
        try {
            done.get();
        } catch (...) {
            return fail(version);
        }
        commitStep(version);
    });
}

void LocalActivityCoordinator::commitStep(std::uint64_t version) {
    using Result = std::optional<LocalActivityIndexCommit>;
    await<Result>(worker_->latestCommit(), [this, version](std::future<Result>& done) {
        if (version != generation_) return close(version);
        Result commit;
        try {
            commit = done.get();
        } catch (...) {
            return fail(version);
        }
        if (commit != lastIndexCommit_) {
            lastIndexCommit_ = commit;
            notifyChanged();
        }
        updateOverview(version, [this, version] {
            if (version != generation_) return close(version);
            if (selectedID_) requestDetail();
            if (needsBootstrap_ || !pending_.empty()) return loop(version);
            close(version);
        });
    });
}

void LocalActivityCoordinator::fail(std::uint64_t version) {
    if (version == generation_) {
        needsBootstrap_ = true;
        error_ = refreshFailure;
    }
    close(version);
}

void LocalActivityCoordinator::close(std::uint64_t version) {
    if (passesRunning_ > 0) --passesRunning_;
    if (version != generation_) return;
    isRefreshing_ = false;
    processing_ = false;
    notifyChanged();
}

void LocalActivityCoordinator::receiveWorkerCommit(const std::optional<LocalActivityIndexCommit>& commit, std::uint64_t version) {
    if (version != generation_) return;
    if (commit != lastIndexCommit_) lastIndexCommit_ = commit;
    if (!commit || !worker_) {
        entries_.clear();
        summary_.reset();
        time_.clear();
        selectedDetail_.reset();
        sourceRecord_.reset();
        notifyChanged();
        return;
    }
    notifyChanged();
    updateOverview(version, [] {});
}

void LocalActivityCoordinator::updateOverview(std::uint64_t version, std::function<void()> then) {
    if (!worker_) return then();
    const auto revision = queryRevision_;
    await<LocalActivityOverview>(worker_->overview(query_), [this, version, revision, then](std::future<LocalActivityOverview>& done) {
        try {
            auto overview = done.get();
            if (version == generation_ && revision == queryRevision_) {
                entries_ = std::move(overview.entries);
                summary_ = overview.summary;
                time_ = std::move(overview.time);
                diagnostics_ = std::move(overview.diagnostics);
                error_.reset();
                notifyChanged();
            }
        } catch (...) {
            // Counts, time and diagnostics keep what they showed; the list is emptied.
            if (version == generation_ && revision == queryRevision_) {
                entries_.clear();
                error_ = searchFailure;
                notifyChanged();
            }
        }
        then();
    });
}

void LocalActivityCoordinator::setQuery(std::string query) {
    query_ = std::move(query);
    ++queryRevision_;
    notifyChanged();
    if (worker_) updateOverview(generation_, [] {});
}

// The same selection again keeps what is shown while its detail is read again.
void LocalActivityCoordinator::setSelectedID(std::optional<Platform::UUID> id) {
    const bool changed = id != selectedID_;
    selectedID_ = id;
    ++selectionRevision_;
    if (changed) {
        selectedDetail_.reset();
        sourceRecord_.reset();
    }
    notifyChanged();
    if (selectedID_) requestDetail();
}

void LocalActivityCoordinator::requestDetail() {
    if (!worker_ || !selectedID_) return;
    const auto version = generation_;
    const auto revision = selectionRevision_;
    using Detail = std::optional<UnderstandingEngine::LocalVazozerDetail>;
    await<Detail>(worker_->detail(*selectedID_), [this, version, revision](std::future<Detail>& done) {
        if (version != generation_ || revision != selectionRevision_) return;
        try {
            selectedDetail_ = done.get();
        } catch (...) {
            error_ = detailFailure; // the shown detail stays
        }
        notifyChanged();
    });
    await<VazozerCore::VazozerRecord>(worker_->source(*selectedID_), [this, version, revision](std::future<VazozerCore::VazozerRecord>& done) {
        if (version != generation_ || revision != selectionRevision_) return;
        try {
            sourceRecord_ = done.get();
        } catch (...) {
            sourceRecord_.reset();
        }
        notifyChanged();
    });
}

// ---- Services ----

// The worker's answer, looked for every pollInterval. The worker is held for the whole wait: an
// invalidation meanwhile only makes the answer stale.
template <typename T, typename Call>
Platform::Task<T> LocalActivityCoordinator::service(Call call, std::stop_token stop) {
    if (!worker_) throw LocalVazozerIndexError(LocalVazozerIndexError::Case::invalidContext);
    const auto self = shared_from_this();
    const auto worker = worker_;
    const auto version = generation_;
    auto future = call(*worker);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) co_await queue_.sleep(pollInterval, stop);
    if constexpr (std::is_void_v<T>) {
        future.get();
        if (version != generation_ || stop.stop_requested()) throw Platform::CancellationError();
    } else {
        auto result = future.get();
        if (version != generation_ || stop.stop_requested()) throw Platform::CancellationError();
        co_return result;
    }
}

Platform::Task<LocalActivityHourlyInput> LocalActivityCoordinator::hourlyInput(Platform::Date hourStart, std::stop_token stop) {
    return service<LocalActivityHourlyInput>([hourStart](LocalActivityWorking& worker) { return worker.hourlyInput(hourStart); },
                                             stop);
}

Platform::Task<UnderstandingEngine::LocalVazozerReadRevision> LocalActivityCoordinator::observationRevision(Platform::Date hourStart,
                                                                                                          std::stop_token stop) {
    return service<UnderstandingEngine::LocalVazozerReadRevision>(
        [hourStart](LocalActivityWorking& worker) { return worker.observationRevision(hourStart); }, stop);
}

Platform::Task<std::vector<Platform::Date>> LocalActivityCoordinator::hourStarts(Platform::Date before, std::int64_t limit,
                                                                                 std::stop_token stop) {
    return service<std::vector<Platform::Date>>(
        [before, limit](LocalActivityWorking& worker) { return worker.hourStarts(before, limit); }, stop);
}

Platform::Task<std::optional<UnderstandingEngine::LocalVazozerDetail>> LocalActivityCoordinator::referenceDetail(Platform::UUID id,
                                                                                                               std::stop_token stop) {
    return service<std::optional<UnderstandingEngine::LocalVazozerDetail>>(
        [id](LocalActivityWorking& worker) { return worker.detail(id); }, stop);
}

Platform::Task<LocalActivityQuestionInput> LocalActivityCoordinator::questionInput(LocalActivityQuestionRequest request,
                                                                                   std::stop_token stop) {
    return service<LocalActivityQuestionInput>(
        [request = std::move(request)](LocalActivityWorking& worker) mutable { return worker.questionInput(std::move(request)); }, stop);
}

Platform::Task<void> LocalActivityCoordinator::revalidateQuestion(LocalActivityQuestionInput input,
                                                                  std::vector<UnderstandingEngine::HourlyMemoryRecord> hourlyRecords,
                                                                  std::vector<UnderstandingEngine::LocalMemoryCorrection> corrections,
                                                                  std::stop_token stop) {
    return service<void>(
        [input = std::move(input), hourlyRecords = std::move(hourlyRecords), corrections = std::move(corrections)](
            LocalActivityWorking& worker) mutable {
            return worker.revalidateQuestion(std::move(input), std::move(hourlyRecords), std::move(corrections));
        },
        stop);
}

namespace {
// Whether the index still shows the observation exactly as the question cited it.
bool matches(const UnderstandingEngine::LocalVazozerDetail& detail, const LocalQuestionSourceTarget& target) {
    if (detail.entry.snapshotRecordID != target.snapshotRecordID || detail.entry.snapshotKey != target.snapshotKey ||
        detail.entry.bodyVersion != target.bodyVersion)
        return false;
    if (!target.blockIndex) return true;
    return detail.content && *target.blockIndex >= 0 && *target.blockIndex < std::int64_t(detail.content->blocks.size());
}
} // namespace

Platform::Task<LocalQuestionSourceOpenResult> LocalActivityCoordinator::openQuestionSource(LocalQuestionSourceTarget target,
                                                                                          std::stop_token stop) {
    using Result = LocalQuestionSourceOpenResult;
    if (stop.stop_requested()) co_return Result::superseded;
    const auto self = shared_from_this();
    const auto selection = ++selectionRevision_;
    const auto version = generation_;
    const auto current = [&] { return version == generation_ && selection == selectionRevision_ && !stop.stop_requested(); };

    std::optional<UnderstandingEngine::LocalVazozerDetail> answer;
    bool failed = false;
    try {
        answer = co_await referenceDetail(target.eventID, stop);
    } catch (...) {
        failed = true;
    }
    if (!current()) co_return Result::superseded;
    if (failed || !answer || !matches(*answer, target)) {
        error_ = failed ? questionSourceFailure : questionSourceChanged;
        notifyChanged();
        co_return Result::unavailable;
    }
    setSelectedID(target.eventID);
    selectedDetail_ = std::move(answer);
    notifyChanged();
    co_return Result::opened;
}

// ---- Lifecycle ----

void LocalActivityCoordinator::invalidate() {
    ++generation_;
    ++queryRevision_;
    waitTimer_.cancel();
    processing_ = false;
    worker_.reset();
    pending_.clear();
    needsBootstrap_ = true;
    lastIndexCommit_.reset();
    entries_.clear();
    summary_.reset();
    time_.clear();
    diagnostics_.clear();
    selectedID_.reset();
    ++selectionRevision_;
    selectedDetail_.reset();
    sourceRecord_.reset();
    error_.reset();
    isRefreshing_ = false;
    notifyChanged();
}

Platform::Task<void> LocalActivityCoordinator::retire(std::function<void()> afterInvalidation) {
    const auto self = shared_from_this();
    invalidate();
    suspended_ = true;
    if (afterInvalidation) afterInvalidation();
    // Passes of old generations end at their next answer from the worker.
    while (passesRunning_ > 0) co_await queue_.sleep(pollInterval, {});
}

void LocalActivityCoordinator::resumeAfterClear() {
    if (!suspended_) return;
    suspended_ = false;
    needsBootstrap_ = true;
    if (automaticUpdates_) schedule();
}

Platform::Task<void> LocalActivityCoordinator::refresh() {
    const auto self = shared_from_this();
    needsBootstrap_ = true;
    schedule();
    while (processing_) co_await queue_.sleep(pollInterval, {});
}

} // namespace TarvoVuvoApp
