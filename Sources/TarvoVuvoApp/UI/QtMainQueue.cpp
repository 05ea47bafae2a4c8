#include "TarvoVuvoApp/UI/QtMainQueue.hpp"

#include <QMetaObject>
#include <QObject>
#include <QTimerEvent>

#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "Platform/Clock.hpp"

namespace TarvoVuvoApp::UI {

namespace {

// Qt timers take whole milliseconds in an int; longer waits re-arm when they end.
int timerMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    const double milliseconds = std::ceil(seconds * 1000);
    return milliseconds >= INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

template <typename Work>
void runWithoutThrowing(Work& work) noexcept {
    work();
}

} // namespace

struct QtMainQueue::State {
    class Timer;

    // The queue's object on the Qt thread: the target of queued invocations and of timer events.
    class Context final : public QObject {
    public:
        explicit Context(State& state) : state_(state) {}

    protected:
        void timerEvent(QTimerEvent* event) override { state_.fire(event->timerId()); }

    private:
        State& state_;
    };

    explicit State(const Platform::Clock& clock) : clock(clock), thread(std::this_thread::get_id()) {}

    bool isCurrent() const { return std::this_thread::get_id() == thread; }

    // From any thread; `work` is destroyed at once when the queue is closed.
    void post(std::function<void()> work) {
        std::unique_lock lock(mutex);
        if (context == nullptr) {
            lock.unlock();
            work = nullptr;
            return;
        }
        QMetaObject::invokeMethod(
            context, [work = std::move(work)]() mutable { runWithoutThrowing(work); }, Qt::QueuedConnection);
    }

    // Removes a pending timer; the caller's reference is then the last one.
    std::shared_ptr<Timer> take(const Timer* timer) {
        std::lock_guard lock(mutex);
        const auto found = timers.find(timer);
        if (found == timers.end()) return nullptr;
        auto taken = std::move(found->second);
        timers.erase(found);
        return taken;
    }

    // When a timer runs among others: by due time, then in the order they were set.
    using Order = std::pair<double, std::uint64_t>;
    // Removes the pending timer that comes first among those up to `last`; null when there is none.
    std::shared_ptr<Timer> takeFirstUpTo(Order last);

    // Qt thread only.
    void arm(Timer& timer);
    void fire(int timerID);
    void kill(int timerID) {
        armed.erase(timerID);
        std::lock_guard lock(mutex);
        if (context != nullptr) context->killTimer(timerID);
    }

    const Platform::Clock& clock;
    const std::thread::id thread;

    std::mutex mutex;
    Context* context = nullptr; // null once the queue is being destroyed
    // The pending timers: the only lasting strong references to their controls.
    std::unordered_map<const Timer*, std::shared_ptr<Timer>> timers;
    std::uint64_t timersSet = 0;
    std::unordered_map<int, Timer*> armed; // by Qt timer id; Qt thread only
};

class QtMainQueue::State::Timer final : public Platform::TimerHandle::Control,
                                        public std::enable_shared_from_this<Timer> {
public:
    Timer(std::weak_ptr<State> state, double due, std::function<void()> work)
        : state_(std::move(state)), due_(due), work_(std::move(work)) {}

    // Runs on the Qt thread: every last reference is dropped there.
    ~Timer() override { disarm(); }

    void cancel() noexcept override {
        auto state = state_.lock();
        if (!state) return;
        if (state->isCurrent()) {
            // The caller's handle holds a reference, so this timer ends when that call returns.
            state->take(this);
            return;
        }
        state->post([weakState = state_, weakTimer = weak_from_this()] {
            auto current = weakState.lock();
            auto timer = weakTimer.lock();
            if (current && timer) current->take(timer.get());
        });
    }

    double due() const { return due_; }
    // Set once, before the timer is pending.
    void setSequence(std::uint64_t sequence) { sequence_ = sequence; }
    Order order() const { return {due_, sequence_}; }
    std::function<void()> takeWork() { return std::exchange(work_, nullptr); }

    void setTimerID(int id) { timerID_ = id; }
    void disarm() {
        if (timerID_ == 0) return;
        const int id = std::exchange(timerID_, 0);
        if (auto state = state_.lock()) state->kill(id);
    }

private:
    std::weak_ptr<State> state_;
    double due_;
    std::uint64_t sequence_ = 0;
    std::function<void()> work_;
    int timerID_ = 0;
};

void QtMainQueue::State::arm(Timer& timer) {
    Context* target = nullptr;
    {
        std::lock_guard lock(mutex);
        target = context;
    }
    if (target == nullptr) return;
    const int id = target->startTimer(timerMilliseconds(timer.due() - clock.monotonicSeconds()), Qt::PreciseTimer);
    if (id == 0) return;
    timer.setTimerID(id);
    armed[id] = &timer;
}

void QtMainQueue::State::fire(int timerID) {
    const auto found = armed.find(timerID);
    if (found == armed.end()) return;
    Timer* timer = found->second;
    timer->disarm();
    // Qt may wake a little before the queue's clock says the timer is due.
    if (clock.monotonicSeconds() < timer->due()) {
        arm(*timer);
        return;
    }
    // Qt may wake timers due at the same instant in any order: those set before this one run first.
    const auto order = timer->order();
    while (auto owned = takeFirstUpTo(order)) {
        const bool last = owned->order() == order;
        auto work = owned->takeWork();
        owned.reset();
        if (work) runWithoutThrowing(work);
        if (last) return;
    }
}

std::shared_ptr<QtMainQueue::State::Timer> QtMainQueue::State::takeFirstUpTo(Order last) {
    std::lock_guard lock(mutex);
    auto first = timers.end();
    for (auto candidate = timers.begin(); candidate != timers.end(); ++candidate) {
        const auto order = candidate->second->order();
        if (last < order) continue;
        if (first == timers.end() || order < first->second->order()) first = candidate;
    }
    if (first == timers.end()) return nullptr;
    auto taken = std::move(first->second);
    timers.erase(first);
    return taken;
}

QtMainQueue::QtMainQueue(const Platform::Clock& clock) : clock_(clock), state_(std::make_shared<State>(clock)) {
    state_->context = new State::Context(*state_);
}

QtMainQueue::~QtMainQueue() {
    State::Context* context = nullptr;
    decltype(state_->timers) timers;
    {
        std::lock_guard lock(state_->mutex);
        context = std::exchange(state_->context, nullptr);
        timers.swap(state_->timers);
    }
    for (auto& [key, timer] : timers) timer->setTimerID(0);
    state_->armed.clear();
    // Deleting the context kills its timers and destroys its pending invocations with their closures.
    delete context;
    timers.clear();
}

void QtMainQueue::post(std::function<void()> work) { state_->post(std::move(work)); }

Platform::TimerHandle QtMainQueue::postAfter(double seconds, std::function<void()> work) {
    const double delay = seconds > 0 ? seconds : 0;
    auto timer = std::make_shared<State::Timer>(state_, clock_.monotonicSeconds() + delay, std::move(work));
    Platform::TimerHandle handle(timer);
    {
        std::unique_lock lock(state_->mutex);
        if (state_->context == nullptr) {
            lock.unlock();
            return {};
        }
        timer->setSequence(state_->timersSet++);
        state_->timers.emplace(timer.get(), timer);
    }
    // From here the queue's map holds the only strong reference, so the timer ends on the Qt thread.
    std::weak_ptr<State::Timer> pending = timer;
    timer.reset();
    if (isCurrent()) {
        if (auto armed = pending.lock()) state_->arm(*armed);
    } else {
        state_->post([weakState = std::weak_ptr<State>(state_), pending] {
            auto state = weakState.lock();
            auto armed = pending.lock();
            if (state && armed) state->arm(*armed);
        });
    }
    return handle;
}

bool QtMainQueue::isCurrent() const { return state_->isCurrent(); }

const Platform::Clock& QtMainQueue::clock() const { return clock_; }

} // namespace TarvoVuvoApp::UI
