#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The accessibility interface of the desktop: element trees of other applications, their
// attributes by AX name ("AXRole", "AXValue", "AXSecureTextField", ...), observers of their
// notifications, messaging time-outs and the process's trust.
//
// Every element, attribute, role and notification is named in the AX vocabulary whatever the
// backend speaks underneath; a backend maps its own roles and interfaces onto these names (a password
// field must always come out as role "AXSecureTextField"). Failures are reported as AX error codes
// (`AX::ErrorCode`), never thrown.
namespace Platform::AX {

// An AX error code. Backends use the named codes below; other values pass through unchanged.
using ErrorCode = std::int32_t;

inline constexpr ErrorCode success = 0;
inline constexpr ErrorCode failure = -25200;                           // generic failure
inline constexpr ErrorCode illegalArgument = -25201;
inline constexpr ErrorCode invalidUIElement = -25202;                  // the element is gone
inline constexpr ErrorCode cannotComplete = -25204;                    // no answer (time-out, peer busy or dead)
inline constexpr ErrorCode attributeUnsupported = -25205;              // counts as "no value"
inline constexpr ErrorCode notificationUnsupported = -25207;
inline constexpr ErrorCode notImplemented = -25208;
inline constexpr ErrorCode notificationAlreadyRegistered = -25209;
inline constexpr ErrorCode notificationNotRegistered = -25210;
inline constexpr ErrorCode apiDisabled = -25211;                       // accessibility not enabled/trusted
inline constexpr ErrorCode noValue = -25212;                           // counts as "no value"
inline constexpr ErrorCode parameterizedAttributeUnsupported = -25213; // counts as "no value"

// One element of another process's tree: a copyable, hashable handle.
//
// Two handles are equal exactly when their `identity` texts are equal, so two references to one
// element are one element. The backend chooses the identity (it must be stable for the element's
// lifetime, e.g. bus name + object path) and may attach its own live object as `handle`, which
// only the backend reads. `hash()` is a stable 64-bit hash of the identity: the same element gives
// the same number across reads and processes.
class Element {
public:
    Element() = default;
    explicit Element(std::string identity, std::shared_ptr<void> handle = {});

    bool isNull() const noexcept { return identity_.empty(); }
    const std::string& identity() const noexcept { return identity_; }
    const std::shared_ptr<void>& handle() const noexcept { return handle_; }
    std::uint64_t hash() const noexcept { return hash_; }

    bool operator==(const Element& other) const noexcept {
        return hash_ == other.hash_ && identity_ == other.identity_;
    }

private:
    std::string identity_;
    std::shared_ptr<void> handle_;
    std::uint64_t hash_ = 0;
};

struct ElementHash {
    std::size_t operator()(const Element& element) const noexcept { return static_cast<std::size_t>(element.hash()); }
};

// Screen geometry in points.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;

    // Width and height of the standardized rectangle (never negative).
    double standardizedWidth() const noexcept;
    double standardizedHeight() const noexcept;
    // True when the two standardized rectangles share an area; rectangles that only touch, empty
    // rectangles and rectangles with a NaN coordinate never intersect.
    bool intersects(const Rect& other) const noexcept;
};

// A character range in UTF-16 code units.
struct Range {
    std::int64_t location = 0;
    std::int64_t length = 0;
    bool operator==(const Range&) const = default;
};

// An absolute URL, kept apart from plain text because callers read them differently.
struct URLText {
    std::string absoluteString;
    bool operator==(const URLText&) const = default;
};

// The code of one attribute that failed inside a batched answer.
struct ErrorValue {
    ErrorCode code = failure;
    bool operator==(const ErrorValue&) const = default;
};

// The explicit "null" a backend may put in a batched answer for an attribute without value.
struct Null {
    bool operator==(const Null&) const = default;
};

using ElementList = std::vector<Element>;

// One attribute value. Booleans and numbers are distinct alternatives; readers that want "a number"
// accept all three.
using Value = std::variant<Null, std::string, URLText, bool, std::int64_t, double, Point, Size, Rect, Range,
                           Element, ElementList, ErrorValue>;

struct Answer {
    ErrorCode error = success;
    std::optional<Value> value;
};

// The answer to a batched read: on success one value per name asked, in order, where an attribute
// that failed holds an `ErrorValue` and one without value holds `Null` or the `noValue` error.
// A request that failed as a whole has a non-zero `error` and no values.
struct BatchAnswer {
    ErrorCode error = success;
    std::optional<std::vector<Value>> values;
};

struct SettableAnswer {
    ErrorCode error = success;
    bool settable = false;
};

// Receives the notifications an observer registered. Backends call it on a thread of their own
// (never while holding a lock the callee might need); receivers hop to their own queue.
using NotificationCallback = std::function<void(const Element& element, const std::string& notification)>;

// An observer of one application's notifications. It delivers nothing until `startDelivery()` and
// nothing after `stopDelivery()` returns or the observer is destroyed.
class Observer {
public:
    virtual ~Observer();
    virtual ErrorCode addNotification(const Element& element, std::string_view notification) = 0;
    virtual ErrorCode removeNotification(const Element& element, std::string_view notification) = 0;
    virtual void startDelivery() = 0;
    virtual void stopDelivery() = 0;
};

struct ObserverCreation {
    ErrorCode error = success;
    std::unique_ptr<Observer> observer;
};

} // namespace Platform::AX

namespace Platform {

// The desktop's accessibility service, as seen from this process.
//
// Callable from any thread. Every call that reaches another process is a blocking request bounded
// by the messaging time-out (the element's own when one was set, else the process-wide one).
class Accessibility {
public:
    virtual ~Accessibility();

    // Whether this process may read other applications' trees.
    virtual bool isProcessTrusted() const = 0;
    // Asks the desktop to grant trust, prompting the user where the desktop has a prompt. The
    // outcome is read afterwards through `isProcessTrusted()`.
    virtual void requestTrust() = 0;

    // The root element of the application with this process id (no request is made).
    virtual AX::Element applicationElement(std::int32_t processID) = 0;

    // Time-out in seconds of every request this process makes; 0 restores the backend's default.
    virtual AX::ErrorCode setGlobalMessagingTimeout(double seconds) = 0;
    // Time-out in seconds of requests made through this element; 0 restores the process-wide one.
    virtual AX::ErrorCode setMessagingTimeout(const AX::Element& element, double seconds) = 0;

    // One request for several attributes; a failing attribute does not stop the others.
    virtual AX::BatchAnswer copyAttributeValues(const AX::Element& element,
                                                std::span<const std::string_view> names) = 0;
    virtual AX::Answer copyAttributeValue(const AX::Element& element, std::string_view name) = 0;
    // "AXStringForRange" (a text) and "AXBoundsForRange" (a Rect), both with a Range parameter.
    virtual AX::Answer copyParameterizedAttributeValue(const AX::Element& element, std::string_view name,
                                                       const AX::Value& parameter) = 0;
    virtual AX::SettableAnswer isAttributeSettable(const AX::Element& element, std::string_view name) = 0;
    virtual AX::ErrorCode setAttributeValue(const AX::Element& element, std::string_view name,
                                            const AX::Value& value) = 0;

    // An observer of the notifications of the application with this process id.
    virtual AX::ObserverCreation createObserver(std::int32_t processID, AX::NotificationCallback callback) = 0;
};

} // namespace Platform
