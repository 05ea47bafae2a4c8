#include "VazozerCore/VazozerJournal.hpp"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/FileIO.hpp"
#include "Platform/JSON.hpp"

namespace VazozerCore {

namespace {

using JournalError = VazozerJournal::JournalError;

constexpr std::string_view recordExtension = ".json";
constexpr std::string_view stagingPrefix = ".pending-";
constexpr std::string_view derivedFolders[] = {".understanding-analyses", ".local-activity"};
constexpr mode_t folderMode = 0700;
constexpr mode_t recordMode = 0600;

const Platform::JSON::Encoder journalEncoder{Platform::JSON::DateStrategy::millisecondsSince1970};
const Platform::JSON::Decoder journalDecoder{Platform::JSON::DateStrategy::millisecondsSince1970};
const Platform::JSON::WriteOptions journalWriteOptions{
    .keys = Platform::JSON::KeyOrder::sorted,
    .slashes = Platform::JSON::Slashes::escaped,
    .layout = Platform::JSON::Layout::compact,
};

[[noreturn]] void throwSystemError(std::string step, int code = errno) {
    throw Platform::SystemError(std::move(step), code);
}

std::string caseName(JournalError::Case kind) {
    switch (kind) {
    case JournalError::Case::unsafeLocation: return "unsafeLocation";
    case JournalError::Case::alreadyExists: return "alreadyExists";
    case JournalError::Case::writeFailed: return "writeFailed";
    }
    return "unknown";
}

std::string recordFileName(const Platform::UUID& id) { return id.uuidString() + std::string(recordExtension); }

bool isStagingName(std::string_view name) {
    return name.starts_with(stagingPrefix) && Platform::UUID::parse(name.substr(stagingPrefix.size())).has_value();
}

bool isJournalEntry(std::string_view name) {
    if (VazozerJournal::recordID(name) || isStagingName(name)) return true;
    for (auto folder : derivedFolders) {
        if (name == folder) return true;
    }
    return false;
}

// A rename that refuses an existing destination. Filesystems without RENAME_NOREPLACE get a
// hard link (which also refuses an existing name) followed by removal of the staging name.
void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) throwSystemError("record rename");
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) throwSystemError("record rename");
    // The record is in place. Should this removal fail, the staging name stays as a second name
    // of the record file, and clear() removes it like any staging leftover.
    ::unlink(from.c_str());
}

std::string readWholeFile(const std::filesystem::path& path) {
    const Platform::FileIO::Descriptor descriptor(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor) throwSystemError("record open");
    std::string bytes;
    struct stat info {};
    if (::fstat(descriptor.get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    const auto result = Platform::FileIO::readAll(descriptor.get(), bytes, std::numeric_limits<std::size_t>::max());
    if (result.status != Platform::FileIO::ReadResult::Status::complete) throwSystemError("record read", result.error);
    return bytes;
}

// One level of a folder, hidden entries included, in the order the system lists them.
std::vector<std::string> listNames(DIR* folder) {
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            if (errno != 0) throwSystemError("journal folder listing");
            return names;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
}

// A stream over the folder `name` inside `parent`, never reached through a link; the caller owns it.
DIR* openFolder(int parent, const char* name, const char* step) {
    Platform::FileIO::Descriptor descriptor(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor) throwSystemError(step);
    DIR* folder = ::fdopendir(descriptor.get());
    if (folder == nullptr) throwSystemError(step);
    descriptor.release(); // now owned by the stream
    return folder;
}

// Deletes `name` inside `parent`, with its whole content when it is a folder. Symbolic links
// are removed, never followed.
void removeEntry(int parent, const std::string& name) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) throwSystemError("journal entry deletion");
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0) throwSystemError("journal entry deletion");
        return;
    }
    {
        const Platform::FileIO::FolderStream folder(openFolder(parent, name.c_str(), "journal entry deletion"));
        for (const auto& child : listNames(folder.get())) removeEntry(::dirfd(folder.get()), child);
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) throwSystemError("journal entry deletion");
}

} // namespace

VazozerJournal::JournalError::JournalError(Case kind)
    : Platform::Error("VazozerJournal.JournalError." + caseName(kind)), kind_(kind) {}

std::string VazozerJournal::JournalError::typeName() const { return "VazozerJournal.JournalError"; }

VazozerJournal::VazozerJournal(std::filesystem::path directory) : directory_(std::move(directory)) {
    struct stat info {};
    if (::stat(directory_.c_str(), &info) == 0) {
        if (::lstat(directory_.c_str(), &info) != 0) throwSystemError("journal folder attributes");
        if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) throw JournalError(JournalError::Case::unsafeLocation);
    } else if (const int code = Platform::FileIO::createFolders(directory_); code != 0) {
        throwSystemError("journal folder creation", code);
    }
    if (::chmod(directory_.c_str(), folderMode) != 0) throwSystemError("journal folder permissions");
}

std::string VazozerJournal::encode(const VazozerRecord& record) {
    return Platform::JSON::encodeBytes(record, journalEncoder, journalWriteOptions);
}

VazozerRecord VazozerJournal::decode(std::string_view bytes) {
    return Platform::JSON::decodeBytes<VazozerRecord>(bytes, journalDecoder);
}

std::optional<Platform::UUID> VazozerJournal::recordID(std::string_view fileName) {
    if (!fileName.ends_with(recordExtension)) return std::nullopt;
    return Platform::UUID::parse(fileName.substr(0, fileName.size() - recordExtension.size()));
}

void VazozerJournal::append(const VazozerRecord& record) const { appendEncoded(encode(record), record.id); }

void VazozerJournal::appendEncoded(std::string_view bytes, const Platform::UUID& id) const {
    const auto finalPath = directory_ / recordFileName(id);
    struct stat info {};
    if (::lstat(finalPath.c_str(), &info) == 0) throw JournalError(JournalError::Case::alreadyExists);

    const auto stagingPath = directory_ / (std::string(stagingPrefix) + Platform::UUID::random().uuidString());
    Platform::FileIO::Descriptor staging(
        ::open(stagingPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, recordMode));
    if (!staging) throw JournalError(JournalError::Case::writeFailed);

    try {
        if (const int code = Platform::FileIO::writeAll(staging.get(), bytes); code != 0) {
            throwSystemError("staging file write", code);
        }
        if (::fsync(staging.get()) != 0) throwSystemError("staging file flush");
        // Linux releases the descriptor even when close fails, so it is never closed twice.
        if (::close(staging.release()) != 0) throwSystemError("staging file close");
        moveWithoutReplacing(stagingPath, finalPath);
    } catch (...) {
        ::unlink(stagingPath.c_str());
        throw;
    }

    // Without this a power loss can drop the new name although the bytes were flushed. The
    // record is already visible; a failure here only means its durability is unconfirmed.
    if (const int code = Platform::FileIO::synchronizeFolder(directory_); code != 0) {
        throwSystemError("journal folder synchronization", code);
    }
}

VazozerRecord VazozerJournal::read(const Platform::UUID& id) const {
    const auto path = directory_ / recordFileName(id);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throwSystemError("record attributes");
    if (S_ISLNK(info.st_mode) || !S_ISREG(info.st_mode)) throw JournalError(JournalError::Case::unsafeLocation);
    return decode(readWholeFile(path));
}

void VazozerJournal::clear() const {
    struct stat info {};
    if (::lstat(directory_.c_str(), &info) != 0) throwSystemError("journal folder attributes");
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) throw JournalError(JournalError::Case::unsafeLocation);

    // Deletions go through the descriptor of the folder that was checked, so a folder swapped
    // for a link afterwards is not followed.
    const Platform::FileIO::FolderStream folder(openFolder(AT_FDCWD, directory_.c_str(), "journal folder listing"));
    for (const auto& name : listNames(folder.get())) {
        if (isJournalEntry(name)) removeEntry(::dirfd(folder.get()), name);
    }
}

} // namespace VazozerCore
