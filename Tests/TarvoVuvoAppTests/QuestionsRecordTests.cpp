#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionHistoryFile.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionRecord.hpp"
#include "TarvoVuvoApp/Questions/QuestionFailure.hpp"

using namespace TarvoVuvoApp;
using namespace UnderstandingEngine;
namespace fs = std::filesystem;
using State = LocalQuestionAdmission::State;

namespace {

const Platform::UUID eventA = Platform::UUID::parse("AAAAAAAA-0000-4000-8000-000000000001").value();
const Platform::UUID eventB = Platform::UUID::parse("BBBBBBBB-0000-4000-8000-000000000002").value();
const Platform::Date noon = Platform::Date::parseISO8601("2026-03-10T12:00:00Z").value();

LocalQuestionSourceTarget target(const Platform::UUID& event, std::optional<std::int64_t> block) {
    return {event, std::nullopt, std::string("window"), std::nullopt, block};
}

LocalQuestionRecord record(std::string question) {
    LocalQuestionRecord result;
    result.id = Platform::UUID::random();
    result.askedAt = noon;
    result.question = std::move(question);
    return result;
}

std::string readBytes(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << bytes;
}

HourlyMemoryAttemptAudit attempt(double reserved, std::optional<double> estimated) {
    HourlyMemoryAttemptAudit result;
    result.number = 1;
    result.model = "m";
    result.reservedCostUSD = reserved;
    result.estimatedCostUSD = estimated;
    return result;
}

struct TempFolder {
    fs::path root = fs::temp_directory_path() / ("questions-" + Platform::UUID::random().lowercased());
    fs::path folder = root / LocalQuestionHistoryFile::folderName;
    TempFolder() { fs::create_directories(root); }
    ~TempFolder() { fs::remove_all(root); }
};

} // namespace

TEST(QuestionsRecord, SourceTargetsAreWrittenCompactlyAndReadInBothForms) {
    LocalQuestionSourceLink link;
    link.alias = "S1";
    link.kind = LocalMemoryQuestionSource::Kind::sourcePassage;
    link.nature = "observed";
    link.title = "Editor";
    link.targets = {target(eventA, 3), target(eventA, 5), target(eventB, std::nullopt)};
    const auto value = Platform::JSON::encode(link);
    EXPECT_FALSE(value.contains("targets"));
    ASSERT_EQ(value["targetBases"].size(), 2u);
    EXPECT_FALSE(value["targetBases"][0].contains("blockIndex"));
    EXPECT_EQ(Platform::JSON::write(value["targetRefs"]), "[[0,3],[0,5],[1,null]]");
    EXPECT_EQ(Platform::JSON::decode<LocalQuestionSourceLink>(value), link);

    auto plain = value;
    plain.erase("targetBases");
    plain.erase("targetRefs");
    plain["targets"] = Platform::JSON::encode(link.targets);
    EXPECT_EQ(Platform::JSON::decode<LocalQuestionSourceLink>(plain), link);
}

TEST(QuestionsRecord, MalformedSourceReferencesAreRefused) {
    LocalQuestionSourceLink link;
    link.alias = "S1";
    link.targets = {target(eventA, std::nullopt), target(eventB, std::nullopt)};
    const auto valid = Platform::JSON::encode(link);
    struct Case {
        const char* refs;
        const char* expected; // absent: decodes
    };
    const std::vector<Case> cases = {
        {"[[0]]", "Invalid source reference"},     {"[[null,1]]", "Invalid source reference"},
        {"[[2,1]]", "Invalid source reference"},   {"[[-1,1]]", "Invalid source reference"},
        {"[[0,1,2]]", "Invalid source reference"}, {"[3]", "Invalid source reference"},
        {"[]", nullptr},
    };
    for (const auto& c : cases) {
        auto value = valid;
        value["targetRefs"] = Platform::JSON::parse(c.refs);
        if (!c.expected) {
            EXPECT_TRUE(Platform::JSON::decode<LocalQuestionSourceLink>(value).targets.empty()) << c.refs;
            continue;
        }
        try {
            Platform::JSON::decode<LocalQuestionSourceLink>(value);
            ADD_FAILURE() << "accepted " << c.refs;
        } catch (const Platform::JSON::DecodingError& error) {
            EXPECT_EQ(error.detail(), c.expected) << c.refs;
        }
    }
    auto withBlockBase = valid;
    withBlockBase["targetBases"][0]["blockIndex"] = 4;
    withBlockBase["targetRefs"] = Platform::JSON::parse("[[0,1]]");
    EXPECT_THROW(Platform::JSON::decode<LocalQuestionSourceLink>(withBlockBase), Platform::JSON::DecodingError);
    auto ambiguous = valid;
    ambiguous["targets"] = Platform::JSON::Value::array();
    try {
        Platform::JSON::decode<LocalQuestionSourceLink>(ambiguous);
        ADD_FAILURE() << "ambiguous targets accepted";
    } catch (const Platform::JSON::DecodingError& error) {
        EXPECT_EQ(error.detail(), "Ambiguous source targets");
    }
    auto halfCompact = valid;
    halfCompact.erase("targetRefs");
    EXPECT_THROW(Platform::JSON::decode<LocalQuestionSourceLink>(halfCompact), Platform::JSON::DecodingError);
}

TEST(QuestionsRecord, LocationsGroupDistinctTargetsByObservation) {
    LocalQuestionSourceLink link;
    link.targets = {target(eventA, 3), target(eventA, 3), target(eventA, 5), target(eventB, std::nullopt)};
    const auto locations = link.locations();
    ASSERT_EQ(locations.size(), 2u);
    EXPECT_EQ(locations[0], (LocalQuestionSourceLink::Location{target(eventA, 3), 2}));
    EXPECT_EQ(locations[1], (LocalQuestionSourceLink::Location{target(eventB, std::nullopt), 1}));
}

TEST(QuestionsRecord, CostPropertiesFollowTheGateOrTheAttempts) {
    const auto id = [] { return Platform::UUID::random(); };
    struct Case {
        const char* name;
        std::optional<bool> gateConsulted;
        std::optional<std::vector<LocalQuestionAdmission>> admissions;
        std::vector<HourlyMemoryAttemptAudit> attempts;
        double accounted;
        bool unknown;
        double unconfirmed;
    };
    const std::vector<Case> cases = {
        {"old record, attempts only", std::nullopt, std::nullopt, {attempt(0.01, 0.004), attempt(0.02, std::nullopt)}, 0.024,
         true, 0},
        {"gate consulted, no admissions", true, std::vector<LocalQuestionAdmission>{}, {attempt(0.01, std::nullopt)}, 0, false,
         0},
        {"settled zero counts zero; refused counts only as provision",
         true,
         std::vector<LocalQuestionAdmission>{{id(), 1, 20'000, State::admitted, 0},
                                             {id(), 2, 10'000, State::refusedByGate, std::nullopt},
                                             {id(), 2, 5'000, State::expiredAfterAdmission, std::nullopt}},
         {},
         0.005,
         true,
         0.01},
        {"gate not consulted ignores admissions", false,
         std::vector<LocalQuestionAdmission>{{id(), 1, 20'000, State::admitted, std::nullopt}}, {attempt(0.03, 0.002)}, 0.002,
         false, 0},
    };
    for (const auto& c : cases) {
        auto r = record("q");
        r.gateConsulted = c.gateConsulted;
        r.admissions = c.admissions;
        r.attempts = c.attempts;
        EXPECT_DOUBLE_EQ(r.accountedCostUSD(), c.accounted) << c.name;
        EXPECT_EQ(r.hasUnknownUsage(), c.unknown) << c.name;
        EXPECT_DOUBLE_EQ(r.unconfirmedProvisionUSD(), c.unconfirmed) << c.name;
    }
    auto r = record("q");
    EXPECT_EQ(r.sentCallCount(), 0);
    r.attempts = {attempt(0.01, 0.01), attempt(0.01, 0.01)};
    EXPECT_EQ(r.sentCallCount(), 1);
    r.levels = std::vector<LocalQuestionLevelSummary>{{1, 2, true, true, {}}, {2, 4, true, false, {}}};
    EXPECT_EQ(r.sentCallCount(), 1);
}

TEST(QuestionsRecord, OlderRecordWithoutOptionalKeysDecodes) {
    const auto r = Platform::JSON::decodeBytes<LocalQuestionRecord>(
        R"({"id":"AAAAAAAA-0000-4000-8000-000000000001","askedAt":1773144000000,"question":"q","statements":[],)"
        R"("sources":[],"attempts":[{"number":1,"model":"m","inputBytes":10,"reservedCostUSD":0.01,"state":"accepted"}]})",
        {Platform::JSON::DateStrategy::millisecondsSince1970});
    EXPECT_EQ(r.askedAt, noon);
    EXPECT_FALSE(r.levels || r.shownLevel || r.admissions || r.gateConsulted || r.retrievalQuestion || r.timeZoneIdentifier);
    EXPECT_EQ(r.sentCallCount(), 1);
    EXPECT_DOUBLE_EQ(r.accountedCostUSD(), 0.01);
    EXPECT_THROW(Platform::JSON::decodeBytes<LocalQuestionRecord>(R"({"id":"AAAAAAAA-0000-4000-8000-000000000001"})"),
                 Platform::JSON::DecodingError);
}

TEST(QuestionsRecord, EvidenceScope) {
    auto citation = [](const Platform::UUID& event, std::optional<std::int64_t> block, std::string quote = "q") {
        UnderstandingEngine::HourlyMemoryCitation result;
        result.eventID = event;
        result.snapshotKey = "window";
        result.blockIndex = block;
        result.quote = std::move(quote);
        return result;
    };
    auto packet = [](std::vector<std::vector<UnderstandingEngine::HourlyMemoryCitation>> sources) {
        LocalMemoryQuestionPacket result;
        for (auto& citations : sources) {
            LocalMemoryQuestionSource source;
            source.citations = std::move(citations);
            result.sources.push_back(std::move(source));
        }
        return result;
    };
    const LocalQuestionEvidenceScope wholeA{{citation(eventA, std::nullopt)}};
    const LocalQuestionEvidenceScope blockA2{{citation(eventA, 2)}};
    struct Case {
        const char* name;
        const LocalQuestionEvidenceScope& scope;
        LocalMemoryQuestionPacket packet;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"whole observation covers any block", wholeA, packet({{citation(eventA, 7, "other")}}), true},
        {"a block does not cover the whole observation", blockA2, packet({{citation(eventA, std::nullopt)}}), false},
        {"same block, quote ignored", blockA2, packet({{citation(eventA, 2, "changed")}}), true},
        {"another observation", wholeA, packet({{citation(eventB, 1)}}), false},
        {"no sources", blockA2, packet({}), true},
        {"a source without citations", wholeA, packet({{}}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.scope.accepts(c.packet), c.accepted) << c.name;
    EXPECT_FALSE(LocalQuestionEvidenceScope{}.accepts(packet({})));

    LocalQuestionEvidenceScope::Fact noted;
    noted.humanNote = LocalMemoryCorrection{};
    noted.humanNote->targets = {citation(eventA, 1, "first"), citation(eventA, 1, "repeat")};
    noted.claim.citations = {citation(eventB, 9)};
    LocalQuestionEvidenceScope::Fact claimed;
    claimed.claim.citations = {citation(eventB, 4), citation(eventA, 1)};
    const auto scope = LocalQuestionEvidenceScope::make({noted, claimed});
    ASSERT_TRUE(scope);
    ASSERT_EQ(scope->citations.size(), 2u);
    EXPECT_EQ(scope->citations[0].quote, "first");
    EXPECT_EQ(scope->citations[1].eventID, eventB);
    EXPECT_FALSE(LocalQuestionEvidenceScope::make({LocalQuestionEvidenceScope::Fact{}}));
}

TEST(QuestionsHistoryFile, SaveKeepsTwentyAndLoadsThemBack) {
    TempFolder temp;
    std::vector<LocalQuestionRecord> questions;
    for (int index = 0; index < 21; ++index) questions.push_back(record("question " + std::to_string(index)));
    questions[0].sources.push_back({"S1", LocalMemoryQuestionSource::Kind::sourceBlock, "n", "a/b", {target(eventA, 1)}, {}});
    std::int64_t omitted = 2;
    LocalQuestionHistoryFile::save(temp.folder, questions, omitted);
    EXPECT_EQ(questions.size(), 20u);
    EXPECT_EQ(omitted, 3);
    EXPECT_EQ(questions.back().question, "question 19");

    struct stat status {};
    ASSERT_EQ(::stat(temp.folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    const auto bytes = readBytes(temp.folder / LocalQuestionHistoryFile::fileName);
    EXPECT_NE(bytes.find(R"("a\/b")"), std::string::npos); // slashes escaped
    EXPECT_EQ(bytes.rfind(R"({"omittedHistoryCount":3,"questions":[)", 0), 0u);

    const auto loaded = LocalQuestionHistoryFile::load(temp.folder, noon);
    EXPECT_FALSE(loaded.error);
    ASSERT_EQ(loaded.questions.size(), 20u);
    EXPECT_EQ(loaded.omittedHistoryCount, 3);
    EXPECT_EQ(loaded.questions[0].id, questions[0].id);
    EXPECT_EQ(loaded.questions[0].sources, questions[0].sources);
}

TEST(QuestionsHistoryFile, SaveTrimsBySizeAndRefusesOneOversizedRecord) {
    TempFolder temp;
    std::vector<LocalQuestionRecord> questions = {record(std::string(150'000, 'a')), record(std::string(150'000, 'b'))};
    std::int64_t omitted = 0;
    LocalQuestionHistoryFile::save(temp.folder, questions, omitted);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(omitted, 1);

    TempFolder other;
    std::vector<LocalQuestionRecord> oversized = {record(std::string(270'000, 'c'))};
    try {
        LocalQuestionHistoryFile::save(other.folder, oversized, omitted);
        ADD_FAILURE() << "oversized record saved";
    } catch (const QuestionFailure& failure) {
        EXPECT_EQ(failure.kind(), QuestionFailure::Kind::historyLimit);
    }
    EXPECT_FALSE(fs::exists(other.folder / LocalQuestionHistoryFile::fileName));
}

TEST(QuestionsHistoryFile, FolderThatIsAFileFailsTheSave) {
    TempFolder temp;
    writeBytes(temp.folder, "not a folder");
    std::vector<LocalQuestionRecord> questions = {record("q")};
    std::int64_t omitted = 0;
    try {
        LocalQuestionHistoryFile::save(temp.folder, questions, omitted);
        ADD_FAILURE() << "saved into a file";
    } catch (const QuestionFailure& failure) {
        EXPECT_EQ(failure.kind(), QuestionFailure::Kind::auditUnavailable);
    }
}

TEST(QuestionsHistoryFile, UnusableHistoryIsMovedAsideBeforeTheNextSave) {
    const auto valid = [] {
        LocalQuestionHistoryArchive archive;
        archive.questions = {record("kept")};
        return archive.encoded();
    }();
    auto tooMany = LocalQuestionHistoryArchive{};
    for (int index = 0; index < 21; ++index) tooMany.questions.push_back(record("q"));
    auto newer = valid;
    newer.replace(newer.find("\"version\":3"), 11, "\"version\":4");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"damaged", "{\"questions\":["},
        {"empty", ""},
        {"newer version", newer},
        {"21 records", tooMany.encoded()},
        {"one byte too large", std::string(LocalQuestionHistoryArchive::maximumBytes + 1, ' ')},
    };
    for (const auto& c : cases) {
        TempFolder temp;
        fs::create_directories(temp.folder);
        fs::permissions(temp.folder, fs::perms::owner_all, fs::perm_options::replace);
        writeBytes(temp.folder / LocalQuestionHistoryFile::fileName, c.bytes);
        const auto loaded = LocalQuestionHistoryFile::load(temp.folder, noon);
        EXPECT_TRUE(loaded.questions.empty()) << c.name;
        EXPECT_EQ(loaded.omittedHistoryCount, 0) << c.name;
        ASSERT_TRUE(loaded.error) << c.name;
        EXPECT_EQ(loaded.error->rfind("The question history cannot be loaded.", 0), 0u) << c.name;
        const auto aside = temp.folder / "history-unreadable-20260310T120000Z.json";
        EXPECT_NE(loaded.error->find(aside.filename().string()), std::string::npos) << c.name;
        EXPECT_EQ(readBytes(aside), c.bytes) << c.name;
        struct stat status {};
        ASSERT_EQ(::stat(aside.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u) << c.name;

        std::vector<LocalQuestionRecord> questions = {record("new")};
        std::int64_t omitted = 0;
        LocalQuestionHistoryFile::save(temp.folder, questions, omitted);
        EXPECT_EQ(readBytes(aside), c.bytes) << c.name;
    }
}

TEST(QuestionsHistoryFile, ExactLimitLoadsAndLinksAreNotFollowed) {
    TempFolder temp;
    fs::create_directories(temp.folder);
    LocalQuestionHistoryArchive archive;
    archive.questions = {record("padded")};
    auto bytes = archive.encoded();
    bytes.append(LocalQuestionHistoryArchive::maximumBytes - bytes.size(), ' ');
    writeBytes(temp.folder / LocalQuestionHistoryFile::fileName, bytes);
    const auto loaded = LocalQuestionHistoryFile::load(temp.folder, noon);
    EXPECT_FALSE(loaded.error);
    EXPECT_EQ(loaded.questions.size(), 1u);

    TempFolder linked;
    fs::create_directories(linked.folder);
    writeBytes(linked.root / "elsewhere.json", archive.encoded());
    fs::create_symlink(linked.root / "elsewhere.json", linked.folder / LocalQuestionHistoryFile::fileName);
    const auto viaLink = LocalQuestionHistoryFile::load(linked.folder, noon);
    EXPECT_TRUE(viaLink.questions.empty());
    EXPECT_EQ(viaLink.error, "The question history cannot be loaded.");
    EXPECT_TRUE(fs::is_symlink(linked.folder / LocalQuestionHistoryFile::fileName));

    TempFolder dangling;
    fs::create_directories(dangling.folder);
    fs::create_symlink(dangling.root / "missing.json", dangling.folder / LocalQuestionHistoryFile::fileName);
    const auto none = LocalQuestionHistoryFile::load(dangling.folder, noon);
    EXPECT_FALSE(none.error);
    EXPECT_TRUE(none.questions.empty());
}
