#include "TarvoVuvoApp/Questions/LocalQuestionHistoryFile.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ObserverResilience/PrivateAtomicDirectory.hpp"
#include "TarvoVuvoApp/Questions/QuestionAuditSink.hpp"

namespace TarvoVuvoApp::LocalQuestionHistoryFile {

namespace {

constexpr const char* loadFailure = "The question history cannot be loaded.";

// Reads the file without following a link; absent when nothing is at the path.
std::optional<std::string> readHistory(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw Platform::SystemError("lstat", errno);
    }
    if (S_ISLNK(status.st_mode)) {
        struct stat target {};
        if (::stat(path.c_str(), &target) != 0 && errno == ENOENT) return std::nullopt; // leads nowhere
        throw Platform::SystemError("history is a symbolic link", ELOOP);
    }
    if (!S_ISREG(status.st_mode) || status.st_size > static_cast<off_t>(LocalQuestionHistoryArchive::maximumBytes))
        throw Platform::SystemError("history is not a small regular file", EINVAL);
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) throw Platform::SystemError("open", errno);
    std::string bytes;
    bytes.resize(LocalQuestionHistoryArchive::maximumBytes + 1);
    std::size_t total = 0;
    while (total < bytes.size()) {
        const auto got = ::read(descriptor, bytes.data() + total, bytes.size() - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int code = errno;
            ::close(descriptor);
            throw Platform::SystemError("read", code);
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    ::close(descriptor);
    if (total > LocalQuestionHistoryArchive::maximumBytes) throw Platform::SystemError("history grew", EFBIG);
    bytes.resize(total);
    return bytes;
}

// Keeps an unusable regular file under a dated name; the name, or absent when nothing was moved.
std::optional<std::string> moveAside(const std::filesystem::path& folder, Platform::Date now) {
    const auto path = folder / fileName;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    auto stamp = now.iso8601();
    stamp.erase(std::remove_if(stamp.begin(), stamp.end(), [](char c) { return c == '-' || c == ':'; }), stamp.end());
    const std::string name = "history-unreadable-" + stamp + ".json";
    const auto aside = folder / name;
    if (::chmod(path.c_str(), 0600) != 0) return std::nullopt;
    struct stat existing {};
    if (::lstat(aside.c_str(), &existing) == 0) return std::nullopt; // never replace an earlier copy
    if (::rename(path.c_str(), aside.c_str()) != 0) return std::nullopt;
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return name;
}

} // namespace

Loaded load(const std::filesystem::path& folder, Platform::Date now) {
    Loaded loaded;
    try {
        const auto bytes = readHistory(folder / fileName);
        if (!bytes) return loaded;
        auto archive = LocalQuestionHistoryArchive::decode(*bytes);
        loaded.questions = std::move(archive.questions);
        loaded.omittedHistoryCount = archive.omittedHistoryCount;
    } catch (const std::exception&) {
        loaded.questions.clear();
        loaded.omittedHistoryCount = 0;
        std::string message = loadFailure;
        if (const auto name = moveAside(folder, now)) message += " It was kept as \"" + *name + "\".";
        loaded.error = message;
    }
    return loaded;
}

void save(const std::filesystem::path& folder, std::vector<LocalQuestionRecord>& questions,
          std::int64_t& omittedHistoryCount) {
    while (questions.size() > LocalQuestionHistoryArchive::maximumRecords) {
        questions.pop_back();
        ++omittedHistoryCount;
    }
    auto encode = [&] {
        LocalQuestionHistoryArchive archive;
        archive.questions = questions;
        archive.omittedHistoryCount = omittedHistoryCount;
        return archive.encoded();
    };
    auto bytes = encode();
    while (bytes.size() > LocalQuestionHistoryArchive::maximumBytes) {
        if (questions.size() < 2) throw QuestionFailure(QuestionFailure::Kind::historyLimit);
        questions.pop_back();
        ++omittedHistoryCount;
        bytes = encode();
    }
    QuestionAuditSink::prepareDirectory(folder);
    ObserverResilience::PrivateAtomicDirectory directory(folder, true, false);
    directory.write(bytes, fileName);
}

} // namespace TarvoVuvoApp::LocalQuestionHistoryFile
