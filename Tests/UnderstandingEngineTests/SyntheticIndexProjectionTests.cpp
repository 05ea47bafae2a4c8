#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <unordered_set>

#include "LocalVazozerIndexTestSupport.hpp"
#include "ObserverResilience/BenchJSON.hpp"
#include "ObserverResilience/SyntheticJournalFixture.hpp"
#include "UnderstandingEngine/LocalVazozerIndex.hpp"
#include "UnderstandingEngine/LocalVazozerIndexError.hpp"
#include "UnderstandingEngine/SyntheticIndexProjection.hpp"

using namespace UnderstandingEngine;
using LocalVazozerIndexTesting::TemporaryFolder;
using Corruption = IndexCorruption::Case;
using IndexCase = LocalVazozerIndexError::Case;

namespace {

const ObserverResilience::SyntheticJournalPlan plan(11, 48, Platform::Date::fromSecondsSince1970(1704099600));

std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

class SyntheticIndexProjectionTest : public ::testing::Test {
protected:
    std::filesystem::path indexPath() const { return folder.path() / "index" / "index.sqlite"; }
    std::filesystem::path journal() const { return folder.path() / "journal"; }
    std::unique_ptr<LocalVazozerIndex> open() {
        return std::make_unique<LocalVazozerIndex>(indexPath().string(), true);
    }
    TemporaryFolder folder;
};

} // namespace

TEST_F(SyntheticIndexProjectionTest, EmptyJournalEmptiesTheIndex) {
    ObserverResilience::SyntheticJournalFixture::write(plan, journal());
    auto index = open();
    SyntheticJournalFixture::buildOfficialIndex(journal(), *index);
    ASSERT_FALSE(index->isEmpty());

    const auto empty = folder.path() / "empty";
    std::filesystem::create_directories(empty);
    writeBytes(empty / "not-a-record.json", "{");
    const auto build = SyntheticJournalFixture::buildOfficialIndex(empty, *index);
    EXPECT_EQ(build.filtering, SensitiveEvidenceFilteringStatistics());
    EXPECT_EQ(build.filtering.version, "sensitive-evidence-filter-v3");
    EXPECT_EQ(build.body, PageBodyStatistics());
    EXPECT_EQ(build.observations, 0);
    EXPECT_TRUE(index->isEmpty());

    const auto projection = IndexProjection::vazozer(*index);
    EXPECT_EQ(projection.summary, LocalVazozerIndexSummary());
    EXPECT_TRUE(projection.timeLedger.empty());
    EXPECT_TRUE(projection.hours.empty());
    EXPECT_EQ(projection.eventCount(), 0);
    EXPECT_EQ(projection.visitCount(), 0);
    ASSERT_EQ(projection.searches.size(), 6u);
    for (const auto& [query, ids] : projection.searches) EXPECT_TRUE(ids.empty()) << query;
    EXPECT_EQ(IndexProjection::queries[2], "caf\xC3\xA9");
}

TEST_F(SyntheticIndexProjectionTest, ProjectionOfABuiltJournal) {
    ObserverResilience::SyntheticJournalFixture::write(plan, journal());
    auto index = open();
    const auto build = SyntheticJournalFixture::buildOfficialIndex(journal(), *index);
    EXPECT_EQ(build.observations, 48);
    EXPECT_EQ(build.body.version, "page-body-structural-v1");

    const auto projection = IndexProjection::vazozer(*index);
    ASSERT_FALSE(projection.hours.empty());
    std::int64_t events = 0;
    for (std::size_t i = 0; i < projection.hours.size(); ++i) {
        events += projection.hours[i].events;
        if (i > 0) {
            EXPECT_LT(projection.hours[i - 1].hourStart.secondsSince1970, projection.hours[i].hourStart.secondsSince1970);
        }
    }
    EXPECT_EQ(projection.eventCount(), events);
    EXPECT_GT(projection.visitCount(), 0);
    EXPECT_LE(projection.visitCount(), projection.eventCount());
    for (std::size_t i = 1; i < projection.details.size(); ++i) {
        EXPECT_LE(projection.details[i - 1].id.uuidString(), projection.details[i].id.uuidString());
    }
    EXPECT_EQ(projection.searches.size(), 6u);
    EXPECT_FALSE(projection.searches.at("Alpha").empty());

    const auto digest = projection.digest();
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(IndexProjection::vazozer(*index), projection);
    EXPECT_EQ(IndexProjection::vazozer(*index).digest(), digest);
    EXPECT_EQ(ObserverResilience::BenchJSON::decode<IndexProjection>(ObserverResilience::BenchJSON::encode(projection)),
              projection);

    auto broken = projection;
    broken.hours[0].observedSeconds = std::nan("");
    EXPECT_EQ(broken.digest(), "");
}

TEST_F(SyntheticIndexProjectionTest, ByteDamageFollowsItsRule) {
    const auto file = folder.path() / "f";
    const auto damaged = [&](Corruption kind, const std::string& bytes) {
        writeBytes(file, bytes);
        IndexCorruption(kind).apply(file);
        return bytesOf(file);
    };
    const std::vector<std::pair<std::size_t, std::size_t>> truncations = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}};
    for (const auto& [size, kept] : truncations) {
        EXPECT_EQ(damaged(Corruption::truncated, std::string(size, 'a')), std::string(kept, 'a')) << size;
    }
    EXPECT_EQ(damaged(Corruption::headerOverwritten, std::string(50, 'a')), std::string(50, '\xFF'));
    EXPECT_EQ(damaged(Corruption::headerOverwritten, std::string(200, 'a')),
              std::string(128, '\xFF') + std::string(72, 'a'));
    EXPECT_EQ(damaged(Corruption::pageZeroed, std::string(12'288, 'a')), std::string(12'288, 'a'));
    EXPECT_EQ(damaged(Corruption::pageZeroed, std::string(14'000, 'a')),
              std::string(12'288, 'a') + std::string(1'712, '\0'));
    EXPECT_EQ(damaged(Corruption::pageZeroed, std::string(20'000, 'a')),
              std::string(12'288, 'a') + std::string(4'096, '\0') + std::string(3'616, 'a'));

    const auto missing = folder.path() / "missing";
    for (const auto kind : {Corruption::schemaV1, Corruption::schemaV2}) {
        EXPECT_THROW(IndexCorruption(kind).apply(missing), LocalVazozerIndexError);
        EXPECT_FALSE(std::filesystem::exists(missing));
        writeBytes(file, "not a database at all, not even close to one");
        try {
            IndexCorruption(kind).apply(file);
            ADD_FAILURE() << "schema damage applied to a plain file";
        } catch (const LocalVazozerIndexError& error) {
            EXPECT_EQ(error.kind(), IndexCase::corruptIndex);
        }
    }
    EXPECT_THROW(IndexCorruption(Corruption::missingFile).apply(missing), std::filesystem::filesystem_error);
    EXPECT_THROW(IndexCorruption(Corruption::truncated).apply(missing), std::filesystem::filesystem_error);
}

TEST_F(SyntheticIndexProjectionTest, DamagedIndexesAreDetectedAsAgreed) {
    ObserverResilience::SyntheticJournalFixture::write(plan, journal());
    {
        auto index = open();
        SyntheticJournalFixture::buildOfficialIndex(journal(), *index);
    }
    const auto pristine = bytesOf(indexPath());
    for (const auto kind : IndexCorruption::allCases) {
        const IndexCorruption corruption(kind);
        SCOPED_TRACE(std::string(corruption.rawValue()));
        writeBytes(indexPath(), pristine);
        corruption.apply(indexPath());
        const bool exists = std::filesystem::exists(indexPath());
        const auto afterDamage = exists ? bytesOf(indexPath()) : std::string();
        std::optional<LocalVazozerIndexError> openError;
        std::optional<LocalVazozerIndexError> projectionError;
        bool openedEmpty = false;
        try {
            auto index = open();
            openedEmpty = index->isEmpty();
            try {
                IndexProjection::vazozer(*index);
            } catch (const LocalVazozerIndexError& error) {
                projectionError = error;
            }
        } catch (const LocalVazozerIndexError& error) {
            openError = error;
        }
        const bool unchanged = exists && bytesOf(indexPath()) == afterDamage;
        EXPECT_TRUE(corruption.detectionMatchesContract(openError ? &*openError : nullptr,
                                                        projectionError ? &*projectionError : nullptr, unchanged,
                                                        openedEmpty));
        std::filesystem::remove(indexPath());
    }
}

TEST(IndexCorruptionTest, ContractJudgement) {
    const LocalVazozerIndexError corrupt(IndexCase::corruptIndex);
    const auto database267 = LocalVazozerIndexError::database(267);
    const auto database26 = LocalVazozerIndexError::database(26);
    const auto database5 = LocalVazozerIndexError::database(5);
    const LocalVazozerIndexError unsupported(IndexCase::unsupportedSchema);
    const auto rebuild1 = LocalVazozerIndexError::rebuildRequired(1);
    const auto rebuild2 = LocalVazozerIndexError::rebuildRequired(2);
    const std::runtime_error other("other");
    struct Case {
        Corruption kind;
        const std::exception* open;
        const std::exception* projection;
        bool unchanged;
        bool empty;
        bool expected;
    };
    const std::vector<Case> cases = {
        {Corruption::pageZeroed, &database267, nullptr, true, false, true},
        {Corruption::pageZeroed, &database267, nullptr, false, false, false},
        {Corruption::pageZeroed, nullptr, &corrupt, true, false, true},
        {Corruption::pageZeroed, &unsupported, &corrupt, true, false, false},
        {Corruption::pageZeroed, nullptr, nullptr, true, true, false},
        {Corruption::truncated, &database26, nullptr, true, false, true},
        {Corruption::headerOverwritten, &database5, nullptr, true, false, false},
        {Corruption::headerOverwritten, &other, &corrupt, true, false, false},
        {Corruption::schemaV1, &rebuild1, &corrupt, true, false, true},
        {Corruption::schemaV1, &rebuild1, nullptr, false, false, false},
        {Corruption::schemaV2, &rebuild1, nullptr, true, false, false},
        {Corruption::schemaV2, &other, nullptr, true, false, false},
        {Corruption::missingFile, nullptr, nullptr, false, true, true},
        {Corruption::missingFile, nullptr, nullptr, true, false, false},
        {Corruption::missingFile, nullptr, &corrupt, true, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IndexCorruption(c.kind).detectionMatchesContract(c.open, c.projection, c.unchanged, c.empty),
                  c.expected)
            << IndexCorruption(c.kind).rawValue() << " " << (&c - cases.data());
    }
    for (const auto kind : IndexCorruption::allCases) {
        const IndexCorruption corruption(kind);
        EXPECT_EQ(IndexCorruption::fromRawValue(corruption.rawValue()), corruption);
        EXPECT_EQ(ObserverResilience::BenchJSON::encode(corruption), "\"" + std::string(corruption.rawValue()) + "\"");
    }
    EXPECT_EQ(IndexCorruption::fromRawValue("Truncated"), std::nullopt);
    const std::unordered_set<IndexCorruption> distinct(IndexCorruption::allCases.begin(), IndexCorruption::allCases.end());
    EXPECT_EQ(distinct.size(), 6u);
}
