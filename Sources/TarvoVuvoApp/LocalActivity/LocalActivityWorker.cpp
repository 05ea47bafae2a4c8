#include "TarvoVuvoApp/LocalActivity/LocalActivityWorker.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/Memory.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityResumeState.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/LocalVazozerIndex.hpp"
#include "UnderstandingEngine/LocalVazozerIndexError.hpp"
#include "UnderstandingEngine/PageBodyExtractor.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"

namespace TarvoVuvoApp {

namespace {

using UnderstandingEngine::LocalVazozerIndex;
using UnderstandingEngine::LocalVazozerIndexError;
using Entries = LocalActivityJournal::Entries;
namespace JSON = Platform::JSON;

// An addition reads its new records and the ones they repeat (an addition of several batches reads
// them twice: check, then apply): a small cache serves that. A whole-journal pass reads far more
// records than any cache holds. Each entry holds a whole decoded record, so while the user types
// into a large document every entry costs that document once more.
constexpr std::int64_t readerCacheBytes = 4'194'304;
constexpr std::int64_t readerCacheEntries = 16;

LocalVazozerIndexError invalidContext() { return LocalVazozerIndexError(LocalVazozerIndexError::Case::invalidContext); }
UnderstandingEngine::LocalMemoryRetrievalError staleSource() {
    return UnderstandingEngine::LocalMemoryRetrievalError(UnderstandingEngine::LocalMemoryRetrievalError::Case::staleSource);
}

constexpr std::int64_t revalidationPayloadBytes = 8'388'608;

// An added context that cannot be prepared without re-preparing what is indexed.
struct RequiresPrivacyRebuild : Platform::Error {
    RequiresPrivacyRebuild() : Platform::Error("The activity index must be reconciled again.") {}
};

using Fingerprint = LocalActivityFilteringState::Fingerprint;

std::string base64(const Fingerprint& bytes) {
    return Platform::base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<Fingerprint> decodeFingerprints(const std::vector<std::string>& texts) {
    std::vector<Fingerprint> list;
    list.reserve(texts.size());
    for (const auto& text : texts) {
        const auto bytes = Platform::base64Decode(text);
        Fingerprint print{};
        if (!bytes || bytes->size() != print.size()) throw std::runtime_error("fingerprint");
        std::copy(bytes->begin(), bytes->end(), print.begin());
        list.push_back(print);
    }
    return list;
}

double hourOf(Platform::Date date) { return std::floor(date.secondsSince1970 / 3600.0) * 3600.0; }
bool isClockHour(Platform::Date date) { return std::isfinite(date.secondsSince1970) && hourOf(date) == date.secondsSince1970; }

// The hour of `date`, and its neighbour when `date` lies within a minute of the boundary.
std::vector<double> affectedHours(Platform::Date date) {
    const double hour = hourOf(date);
    const double into = date.secondsSince1970 - hour;
    std::vector<double> hours{hour};
    if (into <= 60) hours.push_back(hour - 3600);
    if (into >= 3540) hours.push_back(hour + 3600);
    return hours;
}

double uptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

LocalActivityJournal::Entry decodeEntry(const JSON::Node& node) {
    LocalActivityJournal::Entry entry;
    entry.id = node.required<Platform::UUID>("id");
    entry.timestamp = node.required<Platform::Date>("timestamp");
    entry.status = node.required<VazozerCore::VazozerStatus>("status");
    entry.referenceID = node.optional<Platform::UUID>("referenceID");
    entry.hasSnapshot = node.required<bool>("hasSnapshot");
    entry.name = LocalActivityJournal::Entry::keptName(entry.id, node.required<std::string>("name"));
    const auto digest = Platform::base64Decode(node.required<std::string>("digest"));
    if (!digest || digest->size() != entry.digest.size()) throw std::runtime_error("digest");
    std::copy(digest->begin(), digest->end(), entry.digest.begin());
    const auto stamp = node.member("stamp");
    entry.stamp = LocalActivityJournal::Stamp{.device = stamp.required<std::int32_t>("device"),
                                              .inode = stamp.required<std::uint64_t>("inode"),
                                              .size = stamp.required<std::int64_t>("size"),
                                              .modifiedSeconds = stamp.required<std::int64_t>("modifiedSeconds"),
                                              .modifiedNanos = stamp.required<std::int64_t>("modifiedNanos"),
                                              .changedSeconds = stamp.required<std::int64_t>("changedSeconds"),
                                              .changedNanos = stamp.required<std::int64_t>("changedNanos")};
    return entry;
}

} // namespace

LocalActivityWorking::~LocalActivityWorking() = default;

bool LocalActivityWorking::setCompletionNotifier(std::function<void()>) { return false; }

struct LocalActivityWorker::KeyRead {
    std::shared_ptr<const Platform::Keychain> keychain;
    std::mutex mutex;
    std::condition_variable done;
    bool running = false;
    std::optional<std::string> key;
    std::exception_ptr error;
};

LocalActivityWorker::LocalActivityWorker(std::filesystem::path journalURL, const std::filesystem::path& generationDirectory,
                                         std::int64_t batchLimit, std::shared_ptr<const Platform::Keychain> keychain,
                                         std::shared_ptr<const LocalActivityQuestionRetrieval> questions)
    : journalURL_(std::move(journalURL)), indexURL_(generationDirectory / "index.sqlite"),
      batchLimit_(std::max<std::int64_t>(batchLimit, 1)), keyRead_(std::make_shared<KeyRead>()), questions_(std::move(questions)),
      executor_("tarvo.activity") {
    keyRead_->keychain = std::move(keychain);
}

const std::string& LocalActivityWorker::fingerprintKey() {
    if (key_) return *key_;
    if (!keyRead_->keychain) throw Platform::Error("The activity index key could not be read.");
    std::unique_lock lock(keyRead_->mutex);
    bool started = false;
    if (!keyRead_->running && !keyRead_->key) {
        keyRead_->running = true;
        started = true;
        // Detached: the read may outlive the worker (it then only fills the shared record).
        std::thread([read = keyRead_] {
            std::optional<std::string> key;
            std::exception_ptr error;
            try {
                key = LocalActivityFilteringState::fingerprintKey(*read->keychain);
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard guard(read->mutex);
            read->key = std::move(key);
            read->error = error;
            read->running = false;
            read->done.notify_all();
        }).detach();
    }
    // A keyring that answers at once is waited for; one showing a prompt is asked again later.
    if (started) keyRead_->done.wait_for(lock, std::chrono::seconds(5), [&] { return !keyRead_->running; });
    if (keyRead_->key) {
        key_ = keyRead_->key;
        return *key_;
    }
    if (keyRead_->running) throw Platform::Error("The activity index key is not available yet.");
    // Failed: the next bootstrap asks the keychain again.
    const auto error = std::exchange(keyRead_->error, nullptr);
    if (error) std::rethrow_exception(error);
    throw Platform::Error("The activity index key could not be read.");
}

// The executor, destroyed first, finishes what was posted; a mutation that runs then ends at its
// next cancellation check instead of catching up with the whole journal.
LocalActivityWorker::~LocalActivityWorker() { stop_.request_stop(); }

// ---- Executor plumbing ----

bool LocalActivityWorker::setCompletionNotifier(std::function<void()> notifier) {
    std::lock_guard lock(notifierMutex_);
    completionNotifier_ = std::move(notifier);
    return true;
}

// Every job posted here makes one future ready when it is done; the owner hears of it then.
void LocalActivityWorker::post(LocalActivityExecutor::Job job) {
    executor_.post([this, job = std::move(job)]() mutable {
        if (!job()) return false;
        std::lock_guard lock(notifierMutex_);
        if (completionNotifier_) completionNotifier_();
        return true;
    });
}

template <typename Body>
std::future<void> LocalActivityWorker::mutation(Body body) {
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    post([this, promise, body]() mutable {
        if (mutationInProgress_) {
            promise->set_exception(std::make_exception_ptr(invalidContext()));
            return true;
        }
        mutationInProgress_ = true;
        try {
            Platform::throwIfCancelled(stop_.get_token());
            body();
            mutationInProgress_ = false;
            promise->set_value();
        } catch (...) {
            mutationInProgress_ = false;
            promise->set_exception(std::current_exception());
        }
        // A mutation's transient buffers are freed into this thread's arena, which keeps them
        // resident; while the user works, the process gives them back at most once a minute.
        const auto now = std::chrono::steady_clock::now();
        if (now - lastMemoryReturn_ >= std::chrono::minutes(1)) {
            Platform::returnFreeMemory();
            lastMemoryReturn_ = now;
        }
        return true;
    });
    return future;
}

// While a bootstrap, a reconciliation or the check of an addition runs, reads wait; once one of
// them failed, the index is not vouched for until a later mutation succeeds. An hour that an
// addition still owes entries to waits for them, and is refused when the addition failed.
LocalActivityWorker::Gate LocalActivityWorker::readGate(std::optional<Platform::Date> hour) const {
    if (reconciliationPreflight_) return mutationInProgress_ ? Gate::wait : Gate::refuse;
    if (hour && isClockHour(*hour) && pendingHours_.count(hour->secondsSince1970))
        return mutationInProgress_ ? Gate::wait : Gate::refuse;
    return Gate::open;
}

template <typename T, typename Body>
std::future<T> LocalActivityWorker::query(std::optional<Platform::Date> hour, Body body) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    post([this, promise, hour, body]() mutable {
        switch (readGate(hour)) {
        case Gate::wait: return false;
        case Gate::refuse: promise->set_exception(std::make_exception_ptr(invalidContext())); return true;
        case Gate::open: break;
        }
        try {
            Platform::throwIfCancelled(stop_.get_token());
            activeGeneration();
            if constexpr (std::is_void_v<T>) {
                body();
                promise->set_value();
            } else {
                promise->set_value(body());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
        return true;
    });
    return future;
}

// ---- Mutations ----

std::future<void> LocalActivityWorker::setCommitObserver(CommitObserver observer) {
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    post([this, promise, observer = std::move(observer)]() mutable {
        commitObserver_ = std::move(observer);
        promise->set_value();
        return true;
    });
    return future;
}

std::future<void> LocalActivityWorker::bootstrap() {
    return mutation([this] { runBootstrap(); });
}

std::future<void> LocalActivityWorker::ingest(std::vector<VazozerCore::VazozerRecord> records) {
    // Only the ids are used: the content is read from the journal.
    std::vector<Platform::UUID> ids;
    ids.reserve(records.size());
    for (const auto& record : records) ids.push_back(record.id);
    return mutation([this, ids = std::move(ids)] { runIngest(ids); });
}

LocalActivityJournal& LocalActivityWorker::activeGeneration() {
    if (!generation_)
        generation_ = std::make_unique<LocalActivityJournal>(indexURL_.parent_path(), readerCacheBytes, readerCacheEntries);
    else
        generation_->validate();
    return *generation_;
}

void LocalActivityWorker::openIndex() {
    try {
        index_ = std::make_unique<LocalVazozerIndex>(indexURL_.string(), false);
    } catch (const LocalVazozerIndexError& error) {
        if (error.kind() != LocalVazozerIndexError::Case::rebuildRequired) throw;
        // The index and its rollback journal go together: a journal left behind would be
        // replayed into the new file.
        std::filesystem::remove(indexURL_);
        std::filesystem::remove(indexURL_.string() + "-journal");
        index_ = std::make_unique<LocalVazozerIndex>(indexURL_.string(), false);
    }
}

namespace {
struct StatisticsFrame {
    LocalActivityWorker::ResumeStatistics& statistics;
    const LocalActivityJournal& journal;
    std::int64_t reads = journal.diskReadCount();
    double start = uptime();
    ~StatisticsFrame() {
        statistics.journalDiskReads = journal.diskReadCount() - reads;
        statistics.seconds = uptime() - start;
    }
};
} // namespace

void LocalActivityWorker::forEachContext(const Entries& entries, const std::optional<std::unordered_set<Platform::UUID>>& selecting,
                                         const std::function<void(const UnderstandingCore::SessionContext&)>& body) {
    journal_->forEachContext(entries, selecting, batchLimit_, 1, body, stop_.get_token());
}

void LocalActivityWorker::runBootstrap() {
    activeGeneration();
    if (!journal_) journal_ = std::make_unique<LocalActivityJournal>(journalURL_, readerCacheBytes, readerCacheEntries);
    statistics_ = ResumeStatistics{};
    const StatisticsFrame frame{statistics_, *journal_};
    reconciliationPreflight_ = true;
    if (!index_) openIndex();
    // Without the key nothing is indexed: fingerprints are never kept under another key.
    if (!filteringState_) filteringState_.emplace(fingerprintKey());

    const auto stored = index_->resumeState();
    auto restored = stored ? acceptedResumeState(*stored) : std::nullopt;
    if (restored) {
        const auto& scanned = journal_->scan(restored->entries, stop_.get_token());
        diagnostics_ = scanned.diagnostics;
        entries_ = std::move(restored->entries);
        filteringState_ = std::move(restored->filtering);
        rowsInStep_ = restored->fromRows;
        if (scanned.entries != entries_) {
            synchronize(scanned.entries);
            return;
        }
        generation_->validate();
        pendingHours_.clear();
        reconciliationPreflight_ = false;
        publish(LocalActivityIndexCommit{.id = Platform::UUID::random(), .generationID = index_->contentGenerationID()});
        return;
    }
    const auto& scanned = journal_->scan({}, stop_.get_token());
    diagnostics_ = scanned.diagnostics;
    reconcileGlobally(scanned.entries, "legacy_or_incompatible_resume");
}

namespace {
// Whether a chain of references from `ids` reaches a record the entries do not hold.
bool hasMissingReference(const std::vector<Platform::UUID>& ids, const Entries& entries) {
    std::vector<Platform::UUID> stack(ids.begin(), ids.end());
    std::unordered_set<Platform::UUID> visited;
    while (!stack.empty()) {
        const auto id = stack.back();
        stack.pop_back();
        if (!visited.insert(id).second) continue;
        const auto found = entries.find(id);
        if (found == entries.end()) return true;
        if (found->second.referenceID) stack.push_back(*found->second.referenceID);
    }
    return false;
}

} // namespace

void LocalActivityWorker::runIngest(const std::vector<Platform::UUID>& ids) {
    if (!index_ || !journal_) throw invalidContext();
    activeGeneration();
    statistics_ = ResumeStatistics{};
    const StatisticsFrame frame{statistics_, *journal_};
    const auto& scanned = journal_->scan(entries_, stop_.get_token());
    // The journal must already show every record announced, and what each new one repeats.
    std::vector<Platform::UUID> fresh;
    for (const auto& id : ids) {
        if (!scanned.entries.count(id)) throw invalidContext();
        if (!entries_.count(id)) fresh.push_back(id);
    }
    if (hasMissingReference(fresh, scanned.entries)) throw invalidContext();
    diagnostics_ = scanned.diagnostics;
    synchronize(scanned.entries);
}

void LocalActivityWorker::synchronize(const Entries& scanned) {
    bool changed = false;
    for (const auto& [id, entry] : entries_) {
        const auto found = scanned.find(id);
        if (found == scanned.end() || !(found->second == entry)) changed = true;
    }
    std::unordered_set<Platform::UUID> added;
    for (const auto& [id, entry] : scanned)
        if (!entries_.count(id)) added.insert(id);
    // A record already indexed that repeats a new one, directly or down a chain, would need its
    // context rebuilt. With nothing indexed changed, every record of such a chain is either indexed
    // or new, so the indexed record nearest the first new one repeats it directly.
    if (!changed && !added.empty()) {
        for (const auto& [id, entry] : entries_)
            if (entry.referenceID && added.count(*entry.referenceID)) changed = true;
    }
    if (changed) {
        reconcileGlobally(scanned, "changed_sources_or_dependencies");
        return;
    }
    // Nothing to do: no commit, the index is untouched.
    if (added.empty()) {
        pendingHours_.clear();
        reconciliationPreflight_ = false;
        return;
    }
    addIncrementally(scanned, added);
}

void LocalActivityWorker::addIncrementally(const Entries& scanned, const std::unordered_set<Platform::UUID>& added) {
    statistics_.mode = "additions";
    pendingHours_.clear();
    for (const auto& id : added)
        for (const double hour : affectedHours(scanned.at(id).timestamp)) ++pendingHours_[hour];
    reconciliationPreflight_ = true;

    // Check phase: every addition must be preparable from what is learned, each seeing the ones
    // before it; otherwise the whole index is relearned. A single batch (what a drain while the
    // user works brings) keeps what the check prepared: the commit would prepare the same context
    // from the same state again.
    bool independent = true;
    std::size_t batches = 0;
    std::optional<LocalActivityFilteringState> checkedState;
    std::optional<PreparedAddition> checkedAddition;
    {
        auto scratch = *filteringState_;
        forEachContext(scanned, added, [&](const UnderstandingCore::SessionContext& context) {
            if (!independent) return;
            auto prepared = scratch.prepareIndependentAddition(context);
            if (!prepared) {
                independent = false;
                return;
            }
            if (++batches == 1) checkedAddition = PreparedAddition::of(context, std::move(*prepared));
            else checkedAddition.reset();
            executor_.yield();
        });
        if (independent && batches == 1) checkedState = std::move(scratch);
    }
    if (!independent) {
        reconcileGlobally(scanned, "filter_dependency_change");
        return;
    }
    // Only the records the additions are built from must still be as scanned: a record already
    // indexed that changed or left is caught by the next scan, which checks every file, so checking
    // the whole journal again here would only make each addition cost more as the journal grows.
    {
        Entries required;
        for (const auto& id : LocalActivityJournal::requiredIDs({added.begin(), added.end()}, scanned))
            required.emplace(id, scanned.at(id));
        journal_->validate(required, stop_.get_token());
    }
    activeGeneration();
    reconciliationPreflight_ = false;
    if (!commit_) publish(LocalActivityIndexCommit{.id = Platform::UUID::random(), .generationID = index_->contentGenerationID()});

    if (checkedState && checkedAddition) {
        commitAddition(scanned, std::move(*checkedAddition), std::move(*checkedState));
    } else {
        forEachContext(scanned, added, [&](const UnderstandingCore::SessionContext& context) {
            auto working = *filteringState_;
            auto prepared = working.prepareIndependentAddition(context);
            if (!prepared) throw RequiresPrivacyRebuild();
            commitAddition(scanned, PreparedAddition::of(context, std::move(*prepared)), std::move(working));
        });
    }
    pendingHours_.clear();
}

LocalActivityWorker::PreparedAddition LocalActivityWorker::PreparedAddition::of(const UnderstandingCore::SessionContext& context,
                                                                              UnderstandingCore::SessionContext prepared) {
    PreparedAddition addition{.prepared = std::move(prepared)};
    for (const auto& observation : context.observations) {
        addition.ids.push_back(observation.id);
        addition.timestamps.push_back(observation.timestamp);
    }
    return addition;
}

// One batch in one index transaction with the resume state it leads to. The batch's entries are
// set in place (copying every entry for each batch would cost more as the journal grows) and put
// back as they were if the transaction fails.
void LocalActivityWorker::commitAddition(const Entries& scanned, PreparedAddition addition, LocalActivityFilteringState working) {
    std::vector<std::pair<Platform::UUID, std::optional<LocalActivityJournal::Entry>>> earlier;
    try {
        for (const auto& id : addition.ids) {
            const auto found = entries_.find(id);
            earlier.emplace_back(id, found == entries_.end() ? std::nullopt : std::optional(found->second));
            entries_.insert_or_assign(id, scanned.at(id));
        }
        const auto rows = rowsInStep_ ? LocalActivityResumeState::changedRows(entries_, addition.ids, *filteringState_, working)
                                      : LocalActivityResumeState::allRows(entries_, working);
        index_->applyIncremental({}, resumeHeader(entries_, working), [&] {
            index_->ingest(addition.prepared, std::string(UnderstandingEngine::PageBodyExtractor::version));
            index_->writeResumeRows(rows);
        });
        rowsInStep_ = true;
    } catch (...) {
        for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
            if (it->second) entries_.insert_or_assign(it->first, std::move(*it->second));
            else entries_.erase(it->first);
        }
        throw;
    }
    filteringState_ = std::move(working);
    for (const auto& timestamp : addition.timestamps) {
        for (const double hour : affectedHours(timestamp)) {
            const auto found = pendingHours_.find(hour);
            if (found == pendingHours_.end()) continue;
            if (found->second > 1) --found->second;
            else pendingHours_.erase(found);
        }
    }
    statistics_.indexedEvents += std::int64_t(addition.ids.size());
    statistics_.committedBatches += 1;
    publish(LocalActivityIndexCommit{
        .id = Platform::UUID::random(), .generationID = index_->contentGenerationID(), .timestamps = std::move(addition.timestamps)});
}

void LocalActivityWorker::reconcileGlobally(const Entries& scanned, const std::string& reason) {
    reconciliationPreflight_ = true;
    const bool wasEmpty = index_->isEmpty();
    publish(std::nullopt);
    statistics_.mode = reason;
    diagnostics_.push_back(VazozerCore::VazozerDiagnostic{
        .code = "index.globalFilterValidation",
        .message = "Source or filtering changes require global validation; unchanged indexed bodies are retained."});
    const std::string bodyVersion(UnderstandingEngine::PageBodyExtractor::version);

    // Learn from the whole journal, oldest first, before preparing anything.
    LocalActivityFilteringState filtering(*key_);
    forEachContext(scanned, std::nullopt, [&](const UnderstandingCore::SessionContext& context) {
        filtering.learn(context);
        executor_.yield();
    });

    forEachContext(scanned, std::nullopt, [&](const UnderstandingCore::SessionContext& context) {
        const auto prepared = filtering.prepareLearned(context);
        if (!index_->matchesPrepared(prepared, bodyVersion)) {
            index_->applyIncremental({}, std::nullopt, [&] { index_->ingest(prepared, bodyVersion); });
            statistics_.indexedEvents += std::int64_t(context.observations.size());
            statistics_.committedBatches += 1;
        }
        executor_.yield();
    });

    std::unordered_set<Platform::UUID> stale;
    for (const auto& id : index_->eventIDs())
        if (!scanned.count(id)) stale.insert(id);
    if (!stale.empty()) {
        index_->applyIncremental(stale, std::nullopt, [] {});
        statistics_.committedBatches += 1;
    }
    activeGeneration();
    journal_->validate(scanned, stop_.get_token());
    index_->saveResumeState(resumeHeader(scanned, filtering), LocalActivityResumeState::allRows(scanned, filtering));
    entries_ = scanned;
    filteringState_ = std::move(filtering);
    rowsInStep_ = true;
    pendingHours_.clear();
    reconciliationPreflight_ = false;
    std::vector<Platform::Date> timestamps;
    for (const auto& [id, entry] : entries_) timestamps.push_back(entry.timestamp);
    publish(LocalActivityIndexCommit{.id = Platform::UUID::random(),
                                     .generationID = index_->contentGenerationID(),
                                     .timestamps = std::move(timestamps),
                                     .rebuilt = wasEmpty});
}

void LocalActivityWorker::publish(const std::optional<LocalActivityIndexCommit>& commit) {
    commit_ = commit;
    if (commitObserver_) commitObserver_(commit);
    executor_.yield();
}

// Names the fingerprint key without revealing it: a state fingerprinted under another key (the
// keychain item was lost or replaced) cannot recognise its exclusions and is not reused.
std::string LocalActivityWorker::keyCheck() const {
    const auto check = Platform::hmacSHA256(*key_, "tarvo.activity.key-check");
    return base64(check);
}

std::string LocalActivityWorker::resumeHeader(const Entries& entries, const LocalActivityFilteringState& filtering) const {
    return LocalActivityResumeState::encodeHeader(LocalActivityResumeState::rowCount(entries, filtering), filtering, keyCheck());
}

namespace {
// The entries and fingerprints of a format-2 state, from the index's resume rows; none unless
// there are exactly `expected` rows, each well formed.
struct DecodedRows {
    Entries entries;
    std::vector<Fingerprint> exclusions;
    std::vector<Fingerprint> seen;
};
std::optional<DecodedRows> decodeRows(const std::vector<std::pair<std::string, std::string>>& rows, std::int64_t expected) {
    if (expected < 0 || rows.size() != std::size_t(expected)) return std::nullopt;
    DecodedRows decoded;
    const JSON::Decoder decoder;
    for (const auto& [key, value] : rows) {
        if (key.empty()) return std::nullopt;
        const char prefix = key.front();
        if (prefix == LocalActivityResumeState::entryPrefix) {
            const auto parsed = JSON::parse(value);
            auto entry = decodeEntry(JSON::Node(parsed, decoder));
            if (key != LocalActivityResumeState::entryKey(entry.id)) return std::nullopt;
            const auto id = entry.id;
            decoded.entries.emplace(id, std::move(entry));
        } else if (prefix == LocalActivityResumeState::exclusionPrefix || prefix == LocalActivityResumeState::seenPrefix) {
            Fingerprint print{};
            if (key.size() != 1 + print.size() || !value.empty()) return std::nullopt;
            std::copy(key.begin() + 1, key.end(), reinterpret_cast<char*>(print.data()));
            (prefix == LocalActivityResumeState::exclusionPrefix ? decoded.exclusions : decoded.seen).push_back(print);
        } else {
            return std::nullopt;
        }
    }
    return decoded;
}
} // namespace

std::optional<LocalActivityWorker::Restored> LocalActivityWorker::acceptedResumeState(const std::string& bytes) const {
    try {
        const auto value = JSON::parse(bytes);
        const JSON::Decoder decoder;
        const JSON::Node root(value, decoder);
        const auto format = root.required<std::int64_t>("format");
        if (format != 1 && format != 2) return std::nullopt;
        if (root.required<std::string>("keyCheck") != keyCheck()) return std::nullopt;
        const auto filteringNode = root.member("filtering");
        LocalActivityFilteringState::PersistentState persisted{
            .policy = filteringNode.required<std::string>("policy"),
            .canIncrement = filteringNode.required<bool>("canIncrement"),
            .historicNonASCII = filteringNode.required<bool>("historicNonASCII")};
        Entries entries;
        if (format == 2) {
            auto rows = decodeRows(index_->resumeRows(), root.required<std::int64_t>("rows"));
            if (!rows) return std::nullopt;
            entries = std::move(rows->entries);
            persisted.exclusions = std::move(rows->exclusions);
            persisted.seen = std::move(rows->seen);
        } else {
            persisted.exclusions = decodeFingerprints(filteringNode.required<std::vector<std::string>>("exclusions"));
            persisted.seen = decodeFingerprints(filteringNode.required<std::vector<std::string>>("seen"));
            for (const auto& node : root.member("entries").elements()) {
                auto entry = decodeEntry(node);
                if (!entries.emplace(entry.id, entry).second) return std::nullopt;
            }
        }
        // Throws for a record of another filter policy.
        return Restored{std::move(entries), LocalActivityFilteringState(*key_, persisted), format == 2};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- Queries ----

// Only file status is compared: no record file is read. The records the ids repeat are checked
// too, since their content is what the index shows for them.
void LocalActivityWorker::validateJournalSources(const std::unordered_set<Platform::UUID>& ids) {
    Platform::throwIfCancelled(stop_.get_token());
    if (!journal_) throw staleSource();
    for (const auto& id : ids)
        if (!entries_.count(id)) throw staleSource();
    Entries required;
    for (const auto& id : LocalActivityJournal::requiredIDs(std::vector<Platform::UUID>(ids.begin(), ids.end()), entries_))
        required.emplace(id, entries_.at(id));
    try {
        journal_->validate(required, stop_.get_token());
    } catch (const Platform::CancellationError&) {
        throw Platform::CancellationError();
    } catch (...) {
        throw staleSource();
    }
}

void LocalActivityWorker::validateJournalSources(const UnderstandingEngine::LocalMemoryQuestionPacket& packet) {
    std::unordered_set<Platform::UUID> ids;
    for (const auto& citation : questions_->citations(packet)) {
        ids.insert(citation.eventID);
        if (citation.snapshotRecordID) ids.insert(*citation.snapshotRecordID);
    }
    validateJournalSources(ids);
}

std::future<LocalActivityOverview> LocalActivityWorker::overview(std::string query) {
    return this->query<LocalActivityOverview>(std::nullopt, [this, query] {
        if (!index_) throw invalidContext();
        const bool blank = query.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
        LocalActivityOverview result;
        result.entries = blank ? index_->recent(100) : index_->search(query, 100);
        result.diagnostics = diagnostics_;
        if (!pendingHours_.empty())
            result.diagnostics.push_back(VazozerCore::VazozerDiagnostic{
                .code = catchupPendingCode,
                .message = "Some periods still have pending source updates; hourly generation waits for their completion.",
                .count = std::int64_t(pendingHours_.size())});
        result.summary = index_->summary();
        result.time = index_->timeLedger();
        return result;
    });
}

std::future<std::optional<UnderstandingEngine::LocalVazozerDetail>> LocalActivityWorker::detail(Platform::UUID id) {
    return query<std::optional<UnderstandingEngine::LocalVazozerDetail>>(
        std::nullopt, [this, id]() -> std::optional<UnderstandingEngine::LocalVazozerDetail> {
            if (!index_) return std::nullopt;
            auto detail = index_->detail(id);
            if (!detail) return std::nullopt;
            std::unordered_set<Platform::UUID> sources{id};
            if (detail->entry.snapshotRecordID) sources.insert(*detail->entry.snapshotRecordID);
            validateJournalSources(sources);
            return detail;
        });
}

// From the journal file, not the index: a record not indexed yet is returned while its file exists.
std::future<VazozerCore::VazozerRecord> LocalActivityWorker::source(Platform::UUID id) {
    return query<VazozerCore::VazozerRecord>(std::nullopt, [this, id] {
        if (journal_) return journal_->read(id, std::nullopt).record;
        LocalActivityJournal reader(journalURL_, readerCacheBytes, readerCacheEntries);
        return reader.read(id, std::nullopt).record;
    });
}

std::future<std::optional<LocalActivityIndexCommit>> LocalActivityWorker::latestCommit() {
    return query<std::optional<LocalActivityIndexCommit>>(std::nullopt, [this] { return commit_; });
}

std::future<LocalActivityHourlyInput> LocalActivityWorker::hourlyInput(Platform::Date hourStart) {
    return query<LocalActivityHourlyInput>(hourStart, [this, hourStart] {
        if (!index_) throw invalidContext();
        const UnderstandingEngine::HourlyMemoryLimits limits{
            .maximumEvents = 20'000, .maximumPayloadBytes = 268'435'456, .maximumPreparedBytes = 268'435'456};
        auto input = index_->hourlyInput(hourStart, limits);
        return LocalActivityHourlyInput{.input = std::move(input), .generationID = index_->contentGenerationID()};
    });
}

std::future<UnderstandingEngine::LocalVazozerReadRevision> LocalActivityWorker::observationRevision(Platform::Date hourStart) {
    return query<UnderstandingEngine::LocalVazozerReadRevision>(hourStart, [this] {
        if (!index_) throw invalidContext();
        return index_->readRevision();
    });
}

std::future<std::vector<Platform::Date>> LocalActivityWorker::hourStarts(Platform::Date before, std::int64_t limit) {
    return query<std::vector<Platform::Date>>(std::nullopt, [this, before, limit] {
        if (!index_) throw invalidContext();
        return index_->hourStarts(before, limit);
    });
}

// The packet, the content generation and the check of its journal sources happen in one stretch
// on the executor, so the generation names exactly the content the packet was read from.
std::future<LocalActivityQuestionInput> LocalActivityWorker::questionInput(LocalActivityQuestionRequest request) {
    return query<LocalActivityQuestionInput>(std::nullopt, [this, request = std::move(request)] {
        if (!index_) throw invalidContext();
        if (!questions_) throw LocalActivityQuestionsUnavailable();
        auto packet = questions_->prepare(request, *index_);
        if (!packet) throw LocalActivityQuestionsUnavailable();
        const auto generationID = index_->contentGenerationID();
        validateJournalSources(*packet);
        return LocalActivityQuestionInput{.packet = std::move(packet), .generationID = generationID};
    });
}

std::future<void> LocalActivityWorker::revalidateQuestion(LocalActivityQuestionInput input,
                                                          std::vector<UnderstandingEngine::HourlyMemoryRecord> hourlyRecords,
                                                          std::vector<UnderstandingEngine::LocalMemoryCorrection> corrections) {
    return query<void>(std::nullopt, [this, input = std::move(input), hourlyRecords = std::move(hourlyRecords),
                                      corrections = std::move(corrections)] {
        if (!index_) throw invalidContext();
        // Another content generation is stale even when the sources look the same.
        if (index_->contentGenerationID() != input.generationID || !input.packet) throw staleSource();
        if (!questions_) throw LocalActivityQuestionsUnavailable();
        questions_->revalidate(*input.packet, *index_, hourlyRecords, corrections, revalidationPayloadBytes);
        validateJournalSources(*input.packet);
    });
}

LocalActivityQuestionRetrieval::~LocalActivityQuestionRetrieval() = default;

LocalActivityQuestionsUnavailable::LocalActivityQuestionsUnavailable()
    : Platform::Error("Local questions are not available in this build.") {}

std::string LocalActivityQuestionsUnavailable::typeName() const { return "LocalActivityQuestionsUnavailable"; }

} // namespace TarvoVuvoApp
