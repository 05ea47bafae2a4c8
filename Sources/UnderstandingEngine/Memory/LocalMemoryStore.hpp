#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "UnderstandingEngine/Memory/LocalMemoryTypes.hpp"

namespace UnderstandingCore {
struct SessionContext;
}

namespace UnderstandingEngine {

class MemoryArchiveFile;
struct MemoryLiaisonResult;

// The durable claim memory across sessions: claims of ingested reports with what they rest on,
// human corrections, liaison relations, and what was deleted (tombstones, removed claims) so that
// it never comes back.
//
// Every operation runs whole under one mutex, computes the next state from a copy of the current
// one and ends in a commit: the next state is validated in full (every invariant, every
// dependency, a cycle check), then written as one envelope through MemoryArchiveFile, and only
// then adopted. A failed write leaves the previous state in memory and makes the store unavailable
// for good: every later operation throws storeUnavailable, and the store must be released and the
// folder opened again. Changes that build on what a caller read take the MemoryRevision it read
// at and fail with staleRevision when another commit came in between.
class LocalMemoryStore {
public:
    // An in-memory store: never touches a file, otherwise identical.
    LocalMemoryStore();
    // The durable store of a folder. Throws MemoryArchiveFileError (another writer holds the
    // folder, unsafe files), LocalMemoryError (unsupportedArchiveVersion, invalidArchive,
    // invalidDependency).
    explicit LocalMemoryStore(const std::filesystem::path& directory);
    ~LocalMemoryStore();
    LocalMemoryStore(const LocalMemoryStore&) = delete;
    LocalMemoryStore& operator=(const LocalMemoryStore&) = delete;

    MemoryRevision beginUpdate();
    MemorySnapshot snapshot();
    MemoryIngestionResult ingest(const UnderstandingReport& report, const UnderstandingCore::SessionContext& context,
                                 const Platform::UUID& analysisID, const MemoryRevision& expectedRevision);
    // Absent when the liaison carries no report.
    std::optional<MemoryIngestionResult> recordLiaison(const MemoryLiaisonResult& liaison,
                                                       const MemoryRevision& expectedRevision);
    std::vector<MemoryRelation> relations();
    HumanAssertion recordHumanAssertion(const Platform::UUID& id, const MemoryClaimRef& target, const std::string& text,
                                        Platform::Date createdAt, const std::optional<Platform::UUID>& replacing);
    MemoryDeletionResult deleteSources(const MemorySourceSet& sources);
    void deleteOrphanedAssertion(const Platform::UUID& id);
    void clear();

    // 64 lower-case hexadecimal digits identifying a source or a claim in the store's sets.
    static std::string sourceKey(const MemorySourceID& source);
    static std::string claimKey(const MemoryClaimRef& reference);
    // SHA-256 of the report's JSON (keys sorted, "/" unescaped): the version of its reference.
    static std::string reportVersion(const UnderstandingReport& report);
    // SHA-256 of the context's JSON in the same encoding, dates as seconds since 2001.
    static std::string contextDigest(const UnderstandingCore::SessionContext& context);

    struct State;

private:
    void requireAvailable() const;
    void check(const MemoryRevision& expected) const;
    void commit(State next);

    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
    std::unique_ptr<MemoryArchiveFile> archive_;
    bool unavailable_ = false;
};

} // namespace UnderstandingEngine
