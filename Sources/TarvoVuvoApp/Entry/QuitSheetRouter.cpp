#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"

#include <algorithm>
#include <utility>

namespace TarvoVuvoApp {

QuitSheetRouter& QuitSheetRouter::shared() {
    static QuitSheetRouter router;
    return router;
}

Platform::UUID QuitSheetRouter::registerSheet(SheetKind kind, std::function<void()> close) {
    const auto id = Platform::UUID::random();
    registrations_.insert_or_assign(id, Registration{kind, std::move(close)});
    order_.push_back(id);
    return id;
}

void QuitSheetRouter::update(const Platform::UUID& id, SheetKind kind, std::function<void()> close) {
    const auto found = registrations_.find(id);
    if (found == registrations_.end()) return;
    found->second = Registration{kind, std::move(close)};
}

void QuitSheetRouter::unregister(const Platform::UUID& id) {
    registrations_.erase(id);
    std::erase(order_, id);
    if (pendingReadOnlySheet_ != id) return;
    pendingReadOnlySheet_.reset();
    auto continuation = std::exchange(continueTermination_, nullptr);
    if (continuation) continuation();
}

QuitSheetRouter::TerminationRoute QuitSheetRouter::routeTermination(std::function<void()> continueAfterClose) {
    if (pendingReadOnlySheet_) return TerminationRoute::closingSheet;
    if (order_.empty()) return TerminationRoute::terminateNow;
    const auto last = order_.back();
    const auto found = registrations_.find(last);
    if (found == registrations_.end()) return TerminationRoute::terminateNow;
    if (found->second.kind == SheetKind::editing) return TerminationRoute::editingSheetOpen;
    pendingReadOnlySheet_ = last;
    continueTermination_ = std::move(continueAfterClose);
    // A copy: closing may unregister the sheet (and run the continuation) before it returns.
    const auto close = found->second.close;
    if (close) close();
    return TerminationRoute::closingSheet;
}

} // namespace TarvoVuvoApp
