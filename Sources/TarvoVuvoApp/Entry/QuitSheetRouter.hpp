#pragma once

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Platform/UUID.hpp"

namespace TarvoVuvoApp {

// Keeps the open sheets (modal panels over a window) in the order they appeared, so that a quit
// neither leaves a sheet hanging over a closing window nor throws away an edit: a quit closes the
// most recent sheet when it is read-only and goes on once it has gone, and is held while the most
// recent sheet holds an edit.
//
// Main thread only. The view that presents a sheet registers it when it appears and must
// unregister it on every path by which it goes away: a sheet closed by a quit and never
// unregistered keeps every later quit waiting.
class QuitSheetRouter {
public:
    enum class SheetKind { readOnly, editing };

    enum class TerminationRoute {
        terminateNow,     // no sheet holds the quit
        closingSheet,     // a read-only sheet is closing (now or already); the continuation will run
        editingSheetOpen, // the most recent sheet holds an edit: do not terminate
    };

    // The process's router, created empty on first use.
    static QuitSheetRouter& shared();

    QuitSheetRouter() = default;
    QuitSheetRouter(const QuitSheetRouter&) = delete;
    QuitSheetRouter& operator=(const QuitSheetRouter&) = delete;

    Platform::UUID registerSheet(SheetKind kind, std::function<void()> close);
    // Changes kind and close of a registered sheet, keeping its place; unknown ids are ignored.
    void update(const Platform::UUID& id, SheetKind kind, std::function<void()> close);
    // Forgets the sheet; when a quit waits for exactly this sheet, runs that quit's continuation.
    void unregister(const Platform::UUID& id);

    // Decides a quit. `continueAfterClose` runs (inside unregister) once a sheet closed for this
    // quit has gone; it is dropped unless the answer is closingSheet with a sheet closed now.
    TerminationRoute routeTermination(std::function<void()> continueAfterClose);

    std::size_t openSheetCount() const noexcept { return order_.size(); }

private:
    struct Registration {
        SheetKind kind;
        std::function<void()> close;
    };

    std::unordered_map<Platform::UUID, Registration> registrations_;
    std::vector<Platform::UUID> order_;
    std::optional<Platform::UUID> pendingReadOnlySheet_;
    std::function<void()> continueTermination_;
};

} // namespace TarvoVuvoApp
