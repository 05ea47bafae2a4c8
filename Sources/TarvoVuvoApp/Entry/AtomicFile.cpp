#include "TarvoVuvoApp/Entry/AtomicFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "Platform/Error.hpp"
#include "Platform/UUID.hpp"

namespace TarvoVuvoApp {

namespace {

class Descriptor {
public:
    explicit Descriptor(int value) : value_(value) {}
    ~Descriptor() {
        if (value_ >= 0) ::close(value_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return value_; }
    // Closes now, reporting the error that close() gives.
    int close() { return ::close(std::exchange(value_, -1)); }

private:
    int value_;
};

[[noreturn]] void fail(const char* step, int code) { throw Platform::SystemError(step, code); }

void writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("write", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

void replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) fail("open folder", errno);

    const std::string staging = "." + target.filename().string() + "." + Platform::UUID::random().lowercased() + ".tmp";
    Descriptor file(::openat(directory.get(), staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.get() < 0) fail("create staging file", errno);
    try {
        writeAll(file.get(), bytes);
        if (::fsync(file.get()) != 0) fail("fsync", errno);
        if (file.close() != 0) fail("close", errno);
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
