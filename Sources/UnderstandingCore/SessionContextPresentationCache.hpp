#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Platform/UUID.hpp"
#include "VazozerCore/TextBlock.hpp"
#include "VazozerCore/VazozerDiagnostic.hpp"
#include "VazozerCore/VazozerPresentation.hpp"
#include "VazozerCore/VazozerSnapshot.hpp"

namespace UnderstandingCore {

// Keeps snapshot presentations from one context build to the next, keyed by the id of the record
// that carries the snapshot, least recently used evicted first under a byte and an entry budget.
// A stored presentation is reused only while the snapshot's blocks and diagnostics (all that a
// presentation is built from) are byte for byte those it was built from.
//
// No lock: every call mutates, so the owner serialises all calls on one instance.
class SessionContextPresentationCache {
public:
    // A negative budget becomes 0; with either budget at 0 nothing is ever stored.
    SessionContextPresentationCache(std::int64_t maxBytes, std::int64_t maxEntries);

    // From the cache or newly built; every call counts one hit or one miss. Presentations are
    // immutable, so a hit shares the stored one instead of copying it; it stays valid after eviction.
    std::shared_ptr<const VazozerCore::VazozerPresentation> presentation(const Platform::UUID& originalID,
                                                                         const VazozerCore::VazozerSnapshot& snapshot);

    std::int64_t hitCount() const noexcept { return hitCount_; }
    std::int64_t missCount() const noexcept { return missCount_; }
    std::int64_t estimatedBytes() const noexcept { return estimatedBytes_; }
    std::int64_t entryCount() const noexcept { return std::int64_t(entries_.size()); }

    // Size estimate of an entry in bytes, saturating at the largest signed 64-bit value.
    static std::int64_t estimatedCost(const VazozerCore::VazozerSnapshot& snapshot,
                                      const VazozerCore::VazozerPresentation& presentation);

private:
    struct Entry {
        std::vector<VazozerCore::TextBlock> blocks;
        std::vector<VazozerCore::VazozerDiagnostic> diagnostics;
        std::shared_ptr<const VazozerCore::VazozerPresentation> presentation;
        std::int64_t cost = 0;
        std::list<Platform::UUID>::iterator recencyPosition; // this entry's key in recency_
    };

    static bool matches(const Entry& entry, const VazozerCore::VazozerSnapshot& snapshot);
    void touch(const Platform::UUID& id);
    void remove(const Platform::UUID& id);

    std::int64_t maxBytes_;
    std::int64_t maxEntries_;
    std::unordered_map<Platform::UUID, Entry> entries_;
    std::list<Platform::UUID> recency_; // the keys of entries_, each once, least recently used first
    std::int64_t hitCount_ = 0;
    std::int64_t missCount_ = 0;
    std::int64_t estimatedBytes_ = 0;
};

} // namespace UnderstandingCore
