#include "ObserverResilience/FileDigests.hpp"

#include <cerrno>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Crypto.hpp"
#include "Platform/Error.hpp"
#include "Platform/FileIO.hpp"

namespace ObserverResilience::FileDigests {

namespace {

using Platform::FileIO::Descriptor;
using Platform::FileIO::FolderStream;

// Opens a folder for listing, or absent when it cannot be opened (the entry is then skipped).
DIR* openFolder(int parent, const char* name, int flags) {
    const int descriptor = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (descriptor < 0) return nullptr;
    DIR* folder = ::fdopendir(descriptor);
    if (folder == nullptr) ::close(descriptor);
    return folder;
}

std::string digestFile(int parent, const std::string& name) {
    // O_NONBLOCK so that a file swapped for a FIFO since the attribute query cannot block the
    // open; the fstat below refuses it.
    Descriptor file(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) throw Platform::SystemError("digested file open", errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw Platform::SystemError("digested file attributes", errno);
    if (!S_ISREG(info.st_mode)) throw Platform::SystemError("digested file open", EINVAL);

    Platform::SHA256Hasher hasher;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw Platform::SystemError("digested file read", errno);
        }
        if (count == 0) break;
        hasher.update(std::string_view(buffer, static_cast<std::size_t>(count)));
    }
    return hasher.finishHex();
}

// Adds every regular file under `folder` to `digests`, keyed by `prefix` + its relative path.
// Readdir order does not matter: the map keeps keys sorted.
void collect(DIR* folder, const std::string& prefix, std::map<std::string, std::string>& digests) {
    const int parent = ::dirfd(folder);
    for (;;) {
        const dirent* entry = ::readdir(folder);
        // A listing that breaks off is an enumerator error on this folder: the rest is skipped.
        if (entry == nullptr) return;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;

        struct stat info {};
        if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            throw Platform::SystemError("digested entry attributes", errno);
        }
        if (S_ISDIR(info.st_mode)) {
            FolderStream child(openFolder(parent, name.c_str(), O_NOFOLLOW));
            if (child) collect(child.get(), prefix + name + "/", digests);
            continue;
        }
        if (!S_ISREG(info.st_mode)) continue; // links, sockets, FIFOs, devices
        digests.emplace(prefix + name, digestFile(parent, name));
    }
}

} // namespace

std::map<std::string, std::string> of(const std::filesystem::path& directory) {
    std::map<std::string, std::string> digests;
    const auto path = directory.lexically_normal();
    FolderStream top(openFolder(AT_FDCWD, path.c_str(), 0));
    if (!top) return digests;
    collect(top.get(), "", digests);
    return digests;
}

std::string combined(const std::filesystem::path& directory) {
    std::string text;
    for (const auto& [path, digest] : of(directory)) {
        if (!text.empty()) text += '\n';
        text += path;
        text += ':';
        text += digest;
    }
    return Platform::sha256Hex(text);
}

} // namespace ObserverResilience::FileDigests
