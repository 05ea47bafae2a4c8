#include "ObserverResilience/PrivateAtomicDirectory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "Platform/FileIO.hpp"
#include "Platform/UUID.hpp"

namespace ObserverResilience {

namespace fs = std::filesystem;

namespace {

namespace FileIO = Platform::FileIO;
using FileIO::Descriptor;

constexpr int anchoredDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// errno is read first: building the error allocates, and allocation may touch errno.
[[noreturn]] void throwIO(const char* operation) {
    const int code = errno;
    throw PrivateAtomicFileError::io(operation, code);
}

void writeAll(int descriptor, std::string_view bytes) {
    if (const int code = FileIO::writeAll(descriptor, bytes); code != 0) throw PrivateAtomicFileError::io("write", code);
}

[[noreturn]] void throwDurabilityUncertain() {
    const int code = errno;
    throw PrivateAtomicFileError::durabilityUncertain(code);
}

// Absolute, lexically normalised, without a trailing separator; absent when it cannot be made so.
std::optional<fs::path> standardised(const fs::path& url) {
    if (url.empty()) return std::nullopt;
    std::error_code error;
    fs::path absolute = fs::absolute(url, error);
    if (error) return std::nullopt;
    fs::path normal = absolute.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// A name that the system call takes as one entry of the folder: a NUL would silently cut it short.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Opens `url` component by component from "/", never following a symbolic link, so that a link
// planted anywhere on the way cannot redirect the folder. With `create`, only the last component
// may be made.
int openAnchoredDirectory(const fs::path& url, bool create) {
    if (url.empty() || !url.is_absolute()) throw PrivateAtomicFileError::unsafeLocation();
    std::vector<std::string> components;
    for (const auto& element : url.relative_path()) {
        if (!element.empty()) components.push_back(element.native());
    }

    Descriptor current(::open("/", anchoredDirectoryFlags));
    if (!current) throw PrivateAtomicFileError::unsafeLocation();
    for (std::size_t index = 0; index < components.size(); ++index) {
        const std::string& component = components[index];
        if (!isPlainName(component)) throw PrivateAtomicFileError::unsafeLocation();
        if (create && index + 1 == components.size()) {
            if (::mkdirat(current.get(), component.c_str(), 0700) != 0 && errno != EEXIST) throwIO("folder creation");
        }
        Descriptor next(::openat(current.get(), component.c_str(), anchoredDirectoryFlags));
        if (!next) throw PrivateAtomicFileError::unsafeLocation();
        current = std::move(next);
    }
    return current.release();
}

// The lease and lock files: created if missing, and refused unless they are plain files of ours
// that no other name shares (a hard link could let another folder's holder take part).
Descriptor openLockFile(int directory, std::string_view name) {
    const std::string fileName(name);
    Descriptor file(::openat(directory, fileName.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CREAT | O_CLOEXEC, 0600));
    if (!file) throw PrivateAtomicFileError::unsafeLocation();
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() || info.st_nlink != 1) {
        throw PrivateAtomicFileError::unsafeLocation();
    }
    return file;
}

} // namespace

PrivateAtomicDirectory::PrivateAtomicDirectory(const fs::path& url, bool create, bool repairPermissions) {
    auto standardURL = standardised(url);
    if (!standardURL) throw PrivateAtomicFileError::unsafeLocation();
    url_ = std::move(*standardURL);

    Descriptor directory(openAnchoredDirectory(url_, create));
    verifyLocation(directory.get());

    struct stat info {};
    if (::fstat(directory.get(), &info) != 0 || info.st_uid != ::getuid() || !S_ISDIR(info.st_mode)) {
        throw PrivateAtomicFileError::unsafeLocation();
    }
    if (repairPermissions) {
        if (::fchmod(directory.get(), 0700) != 0) throwIO("folder permissions");
    } else if ((info.st_mode & 0077) != 0) {
        throw PrivateAtomicFileError::unsafeLocation();
    }
    directoryFD_ = directory.release();
}

PrivateAtomicDirectory::~PrivateAtomicDirectory() {
    if (lockFD_ >= 0) {
        ::flock(lockFD_, LOCK_UN);
        ::close(lockFD_);
    }
    if (directoryFD_ >= 0) ::close(directoryFD_);
}

void PrivateAtomicDirectory::validateLocation() const { verifyLocation(directoryFD_); }

void PrivateAtomicDirectory::verifyLocation(int descriptor) const {
    const Descriptor fresh(openAnchoredDirectory(url_, false));
    struct stat held {};
    struct stat named {};
    if (::fstat(descriptor, &held) != 0 || ::fstat(fresh.get(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
        throw PrivateAtomicFileError::unsafeLocation();
    }
}

std::optional<std::string> PrivateAtomicDirectory::read(std::string_view name, std::int64_t maximumBytes,
                                                         bool requirePrivateMode) {
    const std::lock_guard lock(mutex_);
    const std::string fileName(name);
    // O_NONBLOCK: opening a FIFO planted under the name must not hang; the snapshot refuses it.
    const Descriptor file(::openat(directoryFD_, fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT) return std::nullopt;
        throwIO("open");
    }
    return readSnapshot(file.get(), maximumBytes, requirePrivateMode);
}

std::string PrivateAtomicDirectory::readSnapshot(int descriptor, std::int64_t maximumBytes, bool requirePrivateMode) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() || info.st_nlink > 1) {
        throw PrivateAtomicFileError::unsafeLocation();
    }
    if (maximumBytes < 0 || info.st_size > maximumBytes) throw PrivateAtomicFileError::sizeLimit();
    if (requirePrivateMode && (info.st_mode & 0077) != 0) throw PrivateAtomicFileError::unsafeLocation();

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    const auto result = FileIO::readAll(descriptor, bytes, static_cast<std::size_t>(maximumBytes));
    // The size seen by fstat is no promise: a file that grows while being read is refused.
    if (result.status == FileIO::ReadResult::Status::tooLarge) throw PrivateAtomicFileError::sizeLimit();
    if (result.status == FileIO::ReadResult::Status::failed) throw PrivateAtomicFileError::io("read", result.error);
    return bytes;
}

// Crash story: until the rename the target keeps its old content and at worst a `.pending-` file
// is left behind (never listed); after the rename readers see the whole new file; the folder flush
// makes the rename survive a power loss.
void PrivateAtomicDirectory::write(std::string_view bytes, std::string_view name) {
    const std::lock_guard lock(mutex_);
    const std::string staging = ".pending-" + Platform::UUID::random().uuidString();
    const std::string target(name);

    Descriptor file(::openat(directoryFD_, staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) throwIO("staging creation");
    try {
        writeAll(file.get(), bytes);
        if (::fsync(file.get()) != 0) throwIO("staging synchronization");
        if (::renameat(directoryFD_, staging.c_str(), directoryFD_, target.c_str()) != 0) throwIO("atomic replacement");
    } catch (...) {
        file.reset();
        ::unlinkat(directoryFD_, staging.c_str(), 0);
        throw;
    }
    file.reset();
    if (::fsync(directoryFD_) != 0) throwDurabilityUncertain();
}

std::vector<std::string> PrivateAtomicDirectory::list(std::string_view suffix, std::size_t maximumCount,
                                                      std::size_t maximumEntries) {
    const std::lock_guard lock(mutex_);
    // A descriptor of its own: the stream's position must not be shared with directoryFD.
    Descriptor listing(::openat(directoryFD_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) throwIO("listing");
    const FileIO::FolderStream stream(::fdopendir(listing.get()));
    if (!stream) throwIO("listing");
    listing.release(); // now owned by the stream

    std::size_t entries = 0;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view entryName(entry->d_name);
        if (entryName == "." || entryName == "..") continue;
        if (entries >= maximumEntries) throw PrivateAtomicFileError::sizeLimit();
        ++entries;
        if (entryName.starts_with('.') || !entryName.ends_with(suffix)) continue;
        if (names.size() >= maximumCount) throw PrivateAtomicFileError::sizeLimit();
        names.emplace_back(entryName);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void PrivateAtomicDirectory::remove(std::string_view name) {
    if (!isPlainName(name)) throw PrivateAtomicFileError::unsafeLocation();
    const std::lock_guard lock(mutex_);
    const std::string fileName(name);
    if (::unlinkat(directoryFD_, fileName.c_str(), 0) != 0 && errno != ENOENT) throwIO("removal");
    if (::fsync(directoryFD_) != 0) throwDurabilityUncertain();
}

void PrivateAtomicDirectory::acquireLease(std::string_view name, std::string_view identity) {
    const std::lock_guard lock(mutex_);
    if (lockFD_ >= 0) throw PrivateAtomicFileError::alreadyOwned();

    // Closing this descriptor on any failure below drops a lock already taken.
    Descriptor file = openLockFile(directoryFD_, name);
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) throw PrivateAtomicFileError::alreadyOwned();
        throwIO("locking");
    }
    if (::fchmod(file.get(), 0600) != 0) throwIO("lock permissions");
    if (::ftruncate(file.get(), 0) != 0) throwIO("lease write");
    if (::lseek(file.get(), 0, SEEK_SET) < 0) throwIO("lease write");
    writeAll(file.get(), identity);
    if (::fsync(file.get()) != 0) throwIO("lease synchronization");
    lockFD_ = file.release();
}

bool PrivateAtomicDirectory::leaseIsHeld(const fs::path& directory, std::string_view name) {
    const fs::path path = directory / fs::path(std::string(name));
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return false;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
    ::flock(file.get(), LOCK_UN);
    return false;
}

int PrivateAtomicDirectory::lockExclusively(std::string_view name) {
    Descriptor file = openLockFile(directoryFD_, name);
    while (::flock(file.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        throwIO("initialization lock");
    }
    return file.release();
}

PrivateAtomicDirectory::FileLock::~FileLock() {
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
}

} // namespace ObserverResilience
