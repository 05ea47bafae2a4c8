#pragma once

#include <atspi/atspi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/AtspiAccessibility.hpp"
#include "Platform/AtspiConnection.hpp"
#include "Platform/AtspiRef.hpp"

// Internal to the AT-SPI accessibility backend, whose two halves share it: AtspiAccessibility.cpp
// (elements, time-outs, observers, trust) and AtspiAccessibilityReads.cpp (what an element's
// attributes read as in the AX vocabulary).
namespace Platform {

// Process-wide: time-outs, caches and observers belong to the process, as AX has them.
struct AtspiAccessibility::Impl : std::enable_shared_from_this<AtspiAccessibility::Impl> {
    // The two AtspiStateType words of GetState as one mask.
    using StateMask = std::uint64_t;

    // The backend's side of an AX::Element; the reference is dropped on the loop thread.
    struct Handle {
        AtspiAccessible* object = nullptr;
        std::int32_t applicationPID = 0; // application elements only
    };
    class TimeoutScope;
    class Probe;
    struct ObserverState;

    std::shared_ptr<AtspiConnection> connection = AtspiConnection::shared();

    // Read from any thread (the wait bound), changed under the mutex.
    std::mutex timeoutMutex;
    std::atomic<int> globalTimeout{AtspiConnection::defaultTimeoutMilliseconds};
    std::map<std::string, int> elementTimeouts;
    // Until when accessibility, last found switched on, is believed on (steady clock ticks).
    std::atomic<std::chrono::steady_clock::rep> trustedUntil{0};

    static constexpr auto provisionalLifetime = std::chrono::seconds(1);

    // What one element's reads answered, kept until an event from its application makes them
    // stale (or they age out). Failures are never kept.
    struct CachedObject {
        AtspiRef<AtspiAccessible> object; // keeps the key alive
        std::string bus;      // its application's bus name
        std::string identity; // objectIdentity
        std::chrono::steady_clock::time_point expires;
        std::chrono::steady_clock::time_point extentsExpire;
        std::uint64_t extentsEpoch = 0;
        unsigned valid = 0; // AtspiMapping::CacheField bits
        // Answers that toolkits are known to change without an event (a document or frame not yet
        // shown or without children, a document without its address yet): kept only briefly.
        unsigned provisional = 0;
        std::chrono::steady_clock::time_point provisionalUntil;

        void keepBriefly(unsigned field) {
            provisional |= field;
            provisionalUntil = std::chrono::steady_clock::now() + provisionalLifetime;
        }
        std::string roleName;
        std::optional<bool> editableText; // with the role: whether it has the EditableText interface
        StateMask states = 0;
        std::optional<bool> passwordAttribute;
        std::string name;
        std::string description;
        bool hasText = false;
        std::string text;
        std::optional<std::int64_t> characterCount; // with the text
        std::optional<std::vector<AX::Element>> children; // none: too many to list
        std::optional<std::string> documentURL;
        std::optional<AtspiRect> extents;
    };

    // The cache below is read by callers on their own threads (kept answers need no hop to the
    // loop thread) and changed by the loop thread only, always under this mutex. The loop thread
    // reads it without the mutex and never holds the mutex across a libatspi call: libatspi
    // dispatches events inside its requests, and their handlers take the mutex.
    std::mutex cacheMutex;
    std::unordered_map<AtspiAccessible*, CachedObject> cache;
    std::set<std::string> topLevels; // identities of windows met as children of an application
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> answeredAt; // by bus name
    std::uint64_t geometryEpoch = 0; // moves on with every geometry event
    std::atomic<bool> cacheTracking{false};
    // What the loop thread dropped from the cache under the mutex, released once it lets go of it:
    // releasing a libatspi object may dispatch an event whose handler takes the mutex.
    std::vector<CachedObject> releasedEntries;
    std::vector<AX::Element> releasedElements;

    // The mutex, held by the loop thread while it changes the cache.
    class CacheLock {
    public:
        explicit CacheLock(Impl& impl) : impl_(impl), lock_(impl.cacheMutex) {}
        ~CacheLock();
        CacheLock(const CacheLock&) = delete;
        CacheLock& operator=(const CacheLock&) = delete;

    private:
        Impl& impl_;
        std::unique_lock<std::mutex> lock_;
    };

    // Loop thread only from here on.
    int currentTimeout = AtspiConnection::defaultTimeoutMilliseconds;
    std::chrono::steady_clock::time_point nextCacheSweep{};
    // Geometry events, and value changes (a scroll bar moved), make every kept geometry stale; a
    // move no event told of is met at the latest after this long.
    static constexpr auto extentsLifetime = std::chrono::seconds(10);
    std::map<std::int32_t, AtspiRef<AtspiAccessible>> applications;
    std::map<std::string, AtspiRef<AtspiAccessible>> focusedByBus; // from focus events
    bool focusTracking = false;

    static std::shared_ptr<Impl> shared();

    double waitBound() const;

    // Runs `work` on the loop thread; `fallback` when the loop did not answer in time.
    template <typename Result, typename Work>
    Result call(Work work, Result fallback) {
        return connection->call([self = shared_from_this(), work = std::move(work)]() mutable { return work(*self); },
                                waitBound(), std::move(fallback));
    }

    // --- Loop thread ---

    bool prepare();
    void trackFocus(const AtspiConnection::Event& event);
    // The element's cache entry, emptied when it has aged out; the cache only answers while its
    // events are tracked. Under the cache lock.
    CachedObject& cached(AtspiAccessible* object);
    // The fields of `entry` that hold at `now`. Any thread, under the cache mutex.
    unsigned validNow(const CachedObject& entry, std::chrono::steady_clock::time_point now) const;
    // Moves what the entry's children list held to the released elements. Under the cache lock.
    void releaseChildren(CachedObject& entry);
    void invalidate(const AtspiConnection::Event& event);
    // Forgets the children lists the application on bus `bus` answered: one of its elements turned
    // out gone, so its tree changed in ways no event told.
    void forgetApplicationReads(const std::string& bus);
    // Whether the object's application still answers (a ping at most every `livenessInterval`,
    // so that cached answers never stand in for a frozen or vanished application).
    AX::ErrorCode applicationAnswers(AtspiAccessible* object);
    static constexpr auto livenessInterval = std::chrono::milliseconds(100);
    // Whether the element may be a document or frame (its role not read yet, or one of those):
    // what toolkits change in them without an event is kept only briefly.
    static bool changesSilently(const CachedObject& entry);
    // Cached GetState.
    std::optional<StateMask> cachedStates(AtspiAccessible* object, AX::ErrorCode& error);

    AX::Element elementFor(AtspiAccessible* object);
    static Handle* handleOf(const AX::Element& element);
    // A new reference to the element's AtspiAccessible, or the reason there is none.
    AtspiRef<AtspiAccessible> resolve(const AX::Element& element, AX::ErrorCode& error);
    AtspiRef<AtspiAccessible> application(std::int32_t pid, AX::ErrorCode& error);
    void forgetApplication(const AX::Element& element);

    // GetState straight over D-Bus: libatspi's own call hides time-outs behind an empty set.
    std::optional<StateMask> statesOf(AtspiAccessible* object, AX::ErrorCode& error) const;

    AX::BatchAnswer batch(const AX::Element& element, const std::vector<std::string>& names);
    AX::Answer parameterized(const AX::Element& element, const std::string& name, const AX::Value& parameter);
    AX::SettableAnswer settable(const AX::Element& element, const std::string& name);

    // --- Any thread: answers from the cache alone ---

    // The answer the loop thread would give from what the cache holds, or none when it would have
    // to ask the application (or the application did not answer a ping within the last
    // `livenessInterval`). Application elements are always left to the loop thread.
    std::optional<AX::BatchAnswer> keptBatch(const AX::Element& element, std::span<const std::string_view> names);
    std::optional<AX::Answer> keptParameterized(const AX::Element& element, std::string_view name,
                                                const AX::Value& parameter);
    std::optional<AX::SettableAnswer> keptSettable(const AX::Element& element, std::string_view name);
    // Whether the object's application answered a ping within `livenessInterval`. Under the mutex.
    bool answeredRecently(AtspiAccessible* object) const;

    // --- Loop thread ---

    AX::ErrorCode addRegistration(const std::shared_ptr<ObserverState>& state, const AX::Element& element,
                                  const std::string& notification);
    AX::ErrorCode removeRegistration(ObserverState& state, const AX::Element& element, const std::string& notification);
    void deliver(const std::weak_ptr<ObserverState>& weakState, const AX::Element& registered,
                 const std::string& notification, const AtspiConnection::Event& event);

    // --- Shared helpers ---

    static bool has(StateMask mask, AtspiStateType state);
    // A failed request's AX code; none given means libatspi gave up on a time-out.
    static AX::ErrorCode codeFor(const GError* error);
    static bool isApplicationIdentity(const std::string& identity);
    // The bus name of the object's application; null when it has none.
    static const char* busName(AtspiAccessible* object);
    // The identity of the object as any element but an application: bus name and path.
    static std::string objectIdentity(AtspiAccessible* object);
    // The desktop, which AX has no element for, belongs to the registry.
    static bool isDesktop(AtspiAccessible* object);
};

// Applies the element's time-out (else the process-wide one) to the requests of its scope.
class AtspiAccessibility::Impl::TimeoutScope {
public:
    TimeoutScope(Impl& impl, const AX::Element& element);
    ~TimeoutScope();
    TimeoutScope(const TimeoutScope&) = delete;
    TimeoutScope& operator=(const TimeoutScope&) = delete;

private:
    void apply(int milliseconds);

    Impl& impl_;
};

} // namespace Platform
