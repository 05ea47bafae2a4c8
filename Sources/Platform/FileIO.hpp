#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <dirent.h>

// The POSIX file steps several stores share. They report errno values rather than throw, so that
// each caller keeps its own error type and step names.
namespace Platform::FileIO {

// Closes the descriptor it owns unless released. Close errors are ignored: a caller whose
// durability depends on close() releases the descriptor and closes it itself.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) noexcept : descriptor_(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    explicit operator bool() const noexcept { return descriptor_ >= 0; }
    int get() const noexcept { return descriptor_; }
    int release() noexcept { return std::exchange(descriptor_, -1); }
    void reset() noexcept;

private:
    int descriptor_;
};

// Owns a folder stream, which owns the descriptor it was opened on: closedir releases both.
class FolderStream {
public:
    explicit FolderStream(DIR* stream) noexcept : stream_(stream) {}
    ~FolderStream();
    FolderStream(const FolderStream&) = delete;
    FolderStream& operator=(const FolderStream&) = delete;

    explicit operator bool() const noexcept { return stream_ != nullptr; }
    DIR* get() const noexcept { return stream_; }

private:
    DIR* stream_;
};

// Writes every byte of `bytes` from the descriptor's offset, retrying interrupted writes. Returns
// 0, or the errno of the failed write (EIO for a write that made no progress).
int writeAll(int descriptor, std::string_view bytes) noexcept;

// Flushes the folder itself, so that names created or renamed in it survive a power loss.
// Returns 0, or the errno of the failed open or fsync.
int synchronizeFolder(const std::filesystem::path& folder) noexcept;

// Like `mkdir -p`; folders it creates get mode 0700 (less the umask). Returns 0, or the errno of
// the first component that is neither created nor an existing folder.
int createFolders(const std::filesystem::path& folder);

struct ReadResult {
    enum class Status { complete, tooLarge, failed };
    Status status = Status::complete;
    int error = 0; // the errno of the failed read
};

// Reads from the descriptor's offset to the end of the file into `bytes` (emptied first, its
// capacity kept so that a caller may reserve), retrying interrupted reads. Ends with `tooLarge` as
// soon as more than `maximumBytes` have come: a size checked before reading is no promise, since
// the file may grow meanwhile.
ReadResult readAll(int descriptor, std::string& bytes, std::size_t maximumBytes);

enum class Links { follow, refuse };

// The whole content of the regular file at `file`, or absent when it cannot be opened or read, is
// no regular file, or holds more than `maximumBytes`. Opening never waits (on a FIFO, say); with
// Links::refuse a symbolic link as the last component is not followed.
std::optional<std::string> readRegularFile(const std::filesystem::path& file, std::size_t maximumBytes, Links links);

} // namespace Platform::FileIO
