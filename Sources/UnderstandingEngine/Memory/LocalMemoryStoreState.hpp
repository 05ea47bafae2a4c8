#pragma once

// The store's complete state and the helpers its operations share. Private to the store's sources.

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "UnderstandingEngine/Memory/LocalMemoryStore.hpp"

namespace UnderstandingEngine {

using KeySet = std::unordered_set<std::string>;

struct ReviewBarrier {
    MemoryReportRef report;
    std::string targetKey;
    KeySet sourceKeys;
    bool humanCorrection = false;
};

struct LocalMemoryStore::State {
    std::int64_t schemaVersion = 1;
    Platform::UUID storeID;
    std::uint64_t generation = 0;
    std::unordered_map<Platform::UUID, std::string> contextDigests;
    std::unordered_map<Platform::UUID, Platform::UUID> analyses;
    std::unordered_set<MemoryReportRef> reports;
    KeySet sources;
    KeySet tombstones;
    std::unordered_map<MemoryClaimRef, MemoryClaimRecord> claims;
    KeySet retired;
    KeySet removed;
    std::unordered_map<std::string, ReviewBarrier> reviewBarriers;
    std::unordered_map<Platform::UUID, HumanCorrection> corrections;
    std::vector<MemoryRelation> relations;

    static State fresh();
};

namespace MemoryStoreState {

// Compact JSON, keys sorted, "/" unescaped, dates as seconds since 2001.
std::string encodeState(const LocalMemoryStore::State& state);
LocalMemoryStore::State decodeState(std::string_view bytes);
std::string encodeArchive(const std::string& payload);

void validate(const LocalMemoryStore::State& state);
MemorySourceSet sourceDependencies(const MemoryClaimRef& reference, const LocalMemoryStore::State& state);
KeySet claimDependencies(const MemoryClaimRef& reference, const LocalMemoryStore::State& state);
KeySet sourceKeys(const MemorySourceSet& sources);
MemoryClaimDisposition disposition(const MemoryClaimRecord& record, const LocalMemoryStore::State& state);

} // namespace MemoryStoreState

} // namespace UnderstandingEngine
