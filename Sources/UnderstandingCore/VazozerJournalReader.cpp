#include "UnderstandingCore/VazozerJournalReader.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <numeric>
#include <optional>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/FileIO.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UUID.hpp"
#include "VazozerCore/VazozerJournal.hpp"

namespace UnderstandingCore {

namespace {

using ReadError = VazozerJournalReader::ReadError;

constexpr std::string_view unsafeRecord = "journal.unsafeRecord";
constexpr std::string_view unreadableRecord = "journal.unreadableRecord";
constexpr std::string_view invalidRecord = "journal.invalidRecord";
constexpr std::string_view recordIDMismatch = "journal.recordIDMismatch";

std::string_view messageFor(std::string_view code) {
    if (code == unsafeRecord) return "Some journal entries are symlinks or nonregular files and were not read.";
    if (code == unreadableRecord) return "Some journal entries could not be read; source coverage is incomplete.";
    if (code == invalidRecord) return "Some journal entries could not be decoded; source coverage is incomplete.";
    return "Some journal entries do not match their filename IDs and were not admitted.";
}

std::string caseName(ReadError::Case kind) {
    switch (kind) {
    case ReadError::Case::unsafeDirectory: return "unsafeDirectory";
    case ReadError::Case::directoryUnavailable: return "directoryUnavailable";
    case ReadError::Case::directoryListingFailed: return "directoryListingFailed";
    }
    return "unknown";
}

using Platform::FileIO::Descriptor;

enum class FileRead { ok, unsafe, unreadable };

// Reads one record file relative to the folder, refusing links, non-regular files and files
// larger than the cap (also when one grows past it while being read).
FileRead readRecordFile(int folder, const std::string& name, std::string& bytes) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ELOOP ? FileRead::unsafe : FileRead::unreadable;
    const Descriptor file(fd);

    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileRead::unsafe;
    if (info.st_size < 0 || std::uintmax_t(info.st_size) > VazozerJournalReader::maximumRecordBytes)
        return FileRead::unreadable;

    bytes.clear();
    bytes.reserve(std::size_t(info.st_size));
    const auto result = Platform::FileIO::readAll(file.get(), bytes, VazozerJournalReader::maximumRecordBytes);
    return result.status == Platform::FileIO::ReadResult::Status::complete ? FileRead::ok : FileRead::unreadable;
}

} // namespace

VazozerJournalReader::ReadError::ReadError(Case kind)
    : Platform::Error("VazozerJournalReader.ReadError." + caseName(kind)), kind_(kind) {}

std::string VazozerJournalReader::ReadError::typeName() const { return "VazozerJournalReader.ReadError"; }

VazozerJournalReadResult VazozerJournalReader::read(const std::filesystem::path& directory) const {
    const int folderFD = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFD < 0) {
        if (errno == ELOOP || errno == ENOTDIR) throw ReadError(ReadError::Case::unsafeDirectory);
        throw ReadError(ReadError::Case::directoryUnavailable);
    }
    const Descriptor folder(folderFD);

    // The listing stream owns a duplicate, so the folder descriptor outlives it for the opens.
    Descriptor listingFD(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!listingFD) throw ReadError(ReadError::Case::directoryListingFailed);
    const Platform::FileIO::FolderStream listing(::fdopendir(listingFD.get()));
    if (!listing) throw ReadError(ReadError::Case::directoryListingFailed);
    listingFD.release(); // now owned by the stream

    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) throw ReadError(ReadError::Case::directoryListingFailed);
            break;
        }
        std::string name(entry->d_name);
        if (VazozerCore::VazozerJournal::recordID(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());

    std::map<std::string_view, std::int64_t> refusals; // ordered by code, as reported
    std::vector<VazozerCore::VazozerRecord> records;
    std::string bytes;

    for (const auto& name : names) {
        switch (readRecordFile(folder.get(), name, bytes)) {
        case FileRead::unsafe: ++refusals[unsafeRecord]; continue;
        case FileRead::unreadable: ++refusals[unreadableRecord]; continue;
        case FileRead::ok: break;
        }
        VazozerCore::VazozerRecord record;
        try {
            record = VazozerCore::VazozerJournal::decode(bytes);
        } catch (const Platform::JSON::DecodingError&) {
            ++refusals[invalidRecord];
            continue;
        }
        if (record.id != *VazozerCore::VazozerJournal::recordID(name)) {
            ++refusals[recordIDMismatch];
            continue;
        }
        records.push_back(std::move(record));
    }

    VazozerJournalReadResult result;
    for (const auto& [code, count] : refusals) {
        result.diagnostics.push_back(VazozerCore::VazozerDiagnostic{
            .code = std::string(code), .message = std::string(messageFor(code)), .count = count});
    }

    // Ties of equal timestamps go to the upper-case id text; a stable sort keeps the name order
    // of records that tie on both.
    std::vector<std::string> idTexts;
    idTexts.reserve(records.size());
    for (const auto& record : records) idTexts.push_back(record.id.uuidString());
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (records[a].timestamp.secondsSince1970 != records[b].timestamp.secondsSince1970)
            return records[a].timestamp.secondsSince1970 < records[b].timestamp.secondsSince1970;
        return idTexts[a] < idTexts[b];
    });
    result.records.reserve(records.size());
    for (const std::size_t index : order) result.records.push_back(std::move(records[index]));
    return result;
}

} // namespace UnderstandingCore
