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

    struct Handle; // the backend's side of an AX::Element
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
        std::chrono::steady_clock::time_point expires;
        std::chrono::steady_clock::time_point extentsExpire;
        std::uint64_t extentsEpoch = 0;
        unsigned valid = 0; // AtspiMapping::CacheField bits
        // Answers that toolkits are known to change without an event (an element not yet shown, a
        // document without its address yet, no children yet): kept only briefly.
        unsigned provisional = 0;
        std::chrono::steady_clock::time_point provisionalUntil;

        void keepBriefly(unsigned field) {
            provisional |= field;
            provisionalUntil = std::chrono::steady_clock::now() + provisionalLifetime;
        }
        std::string roleName;
        StateMask states = 0;
        std::optional<bool> passwordAttribute;
        std::string name;
        std::string description;
        bool hasText = false;
        std::string text;
        std::optional<std::int64_t> characterCount; // with the text
        std::optional<std::vector<AtspiRef<AtspiAccessible>>> children; // none: too many to list
        std::optional<std::string> documentURL;
        std::optional<AtspiRect> extents;
    };

    // Loop thread only from here on.
    int currentTimeout = AtspiConnection::defaultTimeoutMilliseconds;
    std::unordered_map<AtspiAccessible*, CachedObject> cache;
    std::chrono::steady_clock::time_point nextCacheSweep{};
    bool cacheTracking = false;
    std::uint64_t geometryEpoch = 0; // moves on with every geometry event
    static constexpr auto extentsLifetime = std::chrono::seconds(3);
    std::set<std::string> topLevels; // identities of windows met as children of an application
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
    // events are tracked.
    CachedObject& cached(AtspiAccessible* object);
    void invalidate(const AtspiConnection::Event& event);
    // Forgets the children lists the application on bus `bus` answered: one of its elements turned
    // out gone, so its tree changed in ways no event told.
    void forgetApplicationReads(const std::string& bus);
    // Whether the object's application still answers (a ping at most every `livenessInterval`,
    // so that cached answers never stand in for a frozen or vanished application).
    AX::ErrorCode applicationAnswers(AtspiAccessible* object);
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> answeredAt; // by bus name
    static constexpr auto livenessInterval = std::chrono::milliseconds(100);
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
