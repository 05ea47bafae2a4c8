#include "TarvoVuvoApp/Corrections/LegacyClaimMemory.hpp"

#include <system_error>
#include <utility>

#include "UnderstandingEngine/Memory/LocalMemoryStore.hpp"

namespace TarvoVuvoApp {

namespace fs = std::filesystem;

LegacyClaimMemory::LegacyClaimMemory(fs::path journalFolder) : directory_(std::move(journalFolder) / folderName) {}

LegacyClaimMemory::~LegacyClaimMemory() = default;

UnderstandingEngine::MemorySnapshot LegacyClaimMemory::snapshot() {
    std::lock_guard guard(mutex_);
    if (!store_) {
        std::error_code error;
        // Without the folder the older pipeline never kept anything.
        if (!fs::exists(fs::symlink_status(directory_, error))) return {};
        store_ = std::make_unique<UnderstandingEngine::LocalMemoryStore>(directory_);
    }
    return store_->snapshot();
}

void LegacyClaimMemory::erase() {
    std::lock_guard guard(mutex_);
    store_.reset();
    // remove_all removes a link itself, never what it points to.
    fs::remove_all(directory_);
}

void LegacyClaimMemory::close() {
    std::lock_guard guard(mutex_);
    store_.reset();
}

} // namespace TarvoVuvoApp
