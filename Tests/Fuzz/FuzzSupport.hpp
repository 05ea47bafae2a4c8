#pragma once

// Helpers shared by the libFuzzer entry points: splitting one input into several files, a scratch
// folder per process, and the rule that bad input ends in the decoder's own error.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>

#include "Platform/Error.hpp"

namespace Fuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Runs `decode`; a Platform::Error is the expected answer to bad input. Anything else thrown
// escapes and ends the run as a crash.
template <class F>
void refusing(F&& decode) {
    try {
        decode();
    } catch (const Platform::Error&) {
    }
}

// Parts of an input separated by a line "@@": seeds stay readable, and mutations that insert or
// drop a separator change the number of files.
inline std::vector<std::string_view> parts(std::string_view input) {
    constexpr std::string_view separator = "\n@@\n";
    std::vector<std::string_view> result;
    for (;;) {
        const auto at = input.find(separator);
        if (at == std::string_view::npos) {
            result.push_back(input);
            return result;
        }
        result.push_back(input.substr(0, at));
        input.remove_prefix(at + separator.size());
    }
}

// Reads a little-endian 64-bit integer from the front of `input`, consuming it; zero when short.
inline std::int64_t takeInteger(std::string_view& input) {
    std::uint64_t value = 0;
    const std::size_t count = input.size() < 8 ? input.size() : 8;
    for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t(static_cast<unsigned char>(input[i])) << (8 * i);
    input.remove_prefix(count);
    return static_cast<std::int64_t>(value);
}

// A private folder under $TMPDIR made once per process; `fresh()` empties it for the next input.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::filesystem::path& path() const { return path_; }
    // Removes everything inside and returns the folder, mode 0700.
    const std::filesystem::path& fresh();

private:
    std::filesystem::path path_;
};

inline ScratchFolder::ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvo-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

inline ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

inline const std::filesystem::path& ScratchFolder::fresh() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(entry.path(), ignored);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 ignored);
    return path_;
}

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Aborts the run with `what` when `condition` is false: for properties the code promises.
inline void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

} // namespace Fuzz
