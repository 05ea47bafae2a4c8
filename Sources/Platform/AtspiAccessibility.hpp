#pragma once

#include <memory>

#include "Platform/Accessibility.hpp"

namespace Platform {

// The desktop's accessibility service over AT-SPI 2, in the AX vocabulary.
//
// Every libatspi call runs on the one loop thread of `AtspiConnection`; the public operations,
// callable from any thread, hand their work to it and wait for the answer (bounded: a loop that
// does not answer in time gives `cannotComplete`), unless the answer is kept (below): that one is
// given on the caller's thread, without a hop. Observer callbacks arrive on the loop thread.
//
// Elements are named by bus name and object path, except application elements, which are named
// by process id so that `applicationElement(pid)` and a window's "AXParent" are one element.
// A password input always reads as role "AXSecureTextField", and the backend answers no value,
// title, description, length or text range for such an element, whoever asks.
//
// Over D-Bus a request crosses two processes: time-outs shorter than 0.75 s are raised to it. What
// an element answered (role, states, name, texts, children, document address, geometry) is kept
// until an AT-SPI event from its application makes it stale (once the loop thread has handled the
// event, no reader gets the old answer), or it ages out; kept answers are given only while the
// application answered a ping within the last 0.1 s. Application elements always ask the loop
// thread.
//
// Trust means the accessibility bus is reachable and accessibility is switched on
// (org.a11y.Status IsEnabled); `requestTrust()` switches it on.
class AtspiAccessibility final : public Accessibility {
public:
    AtspiAccessibility();
    ~AtspiAccessibility() override;

    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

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

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace Platform
