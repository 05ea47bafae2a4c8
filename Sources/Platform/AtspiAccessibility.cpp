#include "Platform/AtspiAccessibility.hpp"

#include "Platform/AtspiConnection.hpp"
#include "Platform/AtspiMapping.hpp"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

namespace {

namespace Mapping = AtspiMapping;

constexpr std::string_view elementPrefix = "atspi:";
constexpr std::string_view applicationPrefix = "atspi-app:";
constexpr const char* applicationRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* registryBusName = "org.a11y.atspi.Registry";

// libatspi's default request time-out, used until the AX side sets one.
constexpr int defaultTimeoutMilliseconds = 800;
// How much longer than the time-out in force a caller waits for the loop thread: it may be
// finishing another caller's request first.
constexpr double waitMarginSeconds = 2.0;
constexpr int trustQueryTimeoutMilliseconds = 1000;
// A container with more children than this (a huge list or table) answers no "AXChildren"
// rather than a silently shortened list.
constexpr gint maxChildren = 4096;
constexpr std::size_t maxFocusSearchNodes = 512;
constexpr std::size_t maxRememberedTopLevels = 4096;
constexpr std::size_t maxElementTimeouts = 4096;

// Keys under which toolkits publish a document's address.
constexpr std::array documentURLKeys{"DocURL", "URI", "URL", "url"};

// The two AtspiStateType words of GetState as one mask.
using StateMask = std::uint64_t;

constexpr StateMask bit(AtspiStateType state) { return StateMask{1} << static_cast<unsigned>(state); }
bool has(StateMask mask, AtspiStateType state) { return (mask & bit(state)) != 0; }

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// The backend's side of an AX::Element. The reference is dropped on the loop thread.
struct Handle {
    AtspiAccessible* object = nullptr;
    std::int32_t applicationPID = 0; // application elements only
};

AX::ErrorCode codeFor(Mapping::Failure failure) {
    switch (failure) {
    case Mapping::Failure::gone: return AX::invalidUIElement;
    case Mapping::Failure::unsupported: return AX::attributeUnsupported;
    case Mapping::Failure::unanswered: return AX::cannotComplete;
    }
    return AX::cannotComplete;
}

AX::ErrorCode codeFor(const GError* error) {
    if (error == nullptr) return AX::cannotComplete; // libatspi gives up on a time-out without saying so
    return codeFor(Mapping::classifyFailure(error->message != nullptr ? error->message : ""));
}

std::string takeString(gchar* text) {
    if (text == nullptr) return {};
    std::string result(text);
    g_free(text);
    return result;
}

bool isApplicationIdentity(const std::string& identity) { return identity.starts_with(applicationPrefix); }

double secondsFromMilliseconds(int milliseconds) { return milliseconds / 1000.0; }

std::optional<int> millisecondsFromSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
    if (seconds == 0) return 0;
    return static_cast<int>(std::clamp(std::ceil(seconds * 1000.0), 1.0, 3600.0 * 1000.0));
}

} // namespace

// Process-wide: time-outs, caches and observers belong to the process, as AX has them.
struct AtspiAccessibility::Impl : std::enable_shared_from_this<AtspiAccessibility::Impl> {
    std::shared_ptr<AtspiConnection> connection = AtspiConnection::shared();

    // Read from any thread (the wait bound), changed under the mutex.
    std::mutex timeoutMutex;
    std::atomic<int> globalTimeout{defaultTimeoutMilliseconds};
    std::map<std::string, int> elementTimeouts;

    // Loop thread only from here on.
    int currentTimeout = defaultTimeoutMilliseconds;
    std::set<std::string> topLevels; // identities of windows met as children of an application
    std::map<std::int32_t, Ref<AtspiAccessible>> applications;
    std::map<std::string, Ref<AtspiAccessible>> focusedByBus; // from focus events
    bool focusTracking = false;

    static std::shared_ptr<Impl> shared() {
        static auto* const impl = new std::shared_ptr<Impl>(std::make_shared<Impl>());
        return *impl;
    }

    double waitBound() const { return waitMarginSeconds + 4 * secondsFromMilliseconds(globalTimeout.load()); }

    // Runs `work` on the loop thread; `fallback` when the loop did not answer in time.
    template <typename Result, typename Work>
    Result call(Work work, Result fallback) {
        auto result = std::make_shared<Result>(fallback);
        auto self = shared_from_this();
        if (!connection->run([self, result, work = std::move(work)]() mutable { *result = work(*self); }, waitBound()))
            return fallback;
        return std::move(*result);
    }

    // --- Loop thread ---

    bool prepare() {
        if (!connection->ready()) return false;
        if (!focusTracking) {
            focusTracking = true;
            connection->addEventHandler("object:state-changed:focused",
                                        [this](const AtspiConnection::Event& event) { trackFocus(event); });
        }
        return true;
    }

    void trackFocus(const AtspiConnection::Event& event) {
        auto* source = static_cast<AtspiAccessible*>(event.source);
        const auto* application = source != nullptr ? ATSPI_OBJECT(source)->app : nullptr;
        if (application == nullptr || application->bus_name == nullptr) return;
        const std::string bus = application->bus_name;
        if (event.detail1 != 0) {
            focusedByBus[bus].reset(static_cast<AtspiAccessible*>(g_object_ref(source)));
            return;
        }
        const auto found = focusedByBus.find(bus);
        if (found != focusedByBus.end() && std::strcmp(ATSPI_OBJECT(found->second.get())->path, ATSPI_OBJECT(source)->path) == 0)
            focusedByBus.erase(found);
    }

    AX::Element elementFor(AtspiAccessible* object) {
        const auto* atspiObject = ATSPI_OBJECT(object);
        const char* bus = atspiObject->app != nullptr && atspiObject->app->bus_name != nullptr ? atspiObject->app->bus_name : "";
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
        if (std::strcmp(atspiObject->path, applicationRootPath) == 0 && std::strcmp(bus, registryBusName) != 0) {
            if (const auto pid = connection->processID(object)) {
                handle->applicationPID = *pid;
                return AX::Element(std::string(applicationPrefix) + std::to_string(*pid),
                                   std::shared_ptr<void>(handle, deleter));
            }
        }
        return AX::Element(std::string(elementPrefix) + bus + "|" + atspiObject->path,
                           std::shared_ptr<void>(handle, deleter));
    }

    static Handle* handleOf(const AX::Element& element) {
        const auto& identity = element.identity();
        if (!identity.starts_with(elementPrefix) && !identity.starts_with(applicationPrefix)) return nullptr;
        return static_cast<Handle*>(element.handle().get());
    }

    // A new reference to the element's AtspiAccessible, or the reason there is none.
    Ref<AtspiAccessible> resolve(const AX::Element& element, AX::ErrorCode& error) {
        auto* handle = handleOf(element);
        if (handle == nullptr) {
            error = AX::illegalArgument;
            return nullptr;
        }
        if (handle->object != nullptr) return Ref<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(handle->object)));
        return application(handle->applicationPID, error);
    }

    Ref<AtspiAccessible> application(std::int32_t pid, AX::ErrorCode& error) {
        if (const auto found = applications.find(pid); found != applications.end())
            return Ref<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(found->second.get())));
        Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
        GError* failure = nullptr;
        const auto count = desktop ? atspi_accessible_get_child_count(desktop.get(), &failure) : 0;
        if (failure != nullptr) {
            error = codeFor(failure) == AX::invalidUIElement ? AX::cannotComplete : codeFor(failure);
            g_error_free(failure);
            return nullptr;
        }
        for (gint index = 0; index < count; ++index) {
            Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(desktop.get(), index, &failure));
            if (failure != nullptr) {
                g_clear_error(&failure);
                continue;
            }
            if (!child || connection->processID(child.get()) != pid) continue;
            applications[pid].reset(static_cast<AtspiAccessible*>(g_object_ref(child.get())));
            return child;
        }
        error = AX::invalidUIElement;
        return nullptr;
    }

    void forgetApplication(const AX::Element& element) {
        if (auto* handle = handleOf(element); handle != nullptr && handle->object == nullptr)
            applications.erase(handle->applicationPID);
    }

    // Applies the element's time-out (else the process-wide one) to the requests of its scope.
    class TimeoutScope {
    public:
        TimeoutScope(Impl& impl, const AX::Element& element) : impl_(impl) {
            int timeout = impl.globalTimeout.load();
            {
                std::lock_guard lock(impl.timeoutMutex);
                if (const auto found = impl.elementTimeouts.find(element.identity()); found != impl.elementTimeouts.end())
                    timeout = found->second;
            }
            apply(timeout);
        }
        ~TimeoutScope() { apply(impl_.globalTimeout.load()); }
        TimeoutScope(const TimeoutScope&) = delete;
        TimeoutScope& operator=(const TimeoutScope&) = delete;

    private:
        void apply(int milliseconds) {
            impl_.currentTimeout = milliseconds;
            atspi_set_timeout(milliseconds, 0);
        }
        Impl& impl_;
    };

    // GetState straight over D-Bus: libatspi's own call hides time-outs behind an empty set.
    std::optional<StateMask> statesOf(AtspiAccessible* object, AX::ErrorCode& error) const {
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

    class Probe;

    AX::BatchAnswer batch(const AX::Element& element, const std::vector<std::string>& names);
    AX::Answer parameterized(const AX::Element& element, const std::string& name, const AX::Value& parameter);
    AX::SettableAnswer settable(const AX::Element& element, const std::string& name);

    // --- Observers ---

    struct ObserverState {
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
    };

    AX::ErrorCode addRegistration(const std::shared_ptr<ObserverState>& state, const AX::Element& element,
                                  const std::string& notification);
    AX::ErrorCode removeRegistration(ObserverState& state, const AX::Element& element, const std::string& notification);
    void deliver(const std::weak_ptr<ObserverState>& weakState, const AX::Element& registered,
                 const std::string& notification, const AtspiConnection::Event& event);
};

using Impl = AtspiAccessibility::Impl;

// The answers for one element within one request. Reads are made once and kept; a failure that
// says the element is gone or its application does not answer ends the whole request (`fatal`).
class Impl::Probe {
public:
    Probe(Impl& impl, AtspiAccessible* object, bool application) : impl_(impl), object_(object), application_(application) {}

    AX::ErrorCode fatal = AX::success;

    AX::Value attribute(std::string_view name) {
        if (name == "AXRole") return optionalString(axRole());
        if (name == "AXSubrole") {
            const auto atspiRole = roleName();
            const auto traits = this->traits();
            if (!atspiRole || !traits) return failed();
            const auto subrole = Mapping::axSubrole(*atspiRole, *traits);
            return subrole ? AX::Value(*subrole) : AX::Value(AX::Null{});
        }
        if (name == "AXTitle") return title();
        if (name == "AXDescription") return description();
        if (name == "AXValue") return value();
        if (name == "AXNumberOfCharacters") return numberOfCharacters();
        if (name == "AXIsEditable") return isEditable();
        if (name == "AXHidden") return hidden();
        if (name == "AXChildren") return children();
        if (name == "AXParent") return parent();
        if (name == "AXPosition" || name == "AXSize") return geometry(name == "AXPosition");
        if (name == "AXDocument" || name == "AXURL") return documentURL();
        if (name == "AXFocusedWindow") return application_ ? focusedWindow() : unsupported();
        if (name == "AXFocusedUIElement") return application_ ? focusedElement() : unsupported();
        // AT-SPI has no visible children, and no visible character range that toolkits answer
        // alike: some give the character nearest a point, others only one exactly under it.
        if (name == "AXVisibleChildren" || name == "AXVisibleCharacterRange") return AX::Value(AX::Null{});
        return unsupported();
    }

    AX::Answer stringForRange(const AX::Range& range) {
        const auto secure = this->secure();
        if (!secure) return {fatalOr(AX::failure), std::nullopt};
        if (*secure) return {AX::attributeUnsupported, std::nullopt};
        const auto& text = fullText();
        if (fatal != AX::success) return {fatal, std::nullopt};
        if (!text) return {AX::parameterizedAttributeUnsupported, std::nullopt};
        auto slice = Mapping::utf16Slice(*text, range.location, range.length);
        if (!slice) return {AX::illegalArgument, std::nullopt};
        return {AX::success, AX::Value(std::move(*slice))};
    }

    AX::Answer boundsForRange(const AX::Range& range) {
        const auto secure = this->secure();
        if (!secure) return {fatalOr(AX::failure), std::nullopt};
        if (*secure) return {AX::attributeUnsupported, std::nullopt};
        const auto& text = fullText();
        if (fatal != AX::success) return {fatal, std::nullopt};
        if (!text || !textInterface_) return {AX::parameterizedAttributeUnsupported, std::nullopt};
        GError* error = nullptr;
        const auto count = atspi_text_get_character_count(textInterface_.get(), &error);
        if (error != nullptr) return {consume(error), std::nullopt};
        const auto unit = Mapping::offsetUnit(*text, count);
        if (!unit || range.location < 0 || range.length < 0) return {AX::illegalArgument, std::nullopt};
        std::optional<std::int64_t> start = range.location;
        std::optional<std::int64_t> end = range.location + range.length;
        if (*unit == Mapping::OffsetUnit::codePoints) {
            start = Mapping::codePointOffset(*text, range.location, false);
            end = Mapping::codePointOffset(*text, range.location + range.length, true);
        }
        if (!start || !end || *end > count) return {AX::illegalArgument, std::nullopt};
        AtspiRect* rect = atspi_text_get_range_extents(textInterface_.get(), static_cast<gint>(*start),
                                                       static_cast<gint>(*end), ATSPI_COORD_TYPE_SCREEN, &error);
        if (error != nullptr) {
            if (rect != nullptr) g_boxed_free(ATSPI_TYPE_RECT, rect);
            return {consume(error), std::nullopt};
        }
        if (rect == nullptr) return {AX::noValue, std::nullopt};
        const AX::Rect bounds{static_cast<double>(rect->x), static_cast<double>(rect->y),
                              static_cast<double>(rect->width), static_cast<double>(rect->height)};
        g_boxed_free(ATSPI_TYPE_RECT, rect);
        return {AX::success, AX::Value(bounds)};
    }

    AX::SettableAnswer valueSettable() {
        const auto role = axRole();
        const auto secure = this->secure();
        const auto states = this->states();
        if (!role || !secure || !states) return {fatalOr(AX::failure), false};
        const bool textInput = *role == "AXTextField" || *role == "AXTextArea" || *role == "AXComboBox";
        if (!textInput || *secure) return {AX::success, false};
        Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object_));
        return {AX::success, editable != nullptr && has(*states, ATSPI_STATE_EDITABLE)};
    }

private:
    AX::ErrorCode fatalOr(AX::ErrorCode code) const { return fatal != AX::success ? fatal : code; }

    AX::Value failed() const { return AX::Value(AX::ErrorValue{fatalOr(AX::failure)}); }
    static AX::Value unsupported() { return AX::Value(AX::ErrorValue{AX::attributeUnsupported}); }

    // Frees the error and returns its code; a gone element or a silent peer ends the request.
    AX::ErrorCode consume(GError* error) {
        const auto code = codeFor(error);
        g_error_free(error);
        if (code == AX::invalidUIElement || code == AX::cannotComplete) fatal = code;
        return code;
    }

    static AX::Value optionalString(const std::optional<std::string>& text) {
        return text ? AX::Value(*text) : AX::Value(AX::ErrorValue{AX::failure});
    }

    std::optional<StateMask> states() {
        if (states_) return states_;
        if (fatal != AX::success) return std::nullopt;
        AX::ErrorCode error = AX::success;
        states_ = impl_.statesOf(object_, error);
        if (!states_) fatal = error;
        return states_;
    }

    std::optional<std::string> roleName() {
        if (roleName_) return roleName_;
        if (fatal != AX::success) return std::nullopt;
        GError* error = nullptr;
        const auto role = atspi_accessible_get_role(object_, &error);
        if (error != nullptr) {
            consume(error);
            // Every accessible has a role; one that cannot say it is gone.
            if (fatal == AX::success) fatal = AX::invalidUIElement;
            return std::nullopt;
        }
        roleName_ = takeString(atspi_role_get_name(role));
        return roleName_;
    }

    std::optional<Mapping::Traits> traits() {
        if (traits_) return traits_;
        const auto name = roleName();
        const auto states = this->states();
        if (!name || !states) return std::nullopt;
        Mapping::Traits traits;
        traits.multiLine = has(*states, ATSPI_STATE_MULTI_LINE);
        traits.editable = has(*states, ATSPI_STATE_EDITABLE);
        traits.topLevel = impl_.topLevels.contains(identity());
        if (Mapping::mayCarryPasswordAttribute(*name)) {
            GError* error = nullptr;
            GHashTable* attributes = atspi_accessible_get_attributes(object_, &error);
            if (error != nullptr) {
                consume(error);
                if (fatal != AX::success) return std::nullopt;
            }
            if (attributes != nullptr) {
                GHashTableIter iterator;
                gpointer key = nullptr;
                gpointer value = nullptr;
                g_hash_table_iter_init(&iterator, attributes);
                while (g_hash_table_iter_next(&iterator, &key, &value)) {
                    if (key != nullptr && value != nullptr &&
                        Mapping::isPasswordAttribute(static_cast<const char*>(key), static_cast<const char*>(value)))
                        traits.passwordAttribute = true;
                }
                g_hash_table_unref(attributes);
            }
        }
        traits_ = traits;
        return traits_;
    }

    std::optional<std::string> axRole() {
        if (application_) return std::string("AXApplication");
        const auto name = roleName();
        const auto traits = this->traits();
        if (!name || !traits) return std::nullopt;
        return Mapping::axRole(*name, *traits);
    }

    std::optional<bool> secure() {
        if (application_) return false;
        const auto name = roleName();
        const auto traits = this->traits();
        if (!name || !traits) return std::nullopt;
        return Mapping::isSecure(*name, *traits);
    }

    std::string identity() const {
        const auto* atspiObject = ATSPI_OBJECT(object_);
        const char* bus = atspiObject->app != nullptr && atspiObject->app->bus_name != nullptr ? atspiObject->app->bus_name : "";
        return std::string(elementPrefix) + bus + "|" + atspiObject->path;
    }

    // Text-bearing attributes of a secure element answer nothing at all.
    std::optional<AX::Value> refusedWhenSecure() {
        const auto secure = this->secure();
        if (!secure) return failed();
        if (*secure) return AX::Value(AX::Null{});
        return std::nullopt;
    }

    std::optional<std::string> name() {
        GError* error = nullptr;
        auto text = takeString(atspi_accessible_get_name(object_, &error));
        if (error != nullptr) {
            consume(error);
            return std::nullopt;
        }
        return text;
    }

    AX::Value title() {
        if (auto refused = refusedWhenSecure()) return *refused;
        const auto role = axRole();
        if (!role) return failed();
        // Static texts carry their text as "AXValue"; their name repeats it.
        if (*role == "AXStaticText" || *role == "AXHeading") return AX::Value(AX::Null{});
        const auto text = name();
        if (!text) return failed();
        return AX::Value(*text);
    }

    AX::Value description() {
        if (auto refused = refusedWhenSecure()) return *refused;
        GError* error = nullptr;
        auto text = takeString(atspi_accessible_get_description(object_, &error));
        if (error != nullptr) return AX::Value(AX::ErrorValue{consume(error)});
        if (text.empty()) return AX::Value(AX::Null{});
        return AX::Value(std::move(text));
    }

    // The element's whole text through its Text interface; none without one.
    const std::optional<std::string>& fullText() {
        if (textRead_ || fatal != AX::success) return text_;
        textRead_ = true;
        textInterface_.reset(atspi_accessible_get_text_iface(object_));
        if (!textInterface_) return text_;
        GError* error = nullptr;
        auto text = takeString(atspi_text_get_text(textInterface_.get(), 0, -1, &error));
        if (error != nullptr) {
            consume(error);
            return text_;
        }
        text_ = std::move(text);
        return text_;
    }

    AX::Value value() {
        if (auto refused = refusedWhenSecure()) return *refused;
        const auto role = axRole();
        if (!role) return failed();
        if (!Mapping::carriesTextValue(*role)) return AX::Value(AX::Null{});
        if (const auto& text = fullText()) return AX::Value(*text);
        if (fatal != AX::success) return failed();
        // A label without a Text interface shows its name.
        if (*role != "AXStaticText" && *role != "AXHeading") return AX::Value(AX::Null{});
        const auto text = name();
        if (!text) return failed();
        return AX::Value(*text);
    }

    AX::Value numberOfCharacters() {
        if (auto refused = refusedWhenSecure()) return *refused;
        const auto& text = fullText();
        if (fatal != AX::success) return failed();
        if (!text) return AX::Value(AX::Null{});
        return AX::Value(Mapping::utf16Count(*text));
    }

    AX::Value isEditable() {
        const auto role = axRole();
        const auto states = this->states();
        if (!role || !states) return failed();
        if (*role != "AXTextField" && *role != "AXTextArea" && *role != "AXComboBox") return AX::Value(AX::Null{});
        return AX::Value(has(*states, ATSPI_STATE_EDITABLE));
    }

    AX::Value hidden() {
        if (application_) return AX::Value(AX::Null{});
        const auto states = this->states();
        if (!states) return failed();
        return AX::Value(!has(*states, ATSPI_STATE_VISIBLE));
    }

    AX::Value children() {
        GError* error = nullptr;
        const auto count = atspi_accessible_get_child_count(object_, &error);
        if (error != nullptr) return AX::Value(AX::ErrorValue{consume(error)});
        if (count > maxChildren) return AX::Value(AX::ErrorValue{AX::cannotComplete});
        AX::ElementList list;
        list.reserve(static_cast<std::size_t>(std::max(count, 0)));
        for (gint index = 0; index < count; ++index) {
            Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(object_, index, &error));
            if (error != nullptr) {
                const auto code = consume(error);
                if (fatal != AX::success) return failed();
                return AX::Value(AX::ErrorValue{code});
            }
            if (!child) continue;
            auto element = impl_.elementFor(child.get());
            if (application_) rememberTopLevel(element.identity());
            list.push_back(std::move(element));
        }
        return AX::Value(std::move(list));
    }

    void rememberTopLevel(const std::string& identity) {
        if (impl_.topLevels.size() >= maxRememberedTopLevels) impl_.topLevels.clear();
        impl_.topLevels.insert(identity);
    }

    AX::Value parent() {
        if (application_) return AX::Value(AX::Null{});
        GError* error = nullptr;
        Ref<AtspiAccessible> parent(atspi_accessible_get_parent(object_, &error));
        if (error != nullptr) return AX::Value(AX::ErrorValue{consume(error)});
        if (!parent) return AX::Value(AX::Null{});
        const auto* application = ATSPI_OBJECT(parent.get())->app;
        if (application != nullptr && application->bus_name != nullptr && std::strcmp(application->bus_name, registryBusName) == 0)
            return AX::Value(AX::Null{}); // the desktop is nobody's parent in AX
        auto element = impl_.elementFor(parent.get());
        if (isApplicationIdentity(element.identity())) rememberTopLevel(identity());
        return AX::Value(std::move(element));
    }

    AX::Value geometry(bool position) {
        if (!extentsRead_) {
            extentsRead_ = true;
            Ref<AtspiComponent> component(atspi_accessible_get_component_iface(object_));
            if (component) {
                GError* error = nullptr;
                AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
                if (error != nullptr) {
                    extentsError_ = consume(error);
                } else if (rect != nullptr) {
                    extents_ = AX::Rect{static_cast<double>(rect->x), static_cast<double>(rect->y),
                                        static_cast<double>(rect->width), static_cast<double>(rect->height)};
                }
                if (rect != nullptr) g_boxed_free(ATSPI_TYPE_RECT, rect);
            }
        }
        if (extentsError_ != AX::success) return AX::Value(AX::ErrorValue{extentsError_});
        if (!extents_) return AX::Value(AX::Null{});
        if (position) return AX::Value(AX::Point{extents_->x, extents_->y});
        return AX::Value(AX::Size{extents_->width, extents_->height});
    }

    AX::Value documentURL() {
        if (auto refused = refusedWhenSecure()) return *refused;
        Ref<AtspiDocument> document(atspi_accessible_get_document_iface(object_));
        if (!document) return AX::Value(AX::Null{});
        GError* error = nullptr;
        GHashTable* attributes = atspi_document_get_document_attributes(document.get(), &error);
        if (error != nullptr) {
            if (attributes != nullptr) g_hash_table_unref(attributes);
            return AX::Value(AX::ErrorValue{consume(error)});
        }
        if (attributes == nullptr) return AX::Value(AX::Null{});
        std::optional<std::string> url;
        for (const char* key : documentURLKeys) {
            const auto* found = static_cast<const char*>(g_hash_table_lookup(attributes, key));
            if (found != nullptr && *found != '\0') {
                url = found;
                break;
            }
        }
        g_hash_table_unref(attributes);
        if (!url) return AX::Value(AX::Null{});
        return AX::Value(AX::URLText{*url});
    }

    // The application's window with state ACTIVE.
    Ref<AtspiAccessible> activeWindow(AX::ErrorCode& code) {
        GError* error = nullptr;
        const auto count = atspi_accessible_get_child_count(object_, &error);
        if (error != nullptr) {
            code = consume(error);
            return nullptr;
        }
        for (gint index = 0; index < std::min(count, maxChildren); ++index) {
            Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(object_, index, &error));
            if (error != nullptr) {
                code = consume(error);
                if (fatal != AX::success) return nullptr;
                continue;
            }
            if (!child) continue;
            AX::ErrorCode stateError = AX::success;
            const auto states = impl_.statesOf(child.get(), stateError);
            if (!states) {
                if (stateError == AX::cannotComplete) {
                    fatal = stateError;
                    return nullptr;
                }
                continue; // a window closing meanwhile
            }
            if (has(*states, ATSPI_STATE_ACTIVE)) return child;
        }
        return nullptr;
    }

    AX::Value focusedWindow() {
        AX::ErrorCode code = AX::success;
        auto window = activeWindow(code);
        if (fatal != AX::success) return failed();
        if (!window) return code == AX::success ? AX::Value(AX::Null{}) : AX::Value(AX::ErrorValue{code});
        auto element = impl_.elementFor(window.get());
        rememberTopLevel(element.identity());
        return AX::Value(std::move(element));
    }

    AX::Value focusedElement() {
        AX::ErrorCode code = AX::success;
        auto window = activeWindow(code);
        if (fatal != AX::success) return failed();
        if (!window) return code == AX::success ? AX::Value(AX::Null{}) : AX::Value(AX::ErrorValue{code});
        if (auto tracked = trackedFocus()) return AX::Value(impl_.elementFor(tracked.get()));
        if (fatal != AX::success) return failed();
        if (auto found = collectionFocus(window.get())) return AX::Value(impl_.elementFor(found.get()));
        if (fatal != AX::success) return failed();
        return searchFocus(std::move(window));
    }

    // The element a focus event named last, while it still holds the focus.
    Ref<AtspiAccessible> trackedFocus() {
        const auto* application = ATSPI_OBJECT(object_)->app;
        if (application == nullptr || application->bus_name == nullptr) return nullptr;
        const auto found = impl_.focusedByBus.find(application->bus_name);
        if (found == impl_.focusedByBus.end()) return nullptr;
        AX::ErrorCode error = AX::success;
        const auto states = impl_.statesOf(found->second.get(), error);
        if (!states) {
            if (error == AX::cannotComplete) fatal = error;
            impl_.focusedByBus.erase(found);
            return nullptr;
        }
        if (!has(*states, ATSPI_STATE_FOCUSED)) return nullptr;
        return Ref<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(found->second.get())));
    }

    // One request when the toolkit offers the Collection interface.
    Ref<AtspiAccessible> collectionFocus(AtspiAccessible* window) {
        Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
        if (!collection) return nullptr;
        Ref<AtspiStateSet> wanted(atspi_state_set_new(nullptr));
        atspi_state_set_add(wanted.get(), ATSPI_STATE_FOCUSED);
        Ref<AtspiMatchRule> rule(atspi_match_rule_new(wanted.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                      ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                      nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
        GError* error = nullptr;
        GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                       1, TRUE, &error);
        if (error != nullptr) {
            g_error_free(error); // fall back to the walk
            if (matches != nullptr) g_array_free(matches, TRUE);
            return nullptr;
        }
        Ref<AtspiAccessible> found;
        if (matches != nullptr) {
            for (guint index = 0; index < matches->len; ++index) {
                auto* match = g_array_index(matches, AtspiAccessible*, index);
                if (!found && match != nullptr) found.reset(static_cast<AtspiAccessible*>(g_object_ref(match)));
                if (match != nullptr) g_object_unref(match);
            }
            g_array_free(matches, TRUE);
        }
        return found;
    }

    // Breadth-first from the window through showing elements, within one time-out and a node cap.
    AX::Value searchFocus(Ref<AtspiAccessible> window) {
        const auto started = std::chrono::steady_clock::now();
        const auto budget = std::chrono::milliseconds(impl_.currentTimeout);
        std::vector<Ref<AtspiAccessible>> queue;
        queue.push_back(std::move(window));
        for (std::size_t next = 0; next < queue.size(); ++next) {
            if (next >= maxFocusSearchNodes || std::chrono::steady_clock::now() - started > budget)
                return AX::Value(AX::ErrorValue{AX::cannotComplete});
            auto* node = queue[next].get();
            AX::ErrorCode error = AX::success;
            const auto states = impl_.statesOf(node, error);
            if (!states) {
                if (error == AX::cannotComplete) {
                    fatal = error;
                    return failed();
                }
                continue;
            }
            if (has(*states, ATSPI_STATE_FOCUSED)) return AX::Value(impl_.elementFor(node));
            // Focus never hides in what is not shown; managed descendants can be countless.
            if (!has(*states, ATSPI_STATE_SHOWING) || has(*states, ATSPI_STATE_MANAGES_DESCENDANTS)) continue;
            GError* failure = nullptr;
            const auto count = atspi_accessible_get_child_count(node, &failure);
            if (failure != nullptr) {
                g_error_free(failure);
                continue;
            }
            for (gint index = 0; index < std::min(count, maxChildren); ++index) {
                Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, index, &failure));
                if (failure != nullptr) {
                    g_clear_error(&failure);
                    continue;
                }
                if (child) queue.push_back(std::move(child));
            }
        }
        return AX::Value(AX::Null{});
    }

    Impl& impl_;
    AtspiAccessible* object_;
    bool application_;
    std::optional<std::string> roleName_;
    std::optional<StateMask> states_;
    std::optional<Mapping::Traits> traits_;
    bool textRead_ = false;
    Ref<AtspiText> textInterface_;
    std::optional<std::string> text_;
    bool extentsRead_ = false;
    AX::ErrorCode extentsError_ = AX::success;
    std::optional<AX::Rect> extents_;
};

AX::BatchAnswer Impl::batch(const AX::Element& element, const std::vector<std::string>& names) {
    if (!prepare()) return {AX::apiDisabled, std::nullopt};
    AX::ErrorCode error = AX::success;
    const auto object = resolve(element, error);
    if (!object) return {error, std::nullopt};
    TimeoutScope scope(*this, element);
    const bool application = isApplicationIdentity(element.identity());
    if (application) {
        // libatspi answers for an application that has gone from what it remembers; ask it.
        if (!statesOf(object.get(), error)) {
            if (error == AX::invalidUIElement) forgetApplication(element);
            return {error, std::nullopt};
        }
    }
    Probe probe(*this, object.get(), application);
    std::vector<AX::Value> values;
    values.reserve(names.size());
    for (const auto& name : names) {
        values.push_back(probe.attribute(name));
        if (probe.fatal == AX::success) continue;
        if (probe.fatal == AX::invalidUIElement) forgetApplication(element);
        return {probe.fatal, std::nullopt};
    }
    return {AX::success, std::move(values)};
}

AX::Answer Impl::parameterized(const AX::Element& element, const std::string& name, const AX::Value& parameter) {
    if (name != "AXStringForRange" && name != "AXBoundsForRange") return {AX::parameterizedAttributeUnsupported, std::nullopt};
    const auto* range = std::get_if<AX::Range>(&parameter);
    if (range == nullptr) return {AX::illegalArgument, std::nullopt};
    if (!prepare()) return {AX::apiDisabled, std::nullopt};
    AX::ErrorCode error = AX::success;
    const auto object = resolve(element, error);
    if (!object) return {error, std::nullopt};
    TimeoutScope scope(*this, element);
    Probe probe(*this, object.get(), isApplicationIdentity(element.identity()));
    auto answer = name == "AXStringForRange" ? probe.stringForRange(*range) : probe.boundsForRange(*range);
    if (answer.error == AX::invalidUIElement) forgetApplication(element);
    return answer;
}

AX::SettableAnswer Impl::settable(const AX::Element& element, const std::string& name) {
    static const std::set<std::string, std::less<>> readable{
        "AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXNumberOfCharacters", "AXIsEditable", "AXHidden",
        "AXChildren", "AXParent", "AXPosition", "AXSize", "AXDocument", "AXURL", "AXFocusedWindow", "AXFocusedUIElement"};
    if (name != "AXValue" && !readable.contains(name)) return {AX::attributeUnsupported, false};
    if (!prepare()) return {AX::apiDisabled, false};
    AX::ErrorCode error = AX::success;
    const auto object = resolve(element, error);
    if (!object) return {error, false};
    if (name != "AXValue") return {AX::success, false};
    TimeoutScope scope(*this, element);
    Probe probe(*this, object.get(), isApplicationIdentity(element.identity()));
    return probe.valueSettable();
}

AX::ErrorCode Impl::addRegistration(const std::shared_ptr<ObserverState>& state, const AX::Element& element,
                                    const std::string& notification) {
    if (!prepare()) return AX::apiDisabled;
    for (const auto& registration : state->registrations)
        if (registration.element == element && registration.notification == notification)
            return AX::notificationAlreadyRegistered;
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
    const auto found = std::find_if(state.registrations.begin(), state.registrations.end(), [&](const auto& registration) {
        return registration.element == element && registration.notification == notification;
    });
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
    return impl_->call<bool>([](Impl& impl) { return readAccessibilityEnabled() == true && impl.prepare(); }, false);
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
                       std::shared_ptr<void>(new Handle{nullptr, processID}, [](void* handle) { delete static_cast<Handle*>(handle); }));
}

AX::ErrorCode AtspiAccessibility::setGlobalMessagingTimeout(double seconds) {
    const auto milliseconds = millisecondsFromSeconds(seconds);
    if (!milliseconds) return AX::illegalArgument;
    const int applied = *milliseconds == 0 ? defaultTimeoutMilliseconds : *milliseconds;
    {
        std::lock_guard lock(impl_->timeoutMutex);
        impl_->globalTimeout.store(applied);
    }
    impl_->connection->post([impl = impl_, applied] {
        impl->currentTimeout = applied;
        if (impl->connection->ready()) atspi_set_timeout(applied, 0);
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
    return impl_->call<AX::Answer>(
        [element, name = std::string(name), parameter](Impl& impl) { return impl.parameterized(element, name, parameter); },
        AX::Answer{AX::cannotComplete, std::nullopt});
}

AX::SettableAnswer AtspiAccessibility::isAttributeSettable(const AX::Element& element, std::string_view name) {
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
