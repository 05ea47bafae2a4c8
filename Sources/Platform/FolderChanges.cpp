#include "Platform/FolderChanges.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <sys/inotify.h>
#include <unistd.h>

namespace Platform {

namespace {
constexpr std::uint32_t watchedEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
} // namespace

FolderChanges::FolderChanges(int folderDescriptor) {
    notifications_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notifications_ < 0) return;
    // Through the descriptor's own entry: the folder that is open, whatever its path names now.
    const std::string path = "/proc/self/fd/" + std::to_string(folderDescriptor);
    watching_ = ::inotify_add_watch(notifications_, path.c_str(), watchedEvents) >= 0;
}

FolderChanges::~FolderChanges() {
    if (notifications_ >= 0) ::close(notifications_);
}

std::optional<std::unordered_set<std::string>> FolderChanges::take() {
    if (!watching_) return std::nullopt;
    std::unordered_set<std::string> names;
    bool complete = true;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const auto length = ::read(notifications_, buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;
            watching_ = false;
            return std::nullopt;
        }
        if (length == 0) break;
        for (std::size_t offset = 0; offset + sizeof(inotify_event) <= std::size_t(length);) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            const char* name = buffer + offset + sizeof(inotify_event);
            offset += sizeof(inotify_event) + event.len;
            if (event.mask & IN_Q_OVERFLOW) complete = false;
            // The watch is gone with the folder: nothing can be vouched for from here on.
            if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) watching_ = false;
            if (event.len > 0) names.emplace(name, ::strnlen(name, event.len));
        }
    }
    if (!watching_ || !complete) return std::nullopt;
    return names;
}

} // namespace Platform
