#pragma once

#include <functional>
#include <utility>

class QDialog;

namespace VazozerRuntime::UI {

// How the application's quit treats an open sheet: a read-only one is closed and the quit goes on;
// one that holds an edit holds the quit.
enum class SheetKind { readOnly, editing };

// Keeps one open sheet registered with whatever routes the application's quit; resetting or
// destroying it unregisters the sheet. Move-only; an empty one does nothing. Main thread only.
class [[nodiscard]] SheetRegistration {
public:
    SheetRegistration() noexcept = default;
    explicit SheetRegistration(std::function<void()> unregister) noexcept : unregister_(std::move(unregister)) {}
    SheetRegistration(SheetRegistration&& other) noexcept : unregister_(std::exchange(other.unregister_, nullptr)) {}
    SheetRegistration& operator=(SheetRegistration&& other) noexcept {
        if (this != &other) {
            reset();
            unregister_ = std::exchange(other.unregister_, nullptr);
        }
        return *this;
    }
    SheetRegistration(const SheetRegistration&) = delete;
    SheetRegistration& operator=(const SheetRegistration&) = delete;
    ~SheetRegistration() { reset(); }

    // Unregistering may run a waiting quit's continuation.
    void reset() noexcept {
        if (auto unregister = std::exchange(unregister_, nullptr)) unregister();
    }
    explicit operator bool() const noexcept { return static_cast<bool>(unregister_); }

private:
    std::function<void()> unregister_;
};

// Registers a sheet that has just come on screen. `close` dismisses it the way its cancel does (a
// quit may call it for a read-only sheet). The presenter keeps the registration until the sheet
// has gone, on every path by which it goes.
using SheetRegistrar = std::function<SheetRegistration(QDialog& sheet, SheetKind kind, std::function<void()> close)>;

} // namespace VazozerRuntime::UI
