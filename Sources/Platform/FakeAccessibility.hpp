#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Accessibility.hpp"

namespace Platform {

class ManualClock;

// An in-memory accessibility service for tests: element trees built by hand, scripted failures,
// a time cost per request charged to a ManualClock, and scripted mutations between requests.
//
// Thread-safe. Scripted actions and notification callbacks run on the calling thread after the
// fake's lock is released, so they may call back into the fake. Observers it creates must be
// destroyed before it.
//
// Requests (each charged and counted): copyAttributeValues, copyAttributeValue,
// copyParameterizedAttributeValue, isAttributeSettable, setAttributeValue. A request that costs
// more than the time-out in force (the element's, else the process-wide one, when set) charges
// the time-out and answers `cannotComplete`.
class FakeAccessibility final : public Accessibility {
public:
    explicit FakeAccessibility(ManualClock* clock = nullptr);
    ~FakeAccessibility() override;

    // --- Building trees ---

    // The application element of `processID` (made on first use), as `applicationElement` gives it.
    AX::Element addApplication(std::int32_t processID);
    // A new element with "AXRole" (when not empty), not yet attached to any parent.
    AX::Element makeElement(const std::string& role);
    // A new element appended to the parent's "AXChildren", its "AXParent" set to the parent.
    AX::Element addChild(const AX::Element& parent, const std::string& role);
    // Replaces "AXChildren" and sets each child's "AXParent".
    void setChildren(const AX::Element& parent, const AX::ElementList& children);
    void setAttribute(const AX::Element& element, const std::string& name, AX::Value value);
    void removeAttribute(const AX::Element& element, const std::string& name);
    std::optional<AX::Value> attribute(const AX::Element& element, const std::string& name) const;

    // --- Scripted failures ---

    // The attribute fails with `code` in batched and single reads; `success` clears the script.
    void setAttributeError(const AX::Element& element, const std::string& name, AX::ErrorCode code);
    // Every batched request on the element fails as a whole with `code`; `success` clears it.
    void setBatchError(const AX::Element& element, AX::ErrorCode code);
    // A batched answer that lists only the first `count` values.
    void truncateBatchAnswers(const AX::Element& element, std::size_t count);
    void setSettable(const AX::Element& element, const std::string& name, bool settable,
                     AX::ErrorCode error = AX::success);
    void setWriteError(const AX::Element& element, const std::string& name, AX::ErrorCode code);
    // "AXStringForRange" serves slices of this text (UTF-16 ranges).
    void setRangeText(const AX::Element& element, const std::u16string& text);
    // Overrides the answer to a parameterized attribute on this element.
    void setParameterizedAnswer(const AX::Element& element, const std::string& name, AX::Answer answer);
    void setMessagingTimeoutError(const AX::Element& element, AX::ErrorCode code);

    void setTrusted(bool trusted);

    // --- Time and mutations ---

    void setRequestCost(double seconds);
    void setRequestCost(const AX::Element& element, double seconds);
    // Runs `action` once, right after the request numbered `request` (counted from 1 since the
    // fake was made) has been answered.
    void afterRequest(std::size_t request, std::function<void()> action);
    // Runs `action` before every request; it may change the fake.
    void setRequestHook(std::function<void(const AX::Element&, std::string_view name)> hook);
    std::size_t requestCount() const;

    // --- Observers ---

    void setObserverCreationError(AX::ErrorCode code);
    void setNotificationError(const AX::Element& element, const std::string& name, AX::ErrorCode code);
    // Calls, on this thread, every delivering observer that registered (element, notification).
    void postNotification(const AX::Element& element, const std::string& notification);
    // Registrations of the live observers, in the order added.
    std::vector<std::pair<AX::Element, std::string>> registrations() const;
    std::size_t liveObserverCount() const;
    std::size_t deliveringObserverCount() const;
    std::size_t observersCreated() const;
    std::size_t notificationRemovals() const;

    // --- Inspection ---

    std::optional<double> globalMessagingTimeout() const;
    std::optional<double> messagingTimeout(const AX::Element& element) const;
    // Every per-element time-out set, in order (element, seconds).
    std::vector<std::pair<AX::Element, double>> messagingTimeoutLog() const;
    // Every successful write, in order.
    std::vector<std::tuple<AX::Element, std::string, AX::Value>> writes() const;
    std::size_t trustRequests() const;
    // Every single-attribute request (not batched) for `name`, in order, with its parameter if any.
    std::vector<std::pair<AX::Element, std::optional<AX::Value>>> requestsFor(const std::string& name) const;

    // --- Accessibility ---

    bool isProcessTrusted() const override;
    void requestTrust() override;
    AX::Element applicationElement(std::int32_t processID) override;
    AX::ErrorCode setGlobalMessagingTimeout(double seconds) override;
    AX::ErrorCode setMessagingTimeout(const AX::Element& element, double seconds) override;
    AX::BatchAnswer copyAttributeValues(const AX::Element& element,
                                        std::span<const std::string_view> names) override;
    AX::Answer copyAttributeValue(const AX::Element& element, std::string_view name) override;
    AX::Answer copyParameterizedAttributeValue(const AX::Element& element, std::string_view name,
                                               const AX::Value& parameter) override;
    AX::SettableAnswer isAttributeSettable(const AX::Element& element, std::string_view name) override;
    AX::ErrorCode setAttributeValue(const AX::Element& element, std::string_view name,
                                    const AX::Value& value) override;
    AX::ObserverCreation createObserver(std::int32_t processID, AX::NotificationCallback callback) override;

private:
    struct Node;
    class FakeObserver;
    friend class FakeObserver;

    Node& node(const AX::Element& element);
    const Node* findNode(const AX::Element& element) const;
    AX::Element newElement();
    // Counts and charges one request; returns false (and charges the time-out) when it timed out.
    bool beginRequest(const AX::Element& element, std::string_view name, const std::optional<AX::Value>& parameter,
                      std::unique_lock<std::mutex>& lock);
    void endRequest(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    ManualClock* clock_;
    std::unordered_map<AX::Element, Node, AX::ElementHash> nodes_;
    std::map<std::int32_t, AX::Element> applications_;
    std::uint64_t nextID_ = 1;
    bool trusted_ = true;
    std::size_t trustRequests_ = 0;
    double requestCost_ = 0;
    std::size_t requests_ = 0;
    std::multimap<std::size_t, std::function<void()>> scheduled_;
    std::function<void(const AX::Element&, std::string_view)> hook_;
    std::optional<double> globalTimeout_;
    std::vector<std::pair<AX::Element, double>> timeoutLog_;
    std::vector<std::tuple<AX::Element, std::string, AX::Value>> writes_;
    std::vector<std::tuple<std::string, AX::Element, std::optional<AX::Value>>> requestLog_;
    AX::ErrorCode observerCreationError_ = AX::success;
    std::vector<FakeObserver*> observers_;
    std::size_t observersCreated_ = 0;
    std::size_t notificationRemovals_ = 0;
};

} // namespace Platform
