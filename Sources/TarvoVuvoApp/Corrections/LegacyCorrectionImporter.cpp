#include "TarvoVuvoApp/Corrections/LegacyCorrectionImporter.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Background.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionCoordinator.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreError.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"
#include "UnderstandingEngine/UnderstandingRun.hpp"

namespace TarvoVuvoApp {

namespace fs = std::filesystem;
using Citation = UnderstandingEngine::HourlyMemoryCitation;
using UnderstandingEngine::HourlyMemoryStore;
using UnderstandingEngine::HourlyMemoryStoreError;
using UnderstandingEngine::HumanAssertion;
using UnderstandingEngine::LocalMemoryCorrection;
using UnderstandingEngine::MemoryClaimRecord;
using UnderstandingEngine::MemorySourceID;
using ImportCase = LegacyCorrectionImportError::Case;

namespace {

const char* messageOf(ImportCase kind) {
    switch (kind) {
    case ImportCase::pending:
        return "A human intervention is kept, but its archived source cannot be verified yet.";
    case ImportCase::tooManyCorrections:
        return "More than 128 interventions concern the memory. Preparation is suspended so that none is forgotten.";
    case ImportCase::unimportable:
        return "An older correction was left out: the observations it concerns are no longer kept.";
    }
    return "";
}

[[noreturn]] void pending() { throw LegacyCorrectionImportError(ImportCase::pending); }

// Byte for byte: id, text, creation time and provenance.
bool sameAssertion(const HumanAssertion& a, const HumanAssertion& b) {
    return a.id == b.id && a.text == b.text && a.createdAt == b.createdAt &&
           a.provenance.interventionID == b.provenance.interventionID && a.provenance.kind == b.provenance.kind;
}

// The observation and capture ids of a source scope; contexts and evidence give none.
std::vector<Platform::UUID> sourceIDs(const UnderstandingEngine::MemorySourceSet& sources) {
    std::vector<Platform::UUID> ids;
    for (const auto& source : sources) {
        if (source.kind() == MemorySourceID::Case::observation) ids.push_back(source.observationID());
        if (source.kind() == MemorySourceID::Case::vazozer) ids.push_back(source.id());
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<Platform::UUID> claimSourceIDs(const MemoryClaimRecord& claim) {
    UnderstandingEngine::MemorySourceSet sources;
    std::vector<Platform::UUID> ids;
    for (const auto& citation : claim.claim.citations) ids.push_back(citation.observationID);
    for (const auto& dependency : claim.dependencies) {
        if (dependency.isSource()) sources.insert(dependency.sourceID());
    }
    for (const auto& id : sourceIDs(sources)) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bool isRealDirectory(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

} // namespace

LegacyCorrectionImportError::LegacyCorrectionImportError(Case kind) : Platform::Error(messageOf(kind)), kind_(kind) {}

std::string LegacyCorrectionImportError::typeName() const { return "LegacyCorrectionImportError"; }

std::string LegacyCorrectionArchive::read(const fs::path& file, std::int64_t limit, const std::stop_token& stop) {
    Descriptor descriptor;
    descriptor.fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor.fd < 0) pending();
    struct stat before {};
    if (::fstat(descriptor.fd, &before) != 0 || !S_ISREG(before.st_mode) || before.st_size < 0 || before.st_size > limit) {
        pending();
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(before.st_size));
    std::string chunk;
    for (;;) {
        Platform::throwIfCancelled(stop);
        const auto remaining = limit - static_cast<std::int64_t>(bytes.size());
        chunk.resize(static_cast<std::size_t>(std::min(remaining + 1, chunkBytes)));
        const auto count = ::read(descriptor.fd, chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            throw Platform::SystemError("read", errno);
        }
        if (count == 0) break;
        if (count > remaining) pending();
        bytes.append(chunk.data(), static_cast<std::size_t>(count));
        Platform::throwIfCancelled(stop);
    }
    struct stat after {};
    if (::fstat(descriptor.fd, &after) != 0 || after.st_size != before.st_size ||
        static_cast<std::int64_t>(bytes.size()) != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
        pending();
    }
    return bytes;
}

UnderstandingEngine::LegacyCorrectionResolver LegacyCorrectionArchive::resolver(const fs::path& journalFolder,
                                                                                const MemoryClaimRecord& claim,
                                                                                const std::stop_token& stop) {
    const auto analyses = journalFolder / ".understanding-analyses";
    const auto contextID = claim.reference.report.contextID;
    const auto analysis = analyses / contextID.uuidString();
    if (!isRealDirectory(analyses) || !isRealDirectory(analysis)) pending();

    const auto checkpointBytes = read(analysis / "checkpoint.json", checkpointLimit, stop);
    Platform::JSON::Decoder decoder;
    decoder.dates = Platform::JSON::DateStrategy::millisecondsSince1970;
    const auto checkpoint = Platform::JSON::parse(checkpointBytes);
    const Platform::JSON::Node node(checkpoint, decoder);
    const auto schemaVersion = node.required<std::int64_t>("schemaVersion");
    const auto checkpointContext = node.required<Platform::UUID>("contextID");
    const auto contextDigest = node.required<std::string>("contextSHA256");
    std::optional<UnderstandingEngine::UnderstandingRun> run;
    if (node.has("run") && !node.member("run").isNull()) run = node.member("run").as<UnderstandingEngine::UnderstandingRun>();

    const auto contextBytes = read(analysis / "context.json", contextLimit, stop);
    Platform::throwIfCancelled(stop);
    const auto digest = Platform::sha256Hex(contextBytes);
    if (schemaVersion != 1 || checkpointContext != contextID || contextDigest != digest || !run) pending();

    const auto context =
        UnderstandingCore::decodeSessionContext(contextBytes, UnderstandingCore::SessionContextJSONForm::savedAnalysis);
    return UnderstandingEngine::LegacyCorrectionResolver(claim, context, run->report);
}

Platform::Task<std::shared_ptr<const UnderstandingEngine::LegacyCorrectionResolver>> LegacyCorrectionArchive::load(
    Platform::Background& background, fs::path journalFolder, MemoryClaimRecord claim, std::stop_token stop) {
    Platform::throwIfCancelled(stop);
    auto work = [&] {
        return std::make_shared<const UnderstandingEngine::LegacyCorrectionResolver>(resolver(journalFolder, claim, stop));
    };
    auto result = co_await background.run(work);
    Platform::throwIfCancelled(stop);
    co_return result;
}

LegacyCorrectionImporter::LegacyCorrectionImporter(Platform::Background& background, Store store, Snapshot snapshot,
                                                   Load load, Detail detail)
    : background_(background),
      store_(std::move(store)),
      snapshot_(std::move(snapshot)),
      load_(std::move(load)),
      detail_(std::move(detail)) {}

void LegacyCorrectionImporter::check(std::uint64_t revision, const std::stop_token& stop) const {
    if (revision != revision_ || stop.stop_requested()) throw Platform::CancellationError();
}

Platform::Task<LegacyCorrectionImporter::Marking> LegacyCorrectionImporter::markPending(
    std::shared_ptr<HourlyMemoryStore> store, Platform::UUID id, std::vector<Platform::UUID> sources) {
    // Nothing to wait on: the store would refuse the empty set and every later pass with it.
    if (sources.empty()) co_return Marking::leftOut;
    auto work = [&] {
        const HourlyMemoryStore::SourceSet set(sources.begin(), sources.end());
        try {
            store->markPendingHumanCorrection(id, set);
            return Marking::marked;
        } catch (const HourlyMemoryStoreError& error) {
            if (error.kind() != HourlyMemoryStoreError::Case::deletedSource) throw;
        }
        // Some sources were erased from the capture: wait on those still kept, if any.
        bool marked = false;
        for (const auto& source : sources) {
            try {
                store->markPendingHumanCorrection(id, {source});
                marked = true;
            } catch (const HourlyMemoryStoreError& error) {
                if (error.kind() != HourlyMemoryStoreError::Case::deletedSource) throw;
            }
        }
        return marked ? Marking::marked : Marking::leftOut;
    };
    co_return co_await background_.run(work);
}

Platform::Task<void> LegacyCorrectionImporter::importOne(HumanAssertion assertion, MemoryClaimRecord claim,
                                                         std::stop_token stop) {
    auto self = shared_from_this();
    const auto revision = revision_;
    auto store = store_();
    if (!store) throw UnderstandingEngine::LocalMemoryRetrievalError(UnderstandingEngine::LocalMemoryRetrievalError::Case::staleCorrection);

    auto readRevision = [&] { return store->humanCorrectionRevision(); };
    const auto before = co_await background_.run(readRevision);
    check(revision, stop);

    std::optional<LocalMemoryCorrection> existing;
    bool retired = false;
    auto lookUp = [&] {
        try {
            existing = store->humanCorrection(assertion.id);
        } catch (const HourlyMemoryStoreError& error) {
            if (error.kind() != HourlyMemoryStoreError::Case::retiredCorrection) throw;
            retired = true;
        }
    };
    co_await background_.run(lookUp);
    check(revision, stop);
    if (retired) co_return;

    if (existing) {
        if (!sameAssertion(existing->assertion, assertion)) throw HourlyMemoryStoreError(HourlyMemoryStoreError::Case::conflictingResult);
        auto again = [&] {
            try {
                store->importHumanCorrection(*existing, claim.reference, before);
            } catch (const HourlyMemoryStoreError& error) {
                if (error.kind() != HourlyMemoryStoreError::Case::retiredCorrection) throw;
            }
        };
        co_await background_.run(again);
        check(revision, stop);
        co_return;
    }

    if (co_await markPending(store, assertion.id, claimSourceIDs(claim)) == Marking::leftOut) {
        check(revision, stop);
        leftOut_.push_back(assertion.id);
        throw LegacyCorrectionImportError(ImportCase::unimportable);
    }
    check(revision, stop);
    const auto expected = co_await background_.run(readRevision);
    check(revision, stop);

    std::vector<Citation> targets;
    std::exception_ptr failure;
    try {
        const auto resolver = co_await load_(claim);
        check(revision, stop);
        for (const auto& citation : resolver->citations()) {
            const auto detail = co_await detail_(citation.observationID);
            if (!detail) pending();
            check(revision, stop);
            auto resolve = [&] { return resolver->resolve(citation, *detail); };
            targets.push_back(co_await background_.run(resolve));
            check(revision, stop);
        }
    } catch (const Platform::CancellationError&) {
        failure = std::current_exception();
    } catch (...) {
        failure = std::make_exception_ptr(LegacyCorrectionImportError(ImportCase::pending));
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::CancellationError&) {
            throw Platform::CancellationError();
        } catch (...) {
        }
        check(revision, stop);
        pending();
    }

    const LocalMemoryCorrection correction{assertion, targets};
    auto write = [&] { store->importHumanCorrection(correction, claim.reference, expected); };
    co_await background_.run(write);
    check(revision, stop);
}

Platform::Task<std::int64_t> LegacyCorrectionImporter::restoreLegacy(std::stop_token stop) {
    auto self = shared_from_this();
    const auto revision = revision_;
    auto store = store_();
    if (!store) throw UnderstandingEngine::LocalMemoryRetrievalError(UnderstandingEngine::LocalMemoryRetrievalError::Case::staleCorrection);
    const auto snapshot = co_await snapshot_();
    check(revision, stop);
    leftOut_.clear();

    std::vector<const UnderstandingEngine::HumanCorrection*> missing;
    for (const auto& correction : snapshot.corrections) {
        if (correction.state != UnderstandingEngine::HumanCorrection::State::active) continue;
        std::optional<LocalMemoryCorrection> existing;
        bool retired = false;
        auto lookUp = [&] {
            try {
                existing = store->humanCorrection(correction.assertion.id);
            } catch (const HourlyMemoryStoreError& error) {
                if (error.kind() != HourlyMemoryStoreError::Case::retiredCorrection) throw;
                retired = true;
            }
        };
        co_await background_.run(lookUp);
        check(revision, stop);
        if (retired) continue;
        if (existing) {
            if (!sameAssertion(existing->assertion, correction.assertion)) {
                throw HourlyMemoryStoreError(HourlyMemoryStoreError::Case::conflictingResult);
            }
            continue;
        }
        missing.push_back(&correction);
    }

    std::int64_t left = 0;
    auto keepPending = [&](const UnderstandingEngine::HumanCorrection& correction) -> Platform::Task<void> {
        if (co_await markPending(store, correction.assertion.id, sourceIDs(correction.sourceScope)) == Marking::leftOut) {
            leftOut_.push_back(correction.assertion.id);
        } else {
            ++left;
        }
    };

    if (static_cast<std::int64_t>(missing.size()) > maximumCorrections) {
        for (const auto* correction : missing) {
            co_await keepPending(*correction);
            check(revision, stop);
        }
        co_return left;
    }

    std::sort(missing.begin(), missing.end(), [](const auto* a, const auto* b) {
        return a->assertion.id.uuidString() < b->assertion.id.uuidString();
    });
    for (const auto* correction : missing) {
        check(revision, stop);
        const UnderstandingEngine::MemoryClaimView* claim = nullptr;
        if (correction->target) {
            for (const auto& view : snapshot.claims) {
                if (view.record.reference == *correction->target) {
                    claim = &view;
                    break;
                }
            }
        }
        if (!claim) {
            co_await keepPending(*correction);
            continue;
        }
        try {
            co_await importOne(correction->assertion, claim->record, stop);
        } catch (const LegacyCorrectionImportError& error) {
            if (error.kind() != ImportCase::unimportable) ++left;
        } catch (const Platform::CancellationError&) {
            throw Platform::CancellationError();
        }
    }
    check(revision, stop);
    co_return left;
}

Platform::Task<std::vector<LocalMemoryCorrection>> LegacyCorrectionImporter::importAll(std::stop_token stop) {
    auto self = shared_from_this();
    const auto revision = revision_;
    auto store = store_();
    if (!store) throw UnderstandingEngine::LocalMemoryRetrievalError(UnderstandingEngine::LocalMemoryRetrievalError::Case::staleCorrection);
    const auto left = co_await restoreLegacy(stop);
    check(revision, stop);
    if (left > maximumCorrections) throw LegacyCorrectionImportError(ImportCase::tooManyCorrections);
    if (left > 0) pending();

    auto readRevision = [&] { return store->humanCorrectionRevision(); };
    const auto first = co_await background_.run(readRevision);
    check(revision, stop);
    auto unrepresented = [&] { return store->hasUnrepresentedCorrections(std::nullopt); };
    if (co_await background_.run(unrepresented)) pending();
    check(revision, stop);
    auto page = [&] { return store->humanCorrections(std::nullopt, maximumCorrections, 0); };
    auto corrections = co_await background_.run(page);
    check(revision, stop);
    auto overflow = [&] { return store->humanCorrections(std::nullopt, 1, maximumCorrections); };
    if (!(co_await background_.run(overflow)).empty()) throw LegacyCorrectionImportError(ImportCase::tooManyCorrections);
    check(revision, stop);
    const auto second = co_await background_.run(readRevision);
    if (second.storeID != first.storeID || second.epoch != first.epoch) {
        throw UnderstandingEngine::LocalMemoryRetrievalError(UnderstandingEngine::LocalMemoryRetrievalError::Case::staleCorrection);
    }
    check(revision, stop);
    co_return corrections;
}

Platform::Task<void> LegacyCorrectionImporter::beforeIndexAdmission(std::weak_ptr<LegacyCorrectionImporter> importer,
                                                                    std::weak_ptr<LocalCorrectionCoordinator> corrections,
                                                                    std::stop_token stop) {
    auto owner = importer.lock();
    if (!owner) throw UnderstandingEngine::LocalMemoryRetrievalError(UnderstandingEngine::LocalMemoryRetrievalError::Case::staleCorrection);
    std::exception_ptr outcome;
    try {
        const auto left = co_await owner->restoreLegacy(stop);
        if (left > 0) {
            outcome = std::make_exception_ptr(LegacyCorrectionImportError(ImportCase::pending));
        } else if (!owner->leftOut().empty()) {
            outcome = std::make_exception_ptr(LegacyCorrectionImportError(ImportCase::unimportable));
        }
    } catch (const Platform::CancellationError&) {
        throw Platform::CancellationError();
    } catch (...) {
        const auto error = std::current_exception();
        if (auto coordinator = corrections.lock()) coordinator->legacyImportFinished(error);
        std::rethrow_exception(error);
    }
    if (auto coordinator = corrections.lock()) coordinator->legacyImportFinished(outcome);
}

} // namespace TarvoVuvoApp
