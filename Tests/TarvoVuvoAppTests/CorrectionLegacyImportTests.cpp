#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Corrections/LegacyCorrectionImporter.hpp"
#include "TarvoVuvoApp/Corrections/LocalCorrectionCoordinator.hpp"
#include "TarvoVuvoApp/Host/MainQueueLatch.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/HourlyMemoryStore.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreError.hpp"
#include "UnderstandingEngine/LocalVazozerContent.hpp"
#include "UnderstandingEngine/UnderstandingRun.hpp"
#include "LegacyCorrectionFixtures.hpp"
#include "UnderstandingEngineTests/MemoryFixtures.hpp"
#include "VazozerCoreTests/TemporaryFolder.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace MemoryTesting;
namespace fs = std::filesystem;
using ImportCase = LegacyCorrectionImportError::Case;
using LegacyCorrectionTesting::Archive;
using LegacyCorrectionTesting::writeFile;

template <class F>
std::optional<ImportCase> importFailure(F&& f) {
    try {
        f();
    } catch (const LegacyCorrectionImportError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(CorrectionLegacyArchiveTest, ReadsWithinTheLimitWithoutFollowingLinks) {
    TemporaryFolder folder;
    writeFile(folder.path() / "exact", std::string(100, 'x'));
    writeFile(folder.path() / "over", std::string(101, 'x'));
    fs::create_symlink(folder.path() / "exact", folder.path() / "link");
    fs::create_directories(folder.path() / "folder");
    writeFile(folder.path() / "empty", "");

    EXPECT_EQ(LegacyCorrectionArchive::read(folder.path() / "exact", 100).size(), 100u);
    EXPECT_EQ(LegacyCorrectionArchive::read(folder.path() / "empty", 100), "");
    for (const auto* name : {"over", "link", "folder", "missing"}) {
        EXPECT_EQ(importFailure([&] { LegacyCorrectionArchive::read(folder.path() / name, 100); }), ImportCase::pending)
            << name;
    }
    // Chunks of at most 1 MiB: a file of several chunks is read whole.
    writeFile(folder.path() / "large", std::string(2 * LegacyCorrectionArchive::chunkBytes + 5, 'y'));
    EXPECT_EQ(LegacyCorrectionArchive::read(folder.path() / "large", LegacyCorrectionArchive::checkpointLimit).size(),
              2 * LegacyCorrectionArchive::chunkBytes + 5);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(LegacyCorrectionArchive::read(folder.path() / "exact", 100, stop.get_token()), Platform::CancellationError);
}

TEST(CorrectionLegacyArchiveTest, VerifiesTheCheckpointAgainstItsContext) {
    const Archive archive;
    {
        TemporaryFolder journal;
        archive.save(journal.path());
        const auto resolver = LegacyCorrectionArchive::resolver(journal.path(), archive.claim);
        ASSERT_EQ(resolver.citations().size(), 1u);
        EXPECT_EQ(resolver.resolve(resolver.citations()[0], archive.detail()).quote, "Alpha");
    }
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
        {"schema version 2", [&](const fs::path& j) { archive.save(j, 2); }},
        {"digest in upper case",
         [&](const fs::path& j) {
             const auto bytes = UnderstandingCore::encodeSessionContext(archive.context, UnderstandingCore::SessionContextJSONForm::savedAnalysis);
             auto digest = Platform::sha256Hex(bytes);
             for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             archive.save(j, 1, digest);
         }},
        {"no run", [&](const fs::path& j) { archive.save(j, 1, std::nullopt, false); }},
        {"context changed after the checkpoint",
         [&](const fs::path& j) {
             archive.save(j);
             writeFile(archive.folder(j) / "context.json", "{}");
         }},
        {"analysis folder is a link",
         [&](const fs::path& j) {
             archive.save(j / "elsewhere");
             fs::create_directories(j / ".understanding-analyses");
             fs::create_directory_symlink(archive.folder(j / "elsewhere"), archive.folder(j));
         }},
        {"no analysis", [](const fs::path&) {}},
    };
    for (const auto& c : cases) {
        TemporaryFolder journal;
        c.second(journal.path());
        EXPECT_EQ(importFailure([&] { LegacyCorrectionArchive::resolver(journal.path(), archive.claim); }), ImportCase::pending)
            << c.first;
    }
}

class CorrectionLegacyImportTest : public ::testing::Test {
public:
    void SetUp() override {
        hourly = std::make_shared<UnderstandingEngine::HourlyMemoryStore>(
            journal.path() / "hourly" / "store.sqlite", UnderstandingEngine::HourlyMemoryLimits::maximumArchiveBytes);
        archive.save(journal.path());
        details.push_back(archive.detail());
        importer = std::make_shared<LegacyCorrectionImporter>(
            background, [this] { return hourly; },
            [this]() -> Platform::Task<MemorySnapshot> {
                if (auto latch = snapshotHold) co_await latch->wait();
                co_return snapshot;
            },
            [this](MemoryClaimRecord claim) { return LegacyCorrectionArchive::load(background, journal.path(), claim); },
            [this](Platform::UUID id) -> Platform::Task<std::optional<LocalVazozerDetail>> {
                for (const auto& detail : details) {
                    if (detail.entry.id == id) co_return detail;
                }
                co_return std::nullopt;
            });
        snapshot.claims.push_back({.record = archive.claim});
    }

    HumanCorrection legacy(int n, std::string text, bool withTarget = true) const {
        HumanCorrection correction;
        correction.assertion.id = UnderstandingEngineTesting::uuid(500 + n);
        correction.assertion.text = std::move(text);
        correction.assertion.createdAt = Platform::Date::fromSecondsSince1970(1'700'000'000 + n);
        correction.assertion.provenance.interventionID = correction.assertion.id;
        if (withTarget) correction.target = archive.claim.reference;
        correction.sourceScope.insert(UnderstandingEngine::MemorySourceID::observation(archive.context.id,
                                                                                   archive.context.observations[0].id));
        return correction;
    }

    template <typename T>
    T run(Platform::Task<T> task) {
        return Platform::runToCompletion(queue, std::move(task));
    }

    TemporaryFolder journal;
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    Platform::InlineBackground background{queue};
    Archive archive;
    std::shared_ptr<UnderstandingEngine::HourlyMemoryStore> hourly;
    MemorySnapshot snapshot;
    std::vector<LocalVazozerDetail> details;
    std::shared_ptr<LegacyCorrectionImporter> importer;
    std::shared_ptr<MainQueueLatch> snapshotHold;
};

TEST_F(CorrectionLegacyImportTest, ImportsOnceAndHandsTheCorrectionsToQuestions) {
    snapshot.corrections.push_back(legacy(1, "It was Beta"));
    EXPECT_EQ(run(importer->restoreLegacy()), 0);
    const auto stored = hourly->humanCorrection(snapshot.corrections[0].assertion.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->assertion.text, "It was Beta");
    ASSERT_EQ(stored->targets.size(), 1u);
    EXPECT_EQ(stored->targets[0].quote, "Alpha");

    const auto revision = hourly->humanCorrectionRevision();
    EXPECT_EQ(run(importer->restoreLegacy()), 0); // already there: nothing written
    EXPECT_EQ(hourly->humanCorrectionRevision(), revision);
    EXPECT_EQ(run(importer->importAll()).size(), 1u);

    // The same id with another text is a conflict that ends the pass.
    snapshot.corrections[0].assertion.text = "It was Gamma";
    EXPECT_THROW(run(importer->restoreLegacy()), UnderstandingEngine::HourlyMemoryStoreError);
}

TEST_F(CorrectionLegacyImportTest, KeepsPendingWhatCannotBeVerifiedYet) {
    details.clear(); // the observation is not in the capture index yet
    snapshot.corrections.push_back(legacy(1, "Not indexed yet"));
    snapshot.corrections.push_back(legacy(2, "Claim gone", false));
    EXPECT_EQ(run(importer->restoreLegacy()), 2);
    EXPECT_TRUE(hourly->hasUnrepresentedCorrections(std::nullopt));
    EXPECT_EQ(importFailure([&] { run(importer->importAll()); }), ImportCase::pending);

    // Once the observation is indexed, the next pass imports the first.
    details.push_back(archive.detail());
    EXPECT_EQ(run(importer->restoreLegacy()), 1);
    EXPECT_TRUE(hourly->humanCorrection(snapshot.corrections[0].assertion.id));
}

TEST_F(CorrectionLegacyImportTest, LeavesOutNotesThatCanNeverBeImported) {
    // No observation to wait on: only a context in its scope, and no claim.
    auto contextOnly = legacy(1, "Context only", false);
    contextOnly.sourceScope = {UnderstandingEngine::MemorySourceID::context(archive.context.id)};
    // Every observation it cites erased from the capture.
    auto erased = legacy(2, "Erased");
    hourly->deleteSources({archive.context.observations[0].id});
    snapshot.corrections = {contextOnly, erased};

    auto corrections = LocalCorrectionCoordinator::make(
        queue, clock, nullptr, []() -> Platform::Task<void> { co_return; }, []() -> Platform::Task<void> { co_return; },
        [](std::vector<UnderstandingEngine::HourlyMemoryCitation>, std::stop_token) -> Platform::Task<void> { co_return; },
        [] {}, [] {});
    run(LegacyCorrectionImporter::beforeIndexAdmission(importer, corrections));
    EXPECT_EQ(importer->leftOut().size(), 2u);
    EXPECT_EQ(corrections->notice(), "An older correction was left out: the observations it concerns are no longer kept.");
    EXPECT_FALSE(hourly->hasUnrepresentedCorrections(std::nullopt));
    EXPECT_TRUE(run(importer->importAll()).empty()); // questions go on
}

TEST_F(CorrectionLegacyImportTest, MoreThanOneHundredTwentyEightMissingAreAllKeptPending) {
    for (int n = 0; n < 129; ++n) snapshot.corrections.push_back(legacy(n, "Note " + std::to_string(n)));
    EXPECT_EQ(run(importer->restoreLegacy()), 129);
    EXPECT_TRUE(hourly->humanCorrections(std::nullopt, 1, 0).empty());
    EXPECT_EQ(importFailure([&] { run(importer->importAll()); }), ImportCase::tooManyCorrections);

}

TEST_F(CorrectionLegacyImportTest, AtTheCapQuestionsTakeAllAndOneMoreIsRefused) {
    for (int n = 0; n < 128; ++n) snapshot.corrections.push_back(legacy(n, "Note " + std::to_string(n)));
    auto corrections = LocalCorrectionCoordinator::make(
        queue, clock, nullptr, []() -> Platform::Task<void> { co_return; }, []() -> Platform::Task<void> { co_return; },
        [](std::vector<UnderstandingEngine::HourlyMemoryCitation>, std::stop_token) -> Platform::Task<void> { co_return; },
        [] {}, [] {});
    corrections->legacyImportFinished(std::make_exception_ptr(LegacyCorrectionImportError(ImportCase::pending)));
    run(LegacyCorrectionImporter::beforeIndexAdmission(importer, corrections));
    EXPECT_FALSE(corrections->notice()); // nothing left pending clears the notice
    EXPECT_EQ(run(importer->importAll()).size(), 128u);

    snapshot.corrections.push_back(legacy(128, "Note 128"));
    EXPECT_EQ(run(importer->restoreLegacy()), 0);
    EXPECT_EQ(importFailure([&] { run(importer->importAll()); }), ImportCase::tooManyCorrections);
}

TEST_F(CorrectionLegacyImportTest, InvalidationEndsAPassAtItsNextCheck) {
    snapshot.corrections.push_back(legacy(1, "Note"));
    snapshotHold = std::make_shared<MainQueueLatch>(queue);
    bool cancelled = false;
    Platform::spawn(queue, [&, importer = importer](std::stop_token) -> Platform::Task<void> {
        try {
            co_await importer->restoreLegacy();
        } catch (const Platform::CancellationError&) {
            cancelled = true;
        }
    });
    queue.runUntilIdle(); // the pass waits on the claim memory
    importer->invalidate();
    snapshotHold->open();
    queue.runUntilIdle();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(hourly->humanCorrection(snapshot.corrections[0].assertion.id));
}

} // namespace
