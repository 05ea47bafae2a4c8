#include "Platform/FileIO.hpp"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::FileIO {

namespace {

constexpr mode_t privateFolderMode = 0700;
constexpr std::size_t readChunkBytes = 64 * 1024;

} // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        reset();
        descriptor_ = other.release();
    }
    return *this;
}

void Descriptor::reset() noexcept {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

FolderStream::~FolderStream() {
    if (stream_ != nullptr) ::closedir(stream_);
}

int writeAll(int descriptor, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

int synchronizeFolder(const std::filesystem::path& folder) noexcept {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return errno;
    const int code = ::fsync(descriptor) == 0 ? 0 : errno;
    ::close(descriptor);
    return code;
}

int createFolders(const std::filesystem::path& folder) {
    std::filesystem::path prefix;
    for (const auto& component : folder) {
        if (component.empty()) continue;
        prefix /= component;
        if (::mkdir(prefix.c_str(), privateFolderMode) == 0) continue;
        const int code = errno;
        struct stat info {};
        if (code == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        return code;
    }
    return 0;
}

ReadResult readAll(int descriptor, std::string& bytes, std::size_t maximumBytes) {
    bytes.clear();
    char buffer[readChunkBytes];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return {.status = ReadResult::Status::failed, .error = errno};
        }
        if (count == 0) return {};
        const auto size = static_cast<std::size_t>(count);
        if (size > maximumBytes - bytes.size()) return {.status = ReadResult::Status::tooLarge};
        bytes.append(buffer, size);
    }
}

std::optional<std::string> readRegularFile(const std::filesystem::path& file, std::size_t maximumBytes, Links links) {
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
    const Descriptor descriptor(::open(file.c_str(), flags));
    struct stat info {};
    if (!descriptor || ::fstat(descriptor.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > maximumBytes) {
        return std::nullopt;
    }
    std::string bytes;
    if (readAll(descriptor.get(), bytes, maximumBytes).status != ReadResult::Status::complete) return std::nullopt;
    return bytes;
}

} // namespace Platform::FileIO
