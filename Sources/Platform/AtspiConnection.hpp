#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Platform {

// The process's one door to AT-SPI, shared by the accessibility and workspace backends.
//
// libatspi (and the X11 and GLib state the backends keep beside it) is not thread-safe, so one
// thread of this class owns all of it: it runs a GLib main loop on the process's default main
// context, executes the work posted to it in order, and dispatches AT-SPI events from that loop.
// libatspi attaches its bus and every direct connection to an application to that default context,
// so no other thread of the process may iterate it: a Qt application sets QT_NO_GLIB before
// creating its QApplication. Work
// reaches it through `run` (wait for the answer, with a bound) or `post` (fire and forget); work
// running on the loop thread may call `run` again and is then executed inline.
//
// The connection is made on first use and lives until the process exits. libatspi is initialised
// lazily, the first time `ready()` finds the accessibility bus reachable; until then nothing of
// libatspi is called, because libatspi aborts the process when it has no bus.
class AtspiConnection {
public:
    // An AT-SPI event as the loop thread hands it to handlers. `source` is the AtspiAccessible*
    // that sent it, valid for the duration of the call only.
    struct Event {
        std::string type; // full type, e.g. "object:state-changed:focused"
        void* source = nullptr;
        std::int32_t detail1 = 0;
        std::int32_t detail2 = 0;
    };
    using EventHandler = std::function<void(const Event&)>;

    // libatspi's own request time-out, in force until the accessibility backend sets another.
    static constexpr int defaultTimeoutMilliseconds = 800;

    static std::shared_ptr<AtspiConnection> shared();

    AtspiConnection(const AtspiConnection&) = delete;
    AtspiConnection& operator=(const AtspiConnection&) = delete;
    ~AtspiConnection();

    bool isLoopThread() const noexcept;

    // Runs `work` on the loop thread and waits for it at most `boundSeconds`. False when the loop
    // did not finish it in time; work not yet started by then is dropped, work already started
    // completes unobserved, so `work` must own what it touches.
    bool run(std::function<void()> work, double boundSeconds);
    // `run` for work that answers: its answer, or `fallback` when the loop did not finish in time.
    template <typename Result, typename Work>
    Result call(Work work, double boundSeconds, Result fallback) {
        auto result = std::make_shared<Result>(fallback);
        if (!run([result, work = std::move(work)]() mutable { *result = work(); }, boundSeconds)) return fallback;
        return std::move(*result);
    }
    void post(std::function<void()> work);

    // --- Loop thread only ---

    // The loop's GMainContext*.
    void* mainContext() const noexcept;
    // libatspi initialised over a reachable accessibility bus. While the bus is missing, tried again
    // at most once a second, or now when `retryNow`.
    bool ready(bool retryNow = false);
    // The process id behind an AtspiAccessible*'s application (its bus name), cached per bus name.
    std::optional<std::int32_t> processID(void* accessible);
    // Calls `handler` for every event whose type is `type` or continues it (":detail").
    // Registration with the registry happens once the bus is ready.
    std::uint64_t addEventHandler(const std::string& type, EventHandler handler);
    void removeEventHandler(std::uint64_t id);

private:
    struct State;

    AtspiConnection();

    std::unique_ptr<State> state_;
};

} // namespace Platform
