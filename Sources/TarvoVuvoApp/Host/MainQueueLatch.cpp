#include "TarvoVuvoApp/Host/MainQueueLatch.hpp"

#include <utility>

namespace TarvoVuvoApp {

void MainQueueLatch::open() {
    if (open_) return;
    open_ = true;
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& waiter : waiters) queue_.post(Platform::detail::resumer(std::move(waiter)));
}

} // namespace TarvoVuvoApp
