#include "TarvoVuvoApp/LocalActivity/LocalActivityContextPipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include <pthread.h>

namespace TarvoVuvoApp {

namespace {

using Entries = LocalActivityJournal::Entries;
using Batch = std::vector<Platform::UUID>;
using Failure = LocalActivityContextPipeline::Failure;

struct Built {
    UnderstandingCore::SessionContext context;
    std::int64_t diskReads = 0;
};

// Shared by the consumer and the producers of one run. Only `total` and `capacity` are read
// without the lock; the lock is never held while a record is read, a context built or `body` runs.
struct State {
    State(std::int64_t total, std::int64_t capacity) : total(total), capacity(capacity) {}

    const std::int64_t total;
    const std::int64_t capacity;
    std::mutex mutex;
    std::condition_variable condition;
    std::int64_t nextBuild = 0;   // the next ordinal a producer claims
    std::int64_t nextConsume = 0; // the next ordinal the consumer finishes
    struct Result {
        std::optional<Built> built;
        std::exception_ptr error;
    };
    std::map<std::int64_t, Result> results;
    bool stopped = false;

    // Dropped once the run has stopped.
    void publish(Result result, std::int64_t ordinal) {
        {
            const std::lock_guard lock(mutex);
            if (stopped) return;
            results.emplace(ordinal, std::move(result));
        }
        condition.notify_all();
    }

    // Waits in bounded steps, so a stop of the consuming task is seen within one step even when
    // no producer publishes.
    Built take(std::int64_t ordinal, const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        Platform::throwIfCancelled(stop);
        for (;;) {
            if (stopped) throw Platform::CancellationError();
            if (const auto found = results.find(ordinal); found != results.end()) {
                auto result = std::move(found->second);
                results.erase(found);
                if (result.error) std::rethrow_exception(result.error);
                return std::move(*result.built);
            }
            condition.wait_for(lock, std::chrono::duration<double>(LocalActivityContextPipeline::takeWaitSeconds));
            Platform::throwIfCancelled(stop);
        }
    }

    void throwIfStopped() {
        const std::lock_guard lock(mutex);
        if (stopped) throw Platform::CancellationError();
    }
};

void checkBatch(const Batch& selected, const Entries& entries) {
    const auto invalid = [] { return Failure(Failure::Case::invalidBatch); };
    if (selected.empty()) throw invalid();
    const auto first = entries.find(selected.front());
    const auto last = entries.find(selected.back());
    if (first == entries.end() || last == entries.end()) throw invalid();
    const double start = first->second.timestamp.secondsSince1970;
    const double end = last->second.timestamp.secondsSince1970;
    if (!std::isfinite(start) || !std::isfinite(end) || start > end) throw invalid();
    std::unordered_set<Platform::UUID> seen;
    for (const auto& id : selected)
        if (!seen.insert(id).second || !entries.count(id)) throw invalid();
}

Built build(const Batch& selected, const Entries& entries, LocalActivityJournal& journal, State& state) {
    checkBatch(selected, entries);
    const auto required = LocalActivityJournal::requiredIDs(selected, entries);
    const auto readsBefore = journal.diskReadCount();
    std::vector<VazozerCore::VazozerRecord> records;
    records.reserve(required.size());
    for (const auto& id : required) {
        state.throwIfStopped();
        const auto found = entries.find(id);
        if (found == entries.end()) throw Failure(Failure::Case::invalidBatch);
        records.push_back(journal.read(id, found->second).record);
    }
    state.throwIfStopped();
    auto context = LocalActivityJournal::buildContext(std::move(records), selected, entries, nullptr);
    state.throwIfStopped();
    return Built{.context = std::move(context), .diskReads = journal.diskReadCount() - readsBefore};
}

void produce(const std::filesystem::path& journalURL, const std::vector<Batch>& batches, const Entries& entries, State& state) {
    std::unique_ptr<LocalActivityJournal> journal;
    for (;;) {
        std::int64_t ordinal = 0;
        {
            std::unique_lock lock(state.mutex);
            for (;;) {
                if (state.stopped) return;
                ordinal = state.nextBuild;
                if (ordinal >= state.total) return;
                if (ordinal - state.nextConsume < state.capacity) break;
                state.condition.wait(lock);
            }
            state.nextBuild = ordinal + 1;
        }
        try {
            if (!journal) journal = std::make_unique<LocalActivityJournal>(journalURL, 0, 0);
            state.publish({.built = build(batches[std::size_t(ordinal)], entries, *journal, state)}, ordinal);
        } catch (...) {
            // A producer that failed stops; the other goes on until the consumer stops the run.
            state.publish({.error = std::current_exception()}, ordinal);
            return;
        }
    }
}

} // namespace

LocalActivityContextPipeline::Failure::Failure(Case kind)
    : Platform::Error("LocalActivityContextPipeline.Failure.invalidBatch"), kind_(kind) {}

std::string LocalActivityContextPipeline::Failure::typeName() const { return "LocalActivityContextPipeline.Failure"; }

std::int64_t LocalActivityContextPipeline::forEach(const std::filesystem::path& journalURL, const std::vector<Batch>& batches,
                                                   const Entries& entries, int concurrency,
                                                   const std::function<void(const UnderstandingCore::SessionContext&)>& body,
                                                   std::stop_token stop) {
    Platform::throwIfCancelled(stop);
    if (batches.empty()) return 0;
    const auto capacity = std::min<std::int64_t>({std::max(concurrency, 1), std::int64_t(batches.size()), 2});
    State state(std::int64_t(batches.size()), capacity);

    std::vector<std::thread> producers;
    producers.reserve(std::size_t(capacity));
    for (std::int64_t n = 0; n < capacity; ++n) {
        producers.emplace_back([&, n] {
            const std::string name = producerName + std::to_string(n);
            ::pthread_setname_np(::pthread_self(), name.c_str());
            produce(journalURL, batches, entries, state);
        });
    }

    std::int64_t diskReads = 0;
    std::exception_ptr ended;
    try {
        for (std::int64_t ordinal = 0; ordinal < state.total; ++ordinal) {
            auto built = state.take(ordinal, stop);
            Platform::throwIfCancelled(stop);
            body(built.context);
            Platform::throwIfCancelled(stop);
            diskReads += built.diskReads;
            {
                const std::lock_guard lock(state.mutex);
                state.nextConsume = ordinal + 1;
            }
            state.condition.notify_all();
        }
    } catch (...) {
        ended = std::current_exception();
    }
    {
        const std::lock_guard lock(state.mutex);
        state.stopped = true;
        state.results.clear();
    }
    state.condition.notify_all();
    for (auto& producer : producers) producer.join();
    if (ended) std::rethrow_exception(ended);
    return diskReads;
}

} // namespace TarvoVuvoApp
