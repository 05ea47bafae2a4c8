#include "Platform/AtspiConnection.hpp"

#include "Platform/AtspiMapping.hpp"

#include <atspi/atspi.h>
#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t maxCachedProcessIDs = 512;

struct Job {
    std::function<void()> work;
    std::mutex mutex;
    std::condition_variable finished;
    bool started = false;
    bool done = false;
    bool abandoned = false;
};

} // namespace

struct AtspiConnection::State {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread::id loopThreadID;

    std::mutex queueMutex;
    std::deque<std::shared_ptr<Job>> jobs;
    bool wakeupPending = false;

    // Loop thread only from here on.
    bool initialized = false;
    SteadyClock::time_point nextAttempt{};
    AtspiEventListener* listener = nullptr;
    struct Handler {
        std::string type;
        EventHandler handler;
    };
    std::map<std::uint64_t, Handler> handlers;
    std::uint64_t nextHandlerID = 1;
    std::map<std::string, int> typeUsers; // handlers per type, registered with the registry once ready
    std::map<std::string, std::int32_t> processIDs; // by unique bus name

    // Queues the job; wakes the loop only when no wake-up is pending yet (one hop drains them all).
    void enqueue(std::shared_ptr<Job> job) {
        {
            std::lock_guard lock(queueMutex);
            jobs.push_back(std::move(job));
            if (wakeupPending) return;
            wakeupPending = true;
        }
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                static_cast<State*>(data)->drain();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    void drain() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::lock_guard lock(queueMutex);
                if (jobs.empty()) {
                    wakeupPending = false;
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            execute(*job);
        }
    }

    static void execute(Job& job) {
        {
            std::lock_guard lock(job.mutex);
            if (job.abandoned) return;
            job.started = true;
        }
        try {
            job.work();
        } catch (...) {
            // Work reports through what it captured; an escaping exception must not end the loop.
        }
        job.work = nullptr;
        {
            std::lock_guard lock(job.mutex);
            job.done = true;
        }
        job.finished.notify_all();
    }

    void registerType(const std::string& type) {
        GError* error = nullptr;
        atspi_event_listener_register(listener, type.c_str(), &error);
        if (error != nullptr) g_error_free(error);
    }

    static void onEvent(AtspiEvent* event, void* data) {
        auto* state = static_cast<State*>(data);
        Event delivered{event->type != nullptr ? event->type : "", event->source, event->detail1, event->detail2};
        std::vector<EventHandler> matching;
        for (const auto& [id, entry] : state->handlers)
            if (AtspiMapping::eventTypeMatches(delivered.type, entry.type)) matching.push_back(entry.handler);
        for (const auto& handler : matching) {
            try {
                handler(delivered);
            } catch (...) {
            }
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }
};

std::shared_ptr<AtspiConnection> AtspiConnection::shared() {
    // Deliberately never destroyed: libatspi cannot be shut down and started again reliably, and
    // its state belongs to this thread for the life of the process.
    static auto* const connection = new std::shared_ptr<AtspiConnection>(new AtspiConnection());
    return *connection;
}

AtspiConnection::AtspiConnection() : state_(std::make_unique<State>()) {
    std::promise<std::thread::id> started;
    auto startedID = started.get_future();
    std::thread([state = state_.get(), &started] {
        // libatspi attaches the accessibility bus, and every direct connection it later opens to
        // an application, to the process's default context: this thread owns it for the life of
        // the process, so that another thread iterating it waits instead of dispatching. A thread
        // in the middle of an iteration gives it up within moments.
        GMainContext* context = g_main_context_default();
        bool owned = false;
        for (int attempt = 0; attempt < 50 && !owned; ++attempt) {
            owned = g_main_context_acquire(context) != FALSE;
            if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!owned) {
            // Another loop keeps the default context (a GLib-driven Qt loop, see the header): a
            // context of our own then, which libatspi's bus moves to once initialised.
            context = g_main_context_new();
            g_main_context_push_thread_default(context);
        }
        state->context = context;
        state->loop = g_main_loop_new(context, FALSE);
        started.set_value(std::this_thread::get_id());
        g_main_loop_run(state->loop);
    }).detach();
    state_->loopThreadID = startedID.get();
}

AtspiConnection::~AtspiConnection() = default;

bool AtspiConnection::isLoopThread() const noexcept { return std::this_thread::get_id() == state_->loopThreadID; }

void* AtspiConnection::mainContext() const noexcept { return state_->context; }

void AtspiConnection::post(std::function<void()> work) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    state_->enqueue(std::move(job));
}

bool AtspiConnection::run(std::function<void()> work, double boundSeconds) {
    if (isLoopThread()) {
        work();
        return true;
    }
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    state_->enqueue(job);
    std::unique_lock lock(job->mutex);
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                   std::chrono::duration<double>(boundSeconds));
    if (job->finished.wait_until(lock, deadline, [&] { return job->done; })) return true;
    if (!job->started) job->abandoned = true;
    return false;
}

bool AtspiConnection::ready(bool retryNow) {
    auto& state = *state_;
    if (state.initialized) return true;
    const auto now = SteadyClock::now();
    if (!retryNow && now < state.nextAttempt) return false;
    state.nextAttempt = now + std::chrono::seconds(1);
    if (atspi_get_a11y_bus() == nullptr) return false;
    atspi_init();
    atspi_set_main_context(state.context);
    atspi_set_timeout(defaultTimeoutMilliseconds, 0);
    state.listener = atspi_event_listener_new(&State::onEvent, &state, nullptr);
    state.initialized = true;
    for (const auto& [type, users] : state.typeUsers) state.registerType(type);
    return true;
}

std::optional<std::int32_t> AtspiConnection::processID(void* accessible) {
    auto* object = static_cast<AtspiAccessible*>(accessible);
    const auto* application = object != nullptr ? ATSPI_OBJECT(object)->app : nullptr;
    if (application == nullptr || application->bus_name == nullptr) return std::nullopt;
    auto& cache = state_->processIDs;
    const std::string busName = application->bus_name;
    if (const auto found = cache.find(busName); found != cache.end()) return found->second;
    GError* error = nullptr;
    const auto pid = atspi_accessible_get_process_id(object, &error);
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    // Unique bus names are never reused while the bus lives, so an entry never goes stale; the
    // bound only keeps a long session's cache small.
    if (cache.size() >= maxCachedProcessIDs) cache.clear();
    cache.emplace(busName, static_cast<std::int32_t>(pid));
    return static_cast<std::int32_t>(pid);
}

std::uint64_t AtspiConnection::addEventHandler(const std::string& type, EventHandler handler) {
    auto& state = *state_;
    const auto id = state.nextHandlerID++;
    state.handlers.emplace(id, State::Handler{type, std::move(handler)});
    if (state.typeUsers.find(type) == state.typeUsers.end() && state.initialized) state.registerType(type);
    ++state.typeUsers[type];
    return id;
}

void AtspiConnection::removeEventHandler(std::uint64_t id) {
    auto& state = *state_;
    const auto found = state.handlers.find(id);
    if (found == state.handlers.end()) return;
    const auto type = found->second.type;
    state.handlers.erase(found);
    // The type stays registered with the registry: the set of types is small and fixed, and
    // libatspi's deregistration compares listeners it parsed without a name and crashes.
    --state.typeUsers[type];
}

} // namespace Platform
