#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ObserverResilience/PrivateAtomicFileError.hpp"

namespace ObserverResilience {

// A handle on one owner-only folder, reached from "/" without following any symbolic link and
// kept open as a directory descriptor; every operation is relative to that descriptor.
//
// Any thread may call any operation. read, write, list, remove and acquireLease run one at a time
// under the handle's mutex; withExclusiveFileLock, validateLocation and the static operations do
// not take it. Between processes the folder is shared only through flock locks. Shared by its
// holders (std::shared_ptr), never copied.
class PrivateAtomicDirectory {
public:
    // Throws PrivateAtomicFileError (or the platform's error when the /tmp or /var link cannot be read).
    PrivateAtomicDirectory(const std::filesystem::path& url, bool create, bool repairPermissions);
    ~PrivateAtomicDirectory();
    PrivateAtomicDirectory(const PrivateAtomicDirectory&) = delete;
    PrivateAtomicDirectory& operator=(const PrivateAtomicDirectory&) = delete;

    // Absolute, with "." and ".." resolved.
    const std::filesystem::path& url() const noexcept { return url_; }

    // Checks that the held descriptor is still the folder that `url` names.
    void validateLocation() const;

    // The file's bytes, or absent when no entry of that name exists.
    std::optional<std::string> read(std::string_view name, std::int64_t maximumBytes, bool requirePrivateMode);
    // Atomic, durable replacement of `name` with `bytes`.
    void write(std::string_view bytes, std::string_view name);
    // Names ending in `suffix` (dot names never), sorted.
    std::vector<std::string> list(std::string_view suffix, std::size_t maximumCount, std::size_t maximumEntries);
    // Durable removal; an absent file is no error.
    void remove(std::string_view name);
    // Takes the lease on `name` for the life of the handle and records `identity` in it.
    void acquireLease(std::string_view name, std::string_view identity);

    // Whether some open file description holds the lease on `directory/name`.
    static bool leaseIsHeld(const std::filesystem::path& directory, std::string_view name);

    // Runs `body` under an exclusive, blocking flock on `name`, shared with other processes.
    // The body's error is passed on unchanged; the lock is released in every case.
    template <class Body>
    auto withExclusiveFileLock(std::string_view name, Body&& body) -> decltype(body()) {
        FileLock lock(lockExclusively(name));
        return body();
    }

    // The checks and read loop of `read` on a descriptor the caller opened and keeps.
    static std::string readSnapshot(int descriptor, std::int64_t maximumBytes, bool requirePrivateMode);

private:
    class FileLock {
    public:
        explicit FileLock(int descriptor) : descriptor_(descriptor) {}
        ~FileLock();
        FileLock(const FileLock&) = delete;
        FileLock& operator=(const FileLock&) = delete;

    private:
        int descriptor_;
    };

    int lockExclusively(std::string_view name);
    void verifyLocation(int descriptor) const;

    std::filesystem::path url_;
    int directoryFD_ = -1;
    int lockFD_ = -1;
    std::mutex mutex_;
};

} // namespace ObserverResilience
