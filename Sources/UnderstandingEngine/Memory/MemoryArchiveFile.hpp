#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Error.hpp"

namespace UnderstandingEngine {

class MemoryArchiveFileError : public Platform::Error {
public:
    enum class Case { io, durabilityUncertain, unsafeLocation, alreadyOpen };

    static MemoryArchiveFileError io(std::string operation, int code);
    static MemoryArchiveFileError durabilityUncertain(int code);
    static MemoryArchiveFileError unsafeLocation();
    static MemoryArchiveFileError alreadyOpen();

    Case kind() const noexcept { return kind_; }
    const std::string& operation() const noexcept { return operation_; }
    int code() const noexcept { return code_; }
    const std::string& errorDescription() const noexcept { return message(); }
    std::string typeName() const override;
    bool operator==(const MemoryArchiveFileError& other) const;

private:
    MemoryArchiveFileError(Case kind, std::string operation, int code, std::string message);

    Case kind_;
    std::string operation_;
    int code_;
};

// One private folder holding one file of opaque bytes, "memory.json".
//
// The object holds an exclusive lock on ".memory.lock" for its whole life, so a second opening of
// the folder fails with alreadyOpen, from this process or another. A write goes to a fresh staging
// file, is synced, renamed over "memory.json" and the folder synced: a crash before the rename
// leaves the old bytes (and a staging file that the next opening removes), a crash after it the
// new ones. Every read and write first checks that the folder, the lock file and the archive are
// still the plain, single-link files of the current user that were opened.
//
// read() and write() are serialised by an internal mutex; opening and release belong to the one
// owner.
class MemoryArchiveFile {
public:
    // Opens the folder, creating it (not its parents) when missing. Throws MemoryArchiveFileError,
    // or Platform::SystemError when the folder cannot be listed.
    explicit MemoryArchiveFile(const std::filesystem::path& directory);
    ~MemoryArchiveFile();
    MemoryArchiveFile(const MemoryArchiveFile&) = delete;
    MemoryArchiveFile& operator=(const MemoryArchiveFile&) = delete;

    // The whole content of "memory.json"; absent when the file does not exist.
    std::optional<std::string> read();
    // Replaces "memory.json" with exactly `bytes`.
    void write(const std::string& bytes);

    const std::filesystem::path& directory() const noexcept { return directory_; }

private:
    std::filesystem::path directory_;
    int directoryFD_ = -1;
    int lockFD_ = -1;
    std::mutex mutex_;
};

} // namespace UnderstandingEngine
