#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "UnderstandingEngine/Memory/LocalMemoryTypes.hpp"

namespace UnderstandingEngine {
class LocalMemoryStore;
}

namespace TarvoVuvoApp {

// The older pipeline's claim memory as the import of its corrections reads it: the store in the
// ".memory" folder of the observations journal, opened at the first read and kept open (with its
// writer lock) until closed. Never creates the folder. Blocking; any thread.
class LegacyClaimMemory {
public:
    static constexpr std::string_view folderName = ".memory";

    explicit LegacyClaimMemory(std::filesystem::path journalFolder);
    ~LegacyClaimMemory();
    LegacyClaimMemory(const LegacyClaimMemory&) = delete;
    LegacyClaimMemory& operator=(const LegacyClaimMemory&) = delete;

    const std::filesystem::path& directory() const noexcept { return directory_; }

    // The current state; empty when the folder does not exist. Throws the store's errors (another
    // writer holds the folder, unsafe or unreadable archive).
    UnderstandingEngine::MemorySnapshot snapshot();
    // Deletes the claim memory with the history it was derived from.
    void erase();
    // Releases the store and its lock; a later read opens it again.
    void close();

private:
    std::mutex mutex_;
    std::filesystem::path directory_;
    std::unique_ptr<UnderstandingEngine::LocalMemoryStore> store_;
};

} // namespace TarvoVuvoApp
