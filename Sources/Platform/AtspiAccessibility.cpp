#include "Platform/AtspiAccessibility.hpp"

#include "Platform/AtspiAccessibilityImpl.hpp"
#include "Platform/AtspiMapping.hpp"

#include <dbus/dbus.h>
#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace Platform {

namespace {

namespace Mapping = AtspiMapping;

constexpr std::string_view elementPrefix = "atspi:";
constexpr std::string_view applicationPrefix = "atspi-app:";
constexpr const char* applicationRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* registryBusName = "org.a11y.atspi.Registry";

// How much longer than the time-out in force a caller waits for the loop thread: it may be
// finishing another caller's request first.
constexpr double waitMarginSeconds = 2.0;
constexpr int trustQueryTimeoutMilliseconds = 1000;
constexpr auto trustLifetime = std::chrono::seconds(2);
constexpr std::size_t maxElementTimeouts = 4096;
constexpr std::size_t maxCachedObjects = 20000;
constexpr std::size_t maxFocusedApplications = 256;
constexpr auto cacheLifetime = std::chrono::seconds(30);
constexpr auto cacheSweepInterval = std::chrono::seconds(10);

AX::ErrorCode codeForFailure(Mapping::Failure failure) {
    switch (failure) {
    case Mapping::Failure::gone: return AX::invalidUIElement;
    case Mapping::Failure::unsupported: return AX::attributeUnsupported;
    case Mapping::Failure::unanswered: return AX::cannotComplete;
    }
    return AX::cannotComplete;
}

double secondsFromMilliseconds(int milliseconds) { return milliseconds / 1000.0; }

std::optional<int> millisecondsFromSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
    if (seconds == 0) return 0;
    return static_cast<int>(std::clamp(std::ceil(seconds * 1000.0), 1.0, 3600.0 * 1000.0));
}

} // namespace

using Impl = AtspiAccessibility::Impl;

std::shared_ptr<Impl> Impl::shared() {
    static auto* const impl = new std::shared_ptr<Impl>(std::make_shared<Impl>());
    return *impl;
}

double Impl::waitBound() const {
    return waitMarginSeconds + 4 * secondsFromMilliseconds(Mapping::requestTimeoutMilliseconds(globalTimeout.load()));
}

bool Impl::has(StateMask mask, AtspiStateType state) {
    return (mask & (StateMask{1} << static_cast<unsigned>(state))) != 0;
}

AX::ErrorCode Impl::codeFor(const GError* error) {
    if (error == nullptr) return AX::cannotComplete; // libatspi gives up on a time-out without saying so
    return codeForFailure(Mapping::classifyFailure(error->message != nullptr ? error->message : ""));
}

bool Impl::isApplicationIdentity(const std::string& identity) { return identity.starts_with(applicationPrefix); }

const char* Impl::busName(AtspiAccessible* object) {
    const auto* application = ATSPI_OBJECT(object)->app;
    return application != nullptr ? application->bus_name : nullptr;
}

std::string Impl::objectIdentity(AtspiAccessible* object) {
    const char* bus = busName(object);
    return std::string(elementPrefix) + (bus != nullptr ? bus : "") + "|" + ATSPI_OBJECT(object)->path;
}

bool Impl::isDesktop(AtspiAccessible* object) {
    const char* bus = busName(object);
    return bus != nullptr && std::strcmp(bus, registryBusName) == 0;
}

Impl::CacheLock::~CacheLock() {
    auto entries = std::move(impl_.releasedEntries);
    auto elements = std::move(impl_.releasedElements);
    impl_.releasedEntries.clear();
    impl_.releasedElements.clear();
    lock_.unlock();
    // `entries` and `elements` go here, without the mutex.
}

bool Impl::prepare() {
    if (!connection->ready()) return false;
    if (!focusTracking) {
        focusTracking = true;
        connection->addEventHandler("object:state-changed:focused",
                                    [this](const AtspiConnection::Event& event) { trackFocus(event); });
    }
    if (!cacheTracking.load()) {
        for (const auto& type : Mapping::cacheEventTypes())
            connection->addEventHandler(type, [this](const AtspiConnection::Event& event) { invalidate(event); });
        cacheTracking.store(true);
    }
    return true;
}

unsigned Impl::validNow(const CachedObject& entry, std::chrono::steady_clock::time_point now) const {
    if (!cacheTracking.load() || entry.expires <= now) return 0;
    unsigned valid = entry.valid;
    if (entry.provisional != 0 && entry.provisionalUntil <= now) valid &= ~entry.provisional;
    if ((valid & Mapping::cachedExtents) != 0 && (entry.extentsExpire <= now || entry.extentsEpoch != geometryEpoch))
        valid &= ~Mapping::cachedExtents;
    return valid;
}

void Impl::releaseChildren(CachedObject& entry) {
    if (!entry.children) return;
    for (auto& child : *entry.children) releasedElements.push_back(std::move(child));
    entry.children.reset();
}

Impl::CachedObject& Impl::cached(AtspiAccessible* object) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextCacheSweep || cache.size() >= maxCachedObjects) {
        nextCacheSweep = now + cacheSweepInterval;
        for (auto entry = cache.begin(); entry != cache.end();) {
            if (entry->second.expires > now && cache.size() < maxCachedObjects) {
                ++entry;
                continue;
            }
            releasedEntries.push_back(std::move(entry->second));
            entry = cache.erase(entry);
        }
    }
    auto [found, inserted] = cache.try_emplace(object);
    auto& entry = found->second;
    if (inserted) {
        entry.object = retained(object);
        const char* bus = busName(object);
        entry.bus = bus != nullptr ? bus : "";
        entry.identity = objectIdentity(object);
    }
    if (inserted || entry.expires <= now) {
        // Anything an event was missed for is read again at the latest after this long.
        entry.valid = 0;
        entry.expires = now + cacheLifetime;
    }
    entry.valid = validNow(entry, now);
    if (entry.provisional != 0 && entry.provisionalUntil <= now) entry.provisional = 0;
    return entry;
}

void Impl::invalidate(const AtspiConnection::Event& event) {
    auto* source = static_cast<AtspiAccessible*>(event.source);
    if (source == nullptr) return;
    const auto stale = Mapping::staleFields(event.type);
    if (stale == 0) return;
    auto* parent = stale == Mapping::cachedEverything ? source->accessible_parent : nullptr;
    CacheLock lock(*this);
    // Scrolling or a resize moves other elements on screen too.
    if ((stale & Mapping::cachedExtents) != 0) ++geometryEpoch;
    if (parent != nullptr) {
        // A child gone or remade: the list its parent answered no longer holds.
        if (const auto owner = cache.find(parent); owner != cache.end()) owner->second.valid &= ~Mapping::cachedChildren;
    }
    const auto found = cache.find(source);
    if (found == cache.end()) return;
    if (stale == Mapping::cachedEverything) {
        releasedEntries.push_back(std::move(found->second));
        cache.erase(found);
        return;
    }
    found->second.valid &= ~stale;
}

void Impl::forgetApplicationReads(const std::string& bus) {
    CacheLock lock(*this);
    for (auto& [object, entry] : cache) {
        const char* other = busName(object);
        if (other == nullptr || bus == other) entry.valid &= ~Mapping::cachedChildren;
    }
}

AX::ErrorCode Impl::applicationAnswers(AtspiAccessible* object) {
    const auto* application = ATSPI_OBJECT(object)->app;
    if (application == nullptr || application->bus == nullptr || application->bus_name == nullptr) {
        // Removed by its application, or the application is gone: what pointed here is stale.
        {
            CacheLock lock(*this);
            for (auto entry = cache.begin(); entry != cache.end();) {
                const auto* other = ATSPI_OBJECT(entry->first)->app;
                if (other != nullptr && other->bus != nullptr) {
                    ++entry;
                    continue;
                }
                releasedEntries.push_back(std::move(entry->second));
                entry = cache.erase(entry);
            }
        }
        if (application != nullptr && application->bus_name != nullptr) forgetApplicationReads(application->bus_name);
        return AX::invalidUIElement;
    }
    const auto now = std::chrono::steady_clock::now();
    const std::string bus = application->bus_name;
    if (const auto found = answeredAt.find(bus); found != answeredAt.end() && now - found->second < livenessInterval)
        return AX::success;
    DBusMessage* message =
        dbus_message_new_method_call(application->bus_name, "/", "org.freedesktop.DBus.Peer", "Ping");
    if (message == nullptr) return AX::failure;
    DBusError failure;
    dbus_error_init(&failure);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(application->bus, message, currentTimeout, &failure);
    dbus_message_unref(message);
    if (reply == nullptr) {
        const auto kind = Mapping::classifyFailure(failure.name != nullptr ? failure.name : "");
        dbus_error_free(&failure);
        {
            CacheLock lock(*this);
            answeredAt.erase(bus);
        }
        return kind == Mapping::Failure::gone ? AX::invalidUIElement : AX::cannotComplete;
    }
    dbus_message_unref(reply);
    CacheLock lock(*this);
    if (answeredAt.size() >= maxCachedObjects) answeredAt.clear();
    answeredAt[bus] = std::chrono::steady_clock::now();
    return AX::success;
}

std::optional<Impl::StateMask> Impl::cachedStates(AtspiAccessible* object, AX::ErrorCode& error) {
    {
        CacheLock lock(*this);
        const auto& entry = cached(object);
        if ((entry.valid & Mapping::cachedStates) != 0) return entry.states;
    }
    const auto states = statesOf(object, error);
    if (!states) return std::nullopt;
    // Looked up again: the request may have let events in that changed the cache.
    CacheLock lock(*this);
    auto& fresh = cached(object);
    fresh.states = *states;
    fresh.valid |= Mapping::cachedStates;
    // Toolkits announce widgets they show, but not always a document or frame coming into view.
    if (Mapping::isHidden(has(*states, ATSPI_STATE_VISIBLE), has(*states, ATSPI_STATE_SHOWING)) &&
        changesSilently(fresh))
        fresh.keepBriefly(Mapping::cachedStates);
    return states;
}

bool Impl::changesSilently(const CachedObject& entry) {
    return (entry.valid & Mapping::cachedRole) == 0 || entry.roleName.find("document") != std::string::npos ||
           entry.roleName.find("frame") != std::string::npos;
}

void Impl::trackFocus(const AtspiConnection::Event& event) {
    auto* source = static_cast<AtspiAccessible*>(event.source);
    const char* bus = source != nullptr ? busName(source) : nullptr;
    if (bus == nullptr) return;
    if (event.detail1 != 0) {
        // One entry per application instance seen: a long session meets many.
        if (focusedByBus.size() >= maxFocusedApplications && !focusedByBus.contains(bus)) focusedByBus.clear();
        focusedByBus[bus] = retained(source);
        return;
    }
    const auto found = focusedByBus.find(bus);
    if (found != focusedByBus.end() && std::strcmp(ATSPI_OBJECT(found->second.get())->path, ATSPI_OBJECT(source)->path) == 0)
        focusedByBus.erase(found);
}

AX::Element Impl::elementFor(AtspiAccessible* object) {
    auto connectionRef = connection;
    auto deleter = [connectionRef](void* pointer) {
        auto* handle = static_cast<Handle*>(pointer);
        if (handle->object == nullptr || connectionRef->isLoopThread()) {
            if (handle->object != nullptr) g_object_unref(handle->object);
            delete handle;
            return;
        }
        connectionRef->post([handle] {
            g_object_unref(handle->object);
            delete handle;
        });
    };
    auto* handle = new Handle{static_cast<AtspiAccessible*>(g_object_ref(object)), 0};
    if (std::strcmp(ATSPI_OBJECT(object)->path, applicationRootPath) == 0 && !isDesktop(object)) {
        if (const auto pid = connection->processID(object)) {
            handle->applicationPID = *pid;
            return AX::Element(std::string(applicationPrefix) + std::to_string(*pid),
                               std::shared_ptr<void>(handle, deleter));
        }
    }
    return AX::Element(objectIdentity(object), std::shared_ptr<void>(handle, deleter));
}

Impl::Handle* Impl::handleOf(const AX::Element& element) {
    const auto& identity = element.identity();
    if (!identity.starts_with(elementPrefix) && !identity.starts_with(applicationPrefix)) return nullptr;
    return static_cast<Handle*>(element.handle().get());
}

AtspiRef<AtspiAccessible> Impl::resolve(const AX::Element& element, AX::ErrorCode& error) {
    auto* handle = handleOf(element);
    if (handle == nullptr) {
        error = AX::illegalArgument;
        return nullptr;
    }
    if (handle->object != nullptr) return retained(handle->object);
    return application(handle->applicationPID, error);
}

AtspiRef<AtspiAccessible> Impl::application(std::int32_t pid, AX::ErrorCode& error) {
    if (const auto found = applications.find(pid); found != applications.end()) return retained(found->second.get());
    AtspiRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    GError* failure = nullptr;
    const auto count = desktop ? atspi_accessible_get_child_count(desktop.get(), &failure) : 0;
    if (failure != nullptr) {
        const auto code = codeFor(failure);
        error = code == AX::invalidUIElement ? AX::cannotComplete : code;
        g_error_free(failure);
        return nullptr;
    }
    for (gint index = 0; index < count; ++index) {
        AtspiRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(desktop.get(), index, &failure));
        if (failure != nullptr) {
            g_clear_error(&failure);
            continue;
        }
        if (!child || connection->processID(child.get()) != pid) continue;
        applications[pid] = retained(child.get());
        return child;
    }
    error = AX::invalidUIElement;
    return nullptr;
}

void Impl::forgetApplication(const AX::Element& element) {
    if (auto* handle = handleOf(element); handle != nullptr && handle->object == nullptr)
        applications.erase(handle->applicationPID);
}

Impl::TimeoutScope::TimeoutScope(Impl& impl, const AX::Element& element) : impl_(impl) {
    int timeout = impl.globalTimeout.load();
    {
        std::lock_guard lock(impl.timeoutMutex);
        if (const auto found = impl.elementTimeouts.find(element.identity()); found != impl.elementTimeouts.end())
            timeout = found->second;
    }
    apply(timeout);
}

Impl::TimeoutScope::~TimeoutScope() { apply(impl_.globalTimeout.load()); }

void Impl::TimeoutScope::apply(int milliseconds) {
    const int bounded = Mapping::requestTimeoutMilliseconds(milliseconds);
    impl_.currentTimeout = bounded;
    atspi_set_timeout(bounded, 0);
}

std::optional<Impl::StateMask> Impl::statesOf(AtspiAccessible* object, AX::ErrorCode& error) const {
    const auto* atspiObject = ATSPI_OBJECT(object);
    const auto* application = atspiObject->app;
    if (application == nullptr || application->bus == nullptr || application->bus_name == nullptr) {
        error = AX::invalidUIElement;
        return std::nullopt;
    }
    DBusMessage* message = dbus_message_new_method_call(application->bus_name, atspiObject->path,
                                                        "org.a11y.atspi.Accessible", "GetState");
    if (message == nullptr) {
        error = AX::failure;
        return std::nullopt;
    }
    DBusError failure;
    dbus_error_init(&failure);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(application->bus, message, currentTimeout, &failure);
    dbus_message_unref(message);
    if (reply == nullptr) {
        const auto kind = Mapping::classifyFailure(failure.name != nullptr ? failure.name : "");
        // Every accessible answers GetState; one that does not know it is gone.
        error = kind == Mapping::Failure::unanswered ? AX::cannotComplete : AX::invalidUIElement;
        dbus_error_free(&failure);
        return std::nullopt;
    }
    StateMask mask = 0;
    DBusMessageIter iterator;
    DBusMessageIter words;
    if (dbus_message_iter_init(reply, &iterator) && dbus_message_iter_get_arg_type(&iterator) == DBUS_TYPE_ARRAY) {
        dbus_message_iter_recurse(&iterator, &words);
        for (unsigned shift = 0; shift < 64 && dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32; shift += 32) {
            dbus_uint32_t word = 0;
            dbus_message_iter_get_basic(&words, &word);
            mask |= StateMask{word} << shift;
            dbus_message_iter_next(&words);
        }
    }
    dbus_message_unref(reply);
    if (has(mask, ATSPI_STATE_DEFUNCT)) {
        error = AX::invalidUIElement;
        return std::nullopt;
    }
    return mask;
}

// --- Observers ---

struct Impl::ObserverState {
    std::int32_t processID = 0;
    AX::NotificationCallback callback;
    std::atomic<bool> delivering{false};
    std::mutex deliveryMutex; // held by the loop thread while it calls back
    struct Registration {
        AX::Element element;
        std::string notification;
        std::vector<std::uint64_t> handlers;
    };
    std::vector<Registration> registrations; // loop thread only

    std::vector<Registration>::iterator find(const AX::Element& element, const std::string& notification) {
        return std::find_if(registrations.begin(), registrations.end(), [&](const Registration& registration) {
            return registration.element == element && registration.notification == notification;
        });
    }
};

AX::ErrorCode Impl::addRegistration(const std::shared_ptr<ObserverState>& state, const AX::Element& element,
                                    const std::string& notification) {
    if (!prepare()) return AX::apiDisabled;
    if (state->find(element, notification) != state->registrations.end()) return AX::notificationAlreadyRegistered;
    AX::ErrorCode error = AX::success;
    const auto object = resolve(element, error);
    if (!object) return error;
    if (const auto* handle = handleOf(element); handle != nullptr && handle->object == nullptr) {
        if (handle->applicationPID != state->processID) return AX::illegalArgument;
    } else if (connection->processID(object.get()) != state->processID) {
        return AX::illegalArgument;
    }
    ObserverState::Registration registration{element, notification, {}};
    std::weak_ptr<ObserverState> weakState = state;
    for (const auto& type : Mapping::eventTypes(notification)) {
        registration.handlers.push_back(connection->addEventHandler(
            type, [this, weakState, element, notification](const AtspiConnection::Event& event) {
                deliver(weakState, element, notification, event);
            }));
    }
    state->registrations.push_back(std::move(registration));
    return AX::success;
}

AX::ErrorCode Impl::removeRegistration(ObserverState& state, const AX::Element& element, const std::string& notification) {
    const auto found = state.find(element, notification);
    if (found == state.registrations.end()) return AX::notificationNotRegistered;
    for (const auto id : found->handlers) connection->removeEventHandler(id);
    state.registrations.erase(found);
    return AX::success;
}

void Impl::deliver(const std::weak_ptr<ObserverState>& weakState, const AX::Element& registered,
                   const std::string& notification, const AtspiConnection::Event& event) {
    const auto state = weakState.lock();
    if (!state || !state->delivering.load()) return;
    const auto notifications = Mapping::axNotifications(event.type, event.detail1);
    if (std::find(notifications.begin(), notifications.end(), notification) == notifications.end()) return;
    auto* source = static_cast<AtspiAccessible*>(event.source);
    if (source == nullptr || connection->processID(source) != state->processID) return;
    const auto sourceElement = elementFor(source);
    // Registered on the application: everything the application sends. Else the element's own.
    if (!isApplicationIdentity(registered.identity()) && !(sourceElement == registered)) return;
    std::lock_guard lock(state->deliveryMutex);
    if (!state->delivering.load()) return;
    state->callback(sourceElement, notification);
}

namespace {

class AtspiObserver final : public AX::Observer {
public:
    AtspiObserver(std::shared_ptr<Impl> impl, std::shared_ptr<Impl::ObserverState> state)
        : impl_(std::move(impl)), state_(std::move(state)) {}

    ~AtspiObserver() override {
        stopDelivery();
        impl_->connection->post([impl = impl_, state = state_] {
            while (!state->registrations.empty()) {
                const auto& last = state->registrations.back();
                impl->removeRegistration(*state, AX::Element(last.element), std::string(last.notification));
            }
        });
    }

    AX::ErrorCode addNotification(const AX::Element& element, std::string_view notification) override {
        if (Mapping::eventTypes(notification).empty()) return AX::notificationUnsupported;
        return impl_->call<AX::ErrorCode>(
            [state = state_, element, name = std::string(notification)](Impl& impl) {
                return impl.addRegistration(state, element, name);
            },
            AX::cannotComplete);
    }

    AX::ErrorCode removeNotification(const AX::Element& element, std::string_view notification) override {
        return impl_->call<AX::ErrorCode>(
            [state = state_, element, name = std::string(notification)](Impl& impl) {
                return impl.removeRegistration(*state, element, name);
            },
            AX::cannotComplete);
    }

    void startDelivery() override { state_->delivering.store(true); }

    void stopDelivery() override {
        state_->delivering.store(false);
        // Off the loop thread, wait out a callback in progress; on it, we may be inside that callback.
        if (!impl_->connection->isLoopThread()) std::lock_guard lock(state_->deliveryMutex);
    }

private:
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<Impl::ObserverState> state_;
};

// org.a11y.Status IsEnabled on the session bus, as the bus launcher keeps it.
std::optional<bool> readAccessibilityEnabled() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        trustQueryTimeoutMilliseconds, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    std::optional<bool> enabled;
    if (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) enabled = g_variant_get_boolean(inner) != FALSE;
    if (inner != nullptr) g_variant_unref(inner);
    g_variant_unref(reply);
    return enabled;
}

bool enableAccessibility() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, trustQueryTimeoutMilliseconds, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

} // namespace

AtspiAccessibility::AtspiAccessibility() : impl_(Impl::shared()) {}

AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::isProcessTrusted() const {
    // Asked several times per read: a switch found on is believed for a moment without asking the
    // session bus, or the loop thread, again.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (now < impl_->trustedUntil.load()) return true;
    return impl_->call<bool>(
        [](Impl& impl) {
            const bool trusted = readAccessibilityEnabled() == true && impl.prepare();
            const auto until = std::chrono::steady_clock::now() + trustLifetime;
            impl.trustedUntil.store(trusted ? until.time_since_epoch().count() : 0);
            return trusted;
        },
        false);
}

void AtspiAccessibility::requestTrust() {
    impl_->call<bool>(
        [](Impl& impl) {
            if (!enableAccessibility()) return false;
            impl.connection->ready(true);
            return impl.prepare();
        },
        false);
}

AX::Element AtspiAccessibility::applicationElement(std::int32_t processID) {
    return AX::Element(std::string(applicationPrefix) + std::to_string(processID),
                       std::shared_ptr<void>(new Impl::Handle{nullptr, processID},
                                             [](void* handle) { delete static_cast<Impl::Handle*>(handle); }));
}

AX::ErrorCode AtspiAccessibility::setGlobalMessagingTimeout(double seconds) {
    const auto milliseconds = millisecondsFromSeconds(seconds);
    if (!milliseconds) return AX::illegalArgument;
    const int applied = *milliseconds == 0 ? AtspiConnection::defaultTimeoutMilliseconds : *milliseconds;
    {
        std::lock_guard lock(impl_->timeoutMutex);
        impl_->globalTimeout.store(applied);
    }
    impl_->connection->post([impl = impl_, applied] {
        const int bounded = Mapping::requestTimeoutMilliseconds(applied);
        impl->currentTimeout = bounded;
        if (impl->connection->ready()) atspi_set_timeout(bounded, 0);
    });
    return AX::success;
}

AX::ErrorCode AtspiAccessibility::setMessagingTimeout(const AX::Element& element, double seconds) {
    if (Impl::handleOf(element) == nullptr) return AX::illegalArgument;
    const auto milliseconds = millisecondsFromSeconds(seconds);
    if (!milliseconds) return AX::illegalArgument;
    std::lock_guard lock(impl_->timeoutMutex);
    if (*milliseconds == 0) {
        impl_->elementTimeouts.erase(element.identity());
        return AX::success;
    }
    if (impl_->elementTimeouts.size() >= maxElementTimeouts && !impl_->elementTimeouts.contains(element.identity()))
        return AX::cannotComplete;
    impl_->elementTimeouts[element.identity()] = *milliseconds;
    return AX::success;
}

AX::BatchAnswer AtspiAccessibility::copyAttributeValues(const AX::Element& element,
                                                        std::span<const std::string_view> names) {
    if (auto kept = impl_->keptBatch(element, names)) return std::move(*kept);
    std::vector<std::string> owned(names.begin(), names.end());
    return impl_->call<AX::BatchAnswer>(
        [element, owned = std::move(owned)](Impl& impl) { return impl.batch(element, owned); },
        AX::BatchAnswer{AX::cannotComplete, std::nullopt});
}

AX::Answer AtspiAccessibility::copyAttributeValue(const AX::Element& element, std::string_view name) {
    const std::string_view names[] = {name};
    const auto answer = copyAttributeValues(element, names);
    if (answer.error != AX::success || !answer.values || answer.values->empty()) return {answer.error, std::nullopt};
    const auto& value = answer.values->front();
    if (const auto* failed = std::get_if<AX::ErrorValue>(&value)) return {failed->code, std::nullopt};
    if (std::holds_alternative<AX::Null>(value)) return {AX::noValue, std::nullopt};
    return {AX::success, value};
}

AX::Answer AtspiAccessibility::copyParameterizedAttributeValue(const AX::Element& element, std::string_view name,
                                                               const AX::Value& parameter) {
    if (auto kept = impl_->keptParameterized(element, name, parameter)) return std::move(*kept);
    return impl_->call<AX::Answer>(
        [element, name = std::string(name), parameter](Impl& impl) { return impl.parameterized(element, name, parameter); },
        AX::Answer{AX::cannotComplete, std::nullopt});
}

AX::SettableAnswer AtspiAccessibility::isAttributeSettable(const AX::Element& element, std::string_view name) {
    if (auto kept = impl_->keptSettable(element, name)) return *kept;
    return impl_->call<AX::SettableAnswer>(
        [element, name = std::string(name)](Impl& impl) { return impl.settable(element, name); },
        AX::SettableAnswer{AX::cannotComplete, false});
}

AX::ErrorCode AtspiAccessibility::setAttributeValue(const AX::Element& element, std::string_view, const AX::Value&) {
    // This backend only reads.
    if (Impl::handleOf(element) == nullptr) return AX::illegalArgument;
    return AX::attributeUnsupported;
}

AX::ObserverCreation AtspiAccessibility::createObserver(std::int32_t processID, AX::NotificationCallback callback) {
    if (processID <= 0 || !callback) return {AX::illegalArgument, nullptr};
    const bool ready = impl_->call<bool>([](Impl& impl) { return impl.prepare(); }, false);
    if (!ready) return {AX::apiDisabled, nullptr};
    auto state = std::make_shared<Impl::ObserverState>();
    state->processID = processID;
    state->callback = std::move(callback);
    return {AX::success, std::make_unique<AtspiObserver>(impl_, std::move(state))};
}

} // namespace Platform
