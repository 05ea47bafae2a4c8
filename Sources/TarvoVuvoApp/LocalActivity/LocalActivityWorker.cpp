#include "TarvoVuvoApp/LocalActivity/LocalActivityWorker.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "Platform/Keychain.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/LocalVazozerIndex.hpp"
#include "UnderstandingEngine/LocalVazozerIndexError.hpp"
#include "UnderstandingEngine/PageBodyExtractor.hpp"

namespace TarvoVuvoApp {

namespace {

using UnderstandingEngine::LocalVazozerIndex;
using UnderstandingEngine::LocalVazozerIndexError;
using Entries = LocalActivityJournal::Entries;
namespace JSON = Platform::JSON;

constexpr std::int64_t readerCacheBytes = 33'554'432;
constexpr std::int64_t readerCacheEntries = 512;

LocalVazozerIndexError invalidContext() { return LocalVazozerIndexError(LocalVazozerIndexError::Case::invalidContext); }

// An added context that cannot be prepared without re-preparing what is indexed.
struct RequiresPrivacyRebuild : Platform::Error {
    RequiresPrivacyRebuild() : Platform::Error("The activity index must be reconciled again.") {}
};

using Fingerprint = LocalActivityFilteringState::Fingerprint;

std::string base64(const Fingerprint& bytes) {
    return Platform::base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::string> encodeFingerprints(const std::vector<Fingerprint>& list) {
    std::vector<std::string> values;
    values.reserve(list.size());
    for (const auto& print : list) values.push_back(base64(print));
    return values;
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

JSON::Value encodeEntry(const LocalActivityJournal::Entry& entry) {
    const JSON::Encoder encoder;
    const auto& stamp = entry.stamp;
    JSON::ObjectBuilder stampObject(encoder);
    stampObject.set("device", stamp.device)
        .set("inode", stamp.inode)
        .set("size", stamp.size)
        .set("modifiedSeconds", stamp.modifiedSeconds)
        .set("modifiedNanos", stamp.modifiedNanos)
        .set("changedSeconds", stamp.changedSeconds)
        .set("changedNanos", stamp.changedNanos);
    JSON::ObjectBuilder object(encoder);
    object.set("id", entry.id)
        .set("timestamp", entry.timestamp)
        .set("status", entry.status)
        .setIfPresent("referenceID", entry.referenceID)
        .set("hasSnapshot", entry.hasSnapshot)
        .set("name", entry.name)
        .set("digest", Platform::base64Encode(std::string_view(reinterpret_cast<const char*>(entry.digest.data()), entry.digest.size())))
        .setValue("stamp", stampObject.take());
    return object.take();
}

LocalActivityJournal::Entry decodeEntry(const JSON::Node& node) {
    LocalActivityJournal::Entry entry;
    entry.id = node.required<Platform::UUID>("id");
    entry.timestamp = node.required<Platform::Date>("timestamp");
    entry.status = node.required<VazozerCore::VazozerStatus>("status");
    entry.referenceID = node.optional<Platform::UUID>("referenceID");
    entry.hasSnapshot = node.required<bool>("hasSnapshot");
    entry.name = node.required<std::string>("name");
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

struct LocalActivityWorker::KeyRead {
    std::shared_ptr<const Platform::Keychain> keychain;
    std::mutex mutex;
    std::condition_variable done;
    bool running = false;
    std::optional<std::string> key;
    std::exception_ptr error;
};

LocalActivityWorker::LocalActivityWorker(std::filesystem::path journalURL, const std::filesystem::path& generationDirectory,
                                         std::int64_t batchLimit, std::shared_ptr<const Platform::Keychain> keychain)
    : journalURL_(std::move(journalURL)), indexURL_(generationDirectory / "index.sqlite"),
      batchLimit_(std::max<std::int64_t>(batchLimit, 1)), keyRead_(std::make_shared<KeyRead>()), executor_("tarvo.activity") {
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

LocalActivityWorker::~LocalActivityWorker() = default;

// ---- Executor plumbing ----

template <typename Body>
std::future<void> LocalActivityWorker::mutation(Body body) {
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    executor_.post([this, promise, body]() mutable {
        if (mutationInProgress_) {
            promise->set_exception(std::make_exception_ptr(invalidContext()));
            return true;
        }
        mutationInProgress_ = true;
        try {
            body();
            mutationInProgress_ = false;
            promise->set_value();
        } catch (...) {
            mutationInProgress_ = false;
            promise->set_exception(std::current_exception());
        }
        return true;
    });
    return future;
}

LocalActivityWorker::Gate LocalActivityWorker::readGate(std::optional<Platform::Date> hour) const {
    if (reconciliationPreflight_) return mutationInProgress_ ? Gate::wait : Gate::refuse;
    if (!index_) return Gate::refuse;
    if (hour && mutationInProgress_) {
        const auto found = pendingHours_.find(hourOf(*hour));
        if (found != pendingHours_.end() && found->second > 0) return Gate::wait;
    }
    return Gate::open;
}

template <typename T, typename Body>
std::future<T> LocalActivityWorker::query(std::optional<Platform::Date> hour, Body body) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    executor_.post([this, promise, hour, body]() mutable {
        switch (readGate(hour)) {
        case Gate::wait: return false;
        case Gate::refuse: promise->set_exception(std::make_exception_ptr(invalidContext())); return true;
        case Gate::open: break;
        }
        try {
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
    executor_.post([this, promise, observer = std::move(observer)]() mutable {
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
        auto scanned = journal_->scan(restored->entries);
        diagnostics_ = std::move(scanned.diagnostics);
        entries_ = std::move(restored->entries);
        filteringState_ = std::move(restored->filtering);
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
    auto scanned = journal_->scan({});
    diagnostics_ = std::move(scanned.diagnostics);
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
    auto scanned = journal_->scan(entries_);
    // The journal must already show every record announced, and what each new one repeats.
    std::vector<Platform::UUID> fresh;
    for (const auto& id : ids) {
        if (!scanned.entries.count(id)) throw invalidContext();
        if (!entries_.count(id)) fresh.push_back(id);
    }
    if (hasMissingReference(fresh, scanned.entries)) throw invalidContext();
    diagnostics_ = std::move(scanned.diagnostics);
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
    // A record already indexed that repeats a new one would need its context rebuilt.
    if (!changed && !added.empty()) {
        for (const auto& [id, entry] : entries_) {
            if (entry.status != VazozerCore::VazozerStatus::unchanged || entry.hasSnapshot) continue;
            for (const auto& required : LocalActivityJournal::requiredIDs({id}, scanned))
                if (added.count(required)) changed = true;
        }
    }
    if (changed) {
        reconcileGlobally(scanned, "changed_sources_or_dependencies");
        return;
    }
    if (added.empty()) {
        pendingHours_.clear();
        reconciliationPreflight_ = false;
        if (!commit_)
            publish(LocalActivityIndexCommit{.id = Platform::UUID::random(), .generationID = index_->contentGenerationID()});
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
    // before it; otherwise the whole index is relearned.
    bool independent = true;
    {
        auto scratch = *filteringState_;
        journal_->forEachContext(scanned, added, batchLimit_, 1, [&](const UnderstandingCore::SessionContext& context) {
            if (!independent) return;
            if (!scratch.prepareIndependentAddition(context)) independent = false;
            executor_.yield();
        });
    }
    if (!independent) {
        reconcileGlobally(scanned, "filter_dependency_change");
        return;
    }
    journal_->validate(scanned);
    activeGeneration();
    reconciliationPreflight_ = false;
    if (!commit_) publish(LocalActivityIndexCommit{.id = Platform::UUID::random(), .generationID = index_->contentGenerationID()});

    journal_->forEachContext(scanned, added, batchLimit_, 1, [&](const UnderstandingCore::SessionContext& context) {
        auto working = *filteringState_;
        const auto prepared = working.prepareIndependentAddition(context);
        if (!prepared) throw RequiresPrivacyRebuild();
        Entries next = entries_;
        std::vector<Platform::Date> timestamps;
        for (const auto& observation : context.observations) {
            next[observation.id] = scanned.at(observation.id);
            timestamps.push_back(observation.timestamp);
        }
        index_->applyIncremental({}, encodedResumeState(next, working), [&] {
            index_->ingest(*prepared, std::string(UnderstandingEngine::PageBodyExtractor::version));
        });
        entries_ = std::move(next);
        filteringState_ = std::move(working);
        for (const auto& observation : context.observations) {
            for (const double hour : affectedHours(observation.timestamp)) {
                const auto found = pendingHours_.find(hour);
                if (found == pendingHours_.end()) continue;
                if (found->second > 1) --found->second;
                else pendingHours_.erase(found);
            }
        }
        statistics_.indexedEvents += std::int64_t(context.observations.size());
        statistics_.committedBatches += 1;
        publish(LocalActivityIndexCommit{
            .id = Platform::UUID::random(), .generationID = index_->contentGenerationID(), .timestamps = std::move(timestamps)});
    });
    pendingHours_.clear();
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
    journal_->forEachContext(scanned, std::nullopt, batchLimit_, 1, [&](const UnderstandingCore::SessionContext& context) {
        filtering.learn(context);
        executor_.yield();
    });

    journal_->forEachContext(scanned, std::nullopt, batchLimit_, 1, [&](const UnderstandingCore::SessionContext& context) {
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
    journal_->validate(scanned);
    index_->saveResumeState(encodedResumeState(scanned, filtering));
    entries_ = scanned;
    filteringState_ = std::move(filtering);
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

std::string LocalActivityWorker::encodedResumeState(const Entries& entries, const LocalActivityFilteringState& filtering) const {
    const JSON::Encoder encoder;
    std::vector<JSON::Value> list;
    list.reserve(entries.size());
    for (const auto& [id, entry] : entries) list.push_back(encodeEntry(entry));
    const auto persisted = filtering.persistentState();
    JSON::ObjectBuilder filteringObject(encoder);
    filteringObject.set("policy", persisted.policy)
        .set("exclusions", encodeFingerprints(persisted.exclusions))
        .set("canIncrement", persisted.canIncrement)
        .set("seen", encodeFingerprints(persisted.seen))
        .set("historicNonASCII", persisted.historicNonASCII);
    JSON::ObjectBuilder state(encoder);
    state.set("format", std::int64_t(1))
        .set("entries", list)
        .setValue("filtering", filteringObject.take())
        .set("keyCheck", keyCheck());
    return JSON::write(state.take());
}

std::optional<LocalActivityWorker::Restored> LocalActivityWorker::acceptedResumeState(const std::string& bytes) const {
    try {
        const auto value = JSON::parse(bytes);
        const JSON::Decoder decoder;
        const JSON::Node root(value, decoder);
        if (root.required<std::int64_t>("format") != 1) return std::nullopt;
        if (root.required<std::string>("keyCheck") != keyCheck()) return std::nullopt;
        const auto filteringNode = root.member("filtering");
        const LocalActivityFilteringState::PersistentState persisted{
            .policy = filteringNode.required<std::string>("policy"),
            .exclusions = decodeFingerprints(filteringNode.required<std::vector<std::string>>("exclusions")),
            .canIncrement = filteringNode.required<bool>("canIncrement"),
            .seen = decodeFingerprints(filteringNode.required<std::vector<std::string>>("seen")),
            .historicNonASCII = filteringNode.required<bool>("historicNonASCII")};
        Entries entries;
        for (const auto& node : root.member("entries").elements()) {
            auto entry = decodeEntry(node);
            if (!entries.emplace(entry.id, entry).second) return std::nullopt;
        }
        // Throws for a record of another filter policy.
        return Restored{std::move(entries), LocalActivityFilteringState(*key_, persisted)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- Queries ----

std::future<LocalActivityOverview> LocalActivityWorker::overview(std::string query) {
    return this->query<LocalActivityOverview>(std::nullopt, [this, query] {
        activeGeneration();
        const bool blank = query.find_first_not_of(" \t\r\n") == std::string::npos;
        LocalActivityOverview result;
        result.entries = blank ? index_->recent(100) : index_->search(query, 100);
        result.summary = index_->summary();
        result.time = index_->timeLedger();
        result.diagnostics = diagnostics_;
        return result;
    });
}

std::future<std::optional<UnderstandingEngine::LocalVazozerDetail>> LocalActivityWorker::detail(Platform::UUID id) {
    return query<std::optional<UnderstandingEngine::LocalVazozerDetail>>(std::nullopt, [this, id] {
        activeGeneration();
        return index_->detail(id);
    });
}

std::future<VazozerCore::VazozerRecord> LocalActivityWorker::source(Platform::UUID id) {
    return query<VazozerCore::VazozerRecord>(std::nullopt, [this, id] {
        activeGeneration();
        const auto found = entries_.find(id);
        if (found == entries_.end()) throw invalidContext();
        LocalActivityJournal reader(journalURL_, 0, 0);
        return reader.read(id, found->second).record;
    });
}

std::future<std::optional<LocalActivityIndexCommit>> LocalActivityWorker::latestCommit() {
    return query<std::optional<LocalActivityIndexCommit>>(std::nullopt, [this] { return commit_; });
}

std::future<LocalActivityHourlyInput> LocalActivityWorker::hourlyInput(Platform::Date hourStart) {
    return query<LocalActivityHourlyInput>(hourStart, [this, hourStart] {
        activeGeneration();
        const UnderstandingEngine::HourlyMemoryLimits limits{
            .maximumEvents = 20'000, .maximumPayloadBytes = 268'435'456, .maximumPreparedBytes = 268'435'456};
        auto input = index_->hourlyInput(hourStart, limits);
        return LocalActivityHourlyInput{.input = std::move(input), .generationID = index_->contentGenerationID()};
    });
}

std::future<UnderstandingEngine::LocalVazozerReadRevision> LocalActivityWorker::observationRevision(Platform::Date hourStart) {
    return query<UnderstandingEngine::LocalVazozerReadRevision>(hourStart, [this] {
        activeGeneration();
        return index_->readRevision();
    });
}

std::future<std::vector<Platform::Date>> LocalActivityWorker::hourStarts(Platform::Date before, std::int64_t limit) {
    return query<std::vector<Platform::Date>>(std::nullopt, [this, before, limit] {
        activeGeneration();
        return index_->hourStarts(before, limit);
    });
}

} // namespace TarvoVuvoApp
