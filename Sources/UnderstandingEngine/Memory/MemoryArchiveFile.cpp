#include "UnderstandingEngine/Memory/MemoryArchiveFile.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/UUID.hpp"

namespace UnderstandingEngine {

namespace {

constexpr const char* archiveName = "memory.json";
constexpr const char* lockName = ".memory.lock";
constexpr std::string_view stagingPrefix = ".memory-pending-";

constexpr int folderFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
constexpr int readFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
constexpr int lockFlags = O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CREAT | O_CLOEXEC;
constexpr int stagingFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t readChunk = 65536;

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// Closes the descriptor on every path out of a step unless released.
struct ScopedFD {
    int fd = -1;
    ~ScopedFD() { closeQuietly(fd); }
    int release() { return std::exchange(fd, -1); }
};

void validateRegularFile(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
        status.st_nlink != 1) {
        throw MemoryArchiveFileError::unsafeLocation();
    }
}

void validateLocation(const std::filesystem::path& directory, int directoryFD, int lockFD) {
    struct stat opened {};
    struct stat atPath {};
    if (::fstat(directoryFD, &opened) != 0 || ::lstat(directory.c_str(), &atPath) != 0 || !S_ISDIR(atPath.st_mode) ||
        atPath.st_dev != opened.st_dev || atPath.st_ino != opened.st_ino) {
        throw MemoryArchiveFileError::unsafeLocation();
    }
    struct stat lockOpened {};
    struct stat lockAtPath {};
    if (::fstat(lockFD, &lockOpened) != 0 || ::fstatat(directoryFD, lockName, &lockAtPath, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(lockAtPath.st_mode) || lockAtPath.st_nlink != 1 || lockAtPath.st_dev != lockOpened.st_dev ||
        lockAtPath.st_ino != lockOpened.st_ino) {
        throw MemoryArchiveFileError::unsafeLocation();
    }
}

void validateArchiveIfPresent(int directoryFD) {
    ScopedFD archive{::openat(directoryFD, archiveName, readFlags)};
    if (archive.fd < 0) {
        if (errno == ENOENT) return;
        throw MemoryArchiveFileError::unsafeLocation();
    }
    validateRegularFile(archive.fd);
    if (::fchmod(archive.fd, 0600) != 0) throw MemoryArchiveFileError::io("archive permissions", errno);
}

void discardAbandonedStaging(const std::filesystem::path& directory, int directoryFD) {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) throw Platform::SystemError("directory listing", errno);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
    const int listingError = errno;
    ::closedir(listing);
    if (listingError != 0) throw Platform::SystemError("directory listing", listingError);

    bool removed = false;
    for (const auto& name : names) {
        if (!std::string_view(name).starts_with(stagingPrefix)) continue;
        if (!Platform::UUID::parse(std::string_view(name).substr(stagingPrefix.size()))) continue;
        ScopedFD staging{::openat(directoryFD, name.c_str(), readFlags)};
        if (staging.fd < 0) throw MemoryArchiveFileError::unsafeLocation();
        validateRegularFile(staging.fd);
        if (::unlinkat(directoryFD, name.c_str(), 0) != 0) {
            throw MemoryArchiveFileError::io("removal of the abandoned staging file", errno);
        }
        removed = true;
    }
    if (removed && ::fsync(directoryFD) != 0) throw MemoryArchiveFileError::io("sync after staging removal", errno);
}

std::filesystem::path standardized(const std::filesystem::path& directory) {
    auto path = std::filesystem::absolute(directory).lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path;
}

} // namespace

MemoryArchiveFileError::MemoryArchiveFileError(Case kind, std::string operation, int code, std::string message)
    : Platform::Error(std::move(message)), kind_(kind), operation_(std::move(operation)), code_(code) {}

MemoryArchiveFileError MemoryArchiveFileError::io(std::string operation, int code) {
    auto message = "The memory archive failed during " + operation + " (errno " + std::to_string(code) + ").";
    return MemoryArchiveFileError(Case::io, std::move(operation), code, std::move(message));
}

MemoryArchiveFileError MemoryArchiveFileError::durabilityUncertain(int code) {
    return MemoryArchiveFileError(Case::durabilityUncertain, {}, code,
                                  "The memory archive was replaced, but its sync failed (errno " +
                                      std::to_string(code) + "). The memory must be reloaded.");
}

MemoryArchiveFileError MemoryArchiveFileError::unsafeLocation() {
    return MemoryArchiveFileError(Case::unsafeLocation, {}, 0,
                                  "The memory folder or one of its files was replaced or is not a safe local file.");
}

MemoryArchiveFileError MemoryArchiveFileError::alreadyOpen() {
    return MemoryArchiveFileError(Case::alreadyOpen, {}, 0, "This memory is already open by another writer.");
}

std::string MemoryArchiveFileError::typeName() const { return "MemoryArchiveFileError"; }

bool MemoryArchiveFileError::operator==(const MemoryArchiveFileError& other) const {
    return kind_ == other.kind_ && operation_ == other.operation_ && code_ == other.code_;
}

MemoryArchiveFile::MemoryArchiveFile(const std::filesystem::path& directory) {
    if (directory.empty()) throw MemoryArchiveFileError::unsafeLocation();
    const auto path = standardized(directory);

    bool created = false;
    if (::mkdir(path.c_str(), 0700) == 0) {
        created = true;
    } else if (errno != EEXIST) {
        throw MemoryArchiveFileError::io("directory creation", errno);
    }

    ScopedFD folder{::open(path.c_str(), folderFlags)};
    if (folder.fd < 0) throw MemoryArchiveFileError::unsafeLocation();
    struct stat status {};
    if (::fstat(folder.fd, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) {
        throw MemoryArchiveFileError::unsafeLocation();
    }
    if (::fchmod(folder.fd, 0700) != 0) throw MemoryArchiveFileError::io("directory permissions", errno);

    ScopedFD lock{::openat(folder.fd, lockName, lockFlags, 0600)};
    if (lock.fd < 0) throw MemoryArchiveFileError::unsafeLocation();
    validateRegularFile(lock.fd);
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) throw MemoryArchiveFileError::alreadyOpen();
        throw MemoryArchiveFileError::io("locking", errno);
    }
    if (::fchmod(lock.fd, 0600) != 0) throw MemoryArchiveFileError::io("lock permissions", errno);

    validateLocation(path, folder.fd, lock.fd);
    validateArchiveIfPresent(folder.fd);
    discardAbandonedStaging(path, folder.fd);
    if (::fsync(folder.fd) != 0) throw MemoryArchiveFileError::io("directory sync", errno);
    if (created) {
        ScopedFD parent{::open(path.parent_path().c_str(), folderFlags)};
        if (parent.fd < 0) throw MemoryArchiveFileError::unsafeLocation();
        if (::fsync(parent.fd) != 0) throw MemoryArchiveFileError::io("parent directory sync", errno);
    }

    directory_ = path;
    lockFD_ = lock.release();
    directoryFD_ = folder.release();
}

MemoryArchiveFile::~MemoryArchiveFile() {
    if (lockFD_ >= 0) {
        ::flock(lockFD_, LOCK_UN);
        ::close(lockFD_);
    }
    closeQuietly(directoryFD_);
}

std::optional<std::string> MemoryArchiveFile::read() {
    std::lock_guard guard(mutex_);
    validateLocation(directory_, directoryFD_, lockFD_);
    ScopedFD archive{::openat(directoryFD_, archiveName, readFlags)};
    if (archive.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw MemoryArchiveFileError::io("archive open", errno);
    }
    validateRegularFile(archive.fd);
    if (::fchmod(archive.fd, 0600) != 0) throw MemoryArchiveFileError::io("archive permissions", errno);
    std::string bytes;
    std::string chunk(readChunk, '\0');
    while (true) {
        const auto count = ::read(archive.fd, chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            throw MemoryArchiveFileError::io("read", errno);
        }
        if (count == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(count));
    }
    return bytes;
}

void MemoryArchiveFile::write(const std::string& bytes) {
    std::lock_guard guard(mutex_);
    validateLocation(directory_, directoryFD_, lockFD_);
    validateArchiveIfPresent(directoryFD_);

    const std::string stagingName = std::string(stagingPrefix) + Platform::UUID::random().uuidString();
    ScopedFD staging{::openat(directoryFD_, stagingName.c_str(), stagingFlags, 0600)};
    if (staging.fd < 0) throw MemoryArchiveFileError::io("staging creation", errno);

    // Until the rename, a failure removes the staging file so "memory.json" keeps its old bytes.
    try {
        if (::fchmod(staging.fd, 0600) != 0) throw MemoryArchiveFileError::io("staging permissions", errno);
        std::size_t written = 0;
        while (written < bytes.size()) {
            const auto count = ::write(staging.fd, bytes.data() + written, bytes.size() - written);
            if (count < 0) {
                if (errno == EINTR) continue;
                throw MemoryArchiveFileError::io("write", errno);
            }
            if (count == 0) throw MemoryArchiveFileError::io("write", EIO);
            written += static_cast<std::size_t>(count);
        }
        if (::fsync(staging.fd) != 0) throw MemoryArchiveFileError::io("staging sync", errno);
        validateLocation(directory_, directoryFD_, lockFD_);
        validateArchiveIfPresent(directoryFD_);
        if (::renameat(directoryFD_, stagingName.c_str(), directoryFD_, archiveName) != 0) {
            throw MemoryArchiveFileError::io("atomic replacement", errno);
        }
    } catch (...) {
        closeQuietly(staging.release());
        ::unlinkat(directoryFD_, stagingName.c_str(), 0);
        throw;
    }
    if (::fsync(directoryFD_) != 0) throw MemoryArchiveFileError::durabilityUncertain(errno);
}

} // namespace UnderstandingEngine
