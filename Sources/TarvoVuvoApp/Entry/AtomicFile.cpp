#include "TarvoVuvoApp/Entry/AtomicFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Platform/Error.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/UUID.hpp"

namespace TarvoVuvoApp {

namespace {

using Platform::FileIO::Descriptor;

[[noreturn]] void fail(const char* step, int code) { throw Platform::SystemError(step, code); }

} // namespace

void replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) fail("open folder", errno);

    const std::string staging = "." + target.filename().string() + "." + Platform::UUID::random().lowercased() + ".tmp";
    Descriptor file(::openat(directory.get(), staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!file) fail("create staging file", errno);
    try {
        if (const int code = Platform::FileIO::writeAll(file.get(), bytes); code != 0) fail("write", code);
        if (::fsync(file.get()) != 0) fail("fsync", errno);
        // Closed here rather than by the descriptor: a failed close may mean lost bytes.
        if (::close(file.release()) != 0) fail("close", errno);
        if (::renameat(directory.get(), staging.c_str(), directory.get(), target.filename().c_str()) != 0) {
            fail("rename", errno);
        }
    } catch (...) {
        ::unlinkat(directory.get(), staging.c_str(), 0);
        throw;
    }
    if (::fsync(directory.get()) != 0) fail("fsync folder", errno);
}

} // namespace TarvoVuvoApp
