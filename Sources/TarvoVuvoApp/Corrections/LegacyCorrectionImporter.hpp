#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/Error.hpp"
#include "Platform/Task.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingEngine/LegacyCorrectionResolver.hpp"
#include "UnderstandingEngine/LocalMemoryCorrection.hpp"
#include "UnderstandingEngine/Memory/LocalMemoryTypes.hpp"

namespace Platform {
class Background;
}
namespace UnderstandingEngine {
class HourlyMemoryStore;
}

namespace TarvoVuvoApp {

class LocalCorrectionCoordinator;

// What an import of older corrections tells the user.
class LegacyCorrectionImportError final : public Platform::Error {
public:
    enum class Case {
        pending,            // kept, not verified yet; retried by later passes
        tooManyCorrections, // more than 128 pending or active
        unimportable,       // its observations are gone for good: left out, nothing waits on it
    };
    explicit LegacyCorrectionImportError(Case kind);
    Case kind() const noexcept { return kind_; }
    std::string typeName() const override;

private:
    Case kind_;
};

// Reads the saved analysis behind a claim of the older memory, off the main queue.
namespace LegacyCorrectionArchive {

inline constexpr std::int64_t checkpointLimit = 33'554'432;
inline constexpr std::int64_t contextLimit = 268'435'456;
inline constexpr std::int64_t chunkBytes = 1'048'576;

// The file's bytes: opened without following a link, read in chunks of at most 1 MiB, its size and
// modification time taken again at the end. Throws `pending` for a missing file, a link, another
// kind of file, a size over `limit` or a file that changed while read; CancellationError on stop.
// Blocking.
std::string read(const std::filesystem::path& file, std::int64_t limit, const std::stop_token& stop = {});
// The verified archive of `claim` under the journal folder; throws `pending` for missing or
// mismatching files, decoding errors and the resolver's refusals unchanged. Blocking.
UnderstandingEngine::LegacyCorrectionResolver resolver(const std::filesystem::path& journalFolder,
                                                       const UnderstandingEngine::MemoryClaimRecord& claim,
                                                       const std::stop_token& stop = {});
// The same on `background`.
Platform::Task<std::shared_ptr<const UnderstandingEngine::LegacyCorrectionResolver>> load(
    Platform::Background& background, std::filesystem::path journalFolder, UnderstandingEngine::MemoryClaimRecord claim,
    std::stop_token stop = {});

} // namespace LegacyCorrectionArchive

// Carries the corrections made on the older claim memory into the hourly memory store. Main queue
// only; every store call, file read and resolution runs on `background`. It keeps no record of a
// finished import: each pass compares the claim memory with the hourly store and does what is
// missing. A correction that cannot be verified yet is marked pending in the store, so no hour it
// concerns is rebuilt without it; one whose observations are gone for good is left out.
class LegacyCorrectionImporter final : public std::enable_shared_from_this<LegacyCorrectionImporter> {
public:
    using Store = std::function<std::shared_ptr<UnderstandingEngine::HourlyMemoryStore>()>;
    using Snapshot = std::function<Platform::Task<UnderstandingEngine::MemorySnapshot>()>;
    using Load = std::function<Platform::Task<std::shared_ptr<const UnderstandingEngine::LegacyCorrectionResolver>>(
        UnderstandingEngine::MemoryClaimRecord)>;
    using Detail = std::function<Platform::Task<std::optional<UnderstandingEngine::LocalVazozerDetail>>(Platform::UUID)>;

    static constexpr std::int64_t maximumCorrections = 128;

    LegacyCorrectionImporter(Platform::Background& background, Store store, Snapshot snapshot, Load load, Detail detail);

    // One pass over the claim memory; the number of corrections it left pending.
    Platform::Task<std::int64_t> restoreLegacy(std::stop_token stop = {});
    // Imports one correction of a legacy claim.
    Platform::Task<void> importOne(UnderstandingEngine::HumanAssertion assertion,
                                   UnderstandingEngine::MemoryClaimRecord claim, std::stop_token stop = {});
    // Runs a pass, then the store's active corrections (at most 128) for a question; refuses with
    // `pending` or `tooManyCorrections`.
    Platform::Task<std::vector<UnderstandingEngine::LocalMemoryCorrection>> importAll(std::stop_token stop = {});
    // Ends the running operations at their next check.
    void invalidate() noexcept { ++revision_; }
    // The ids of the corrections the last pass left out for good.
    const std::vector<Platform::UUID>& leftOut() const noexcept { return leftOut_; }

    // Runs before the hourly chronicles admit an index commit: a pass whose outcome goes to the
    // corrections coordinator (when it is still there). A cancelled pass reports nothing; another
    // error is reported and thrown again.
    static Platform::Task<void> beforeIndexAdmission(std::weak_ptr<LegacyCorrectionImporter> importer,
                                                     std::weak_ptr<LocalCorrectionCoordinator> corrections,
                                                     std::stop_token stop = {});

private:
    enum class Marking { marked, leftOut };
    Platform::Task<Marking> markPending(std::shared_ptr<UnderstandingEngine::HourlyMemoryStore> store, Platform::UUID id,
                                        std::vector<Platform::UUID> sources);
    void check(std::uint64_t revision, const std::stop_token& stop) const;

    Platform::Background& background_;
    Store store_;
    Snapshot snapshot_;
    Load load_;
    Detail detail_;
    std::uint64_t revision_ = 0;
    std::vector<Platform::UUID> leftOut_;
};

} // namespace TarvoVuvoApp
