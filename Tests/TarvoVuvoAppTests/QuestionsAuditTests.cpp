#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Questions/QuestionAuditSink.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

using namespace TarvoVuvoApp;
using namespace UnderstandingEngine;
namespace fs = std::filesystem;

namespace {

const Platform::UUID questionID = Platform::UUID::parse("CCCCCCCC-0000-4000-8000-000000000003").value();
const Platform::Date askedAt = Platform::Date::fromMillisecondsSince1970(1'773'144'000'250);

struct AuditFixture {
    fs::path root = fs::temp_directory_path() / ("question-audit-" + Platform::UUID::random().lowercased());
    fs::path folder = root / ".local-questions";
    fs::path file = folder / "audit.jsonl";
    std::shared_ptr<QuestionAuditSink> sink = std::make_shared<QuestionAuditSink>(file, questionID, askedAt);

    AuditFixture() { fs::create_directories(root); }
    ~AuditFixture() { fs::remove_all(root); }

    std::vector<std::string> lines() const {
        std::ifstream stream(file, std::ios::binary);
        std::vector<std::string> result;
        for (std::string line; std::getline(stream, line);) result.push_back(line);
        return result;
    }
};

HourlyMemoryAttemptAudit attempt(HourlyMemoryAttemptAudit::State state) {
    HourlyMemoryAttemptAudit result;
    result.number = 9;
    result.model = "m";
    result.inputBytes = 100;
    result.reservedCostUSD = 0.01;
    result.state = state;
    result.reusedResponse = true;
    return result;
}

class CountingClient final : public UnderstandingModelClient {
public:
    int calls = 0;
    std::string model() const override { return "m"; }
    std::int64_t maximumOutputTokens() const override { return 100; }
    std::int64_t countInputTokens(const PreparedUnderstandingPrompt&, std::stop_token) override { return 1; }
    UnderstandingModelResponse generate(const PreparedUnderstandingPrompt&, std::stop_token) override {
        ++calls;
        return {"{}", "m", 1, 1, false};
    }
};

} // namespace

TEST(QuestionsAudit, EveryChangeAppendsAFullSnapshotLine) {
    AuditFixture f;
    EXPECT_FALSE(fs::exists(f.folder)); // creating the sink writes nothing
    const LocalQuestionAdmission admission{Platform::UUID::random(), 1, 20'000, LocalQuestionAdmission::State::admitted, {}};
    f.sink->recordAdmissions({admission});
    f.sink->record(LocalQuestionSearchLevel::expanded, {attempt(HourlyMemoryAttemptAudit::State::started)});
    f.sink->record(LocalQuestionSearchLevel::compact, {attempt(HourlyMemoryAttemptAudit::State::accepted)});

    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind(R"({"admissions":[{)", 0), 0u);
    EXPECT_NE(lines[0].find(R"("askedAt":1773144000250,"attempts":[],"requestID":"CCCCCCCC-0000-4000-8000-000000000003"})"),
              std::string::npos);
    const auto last = Platform::JSON::parse(lines[2]);
    ASSERT_EQ(last["admissions"].size(), 1u);
    ASSERT_EQ(last["attempts"].size(), 2u);
    EXPECT_EQ(last["attempts"][0]["number"], 1);
    EXPECT_EQ(last["attempts"][0]["state"], "accepted");
    EXPECT_EQ(last["attempts"][1]["number"], 2);
    EXPECT_FALSE(last["attempts"][1].contains("reusedResponse"));
    EXPECT_EQ(f.sink->latest().size(), 2u);
    EXPECT_FALSE(f.sink->unavailable());

    struct stat status {};
    ASSERT_EQ(::stat(f.file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(f.folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(QuestionsAudit, AnIncompleteLastLineIsEndedBeforeTheNextSnapshot) {
    AuditFixture f;
    fs::create_directories(f.folder);
    { std::ofstream(f.file, std::ios::binary) << "{\"admissions\":[],\"askedAt\":1,\"att"; }
    f.sink->recordAdmissions({});
    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"admissions\":[],\"askedAt\":1,\"att");
    EXPECT_NO_THROW(Platform::JSON::parse(lines[1]));
}

TEST(QuestionsAudit, LinkInPlaceOfTheFileMakesTheAuditUnavailableForGood) {
    AuditFixture f;
    fs::create_directories(f.folder);
    const auto target = f.root / "target.jsonl";
    { std::ofstream(target) << ""; }
    fs::create_symlink(target, f.file);
    f.sink->recordAdmissions({});
    EXPECT_TRUE(f.sink->unavailable());
    EXPECT_EQ(fs::file_size(target), 0u);

    fs::remove(f.file);
    f.sink->recordAdmissions({}); // a later success does not clear the flag
    EXPECT_TRUE(f.sink->unavailable());
    try {
        f.sink->budgetAudit(f.sink).check();
        ADD_FAILURE() << "check passed";
    } catch (const QuestionFailure& failure) {
        EXPECT_EQ(failure.kind(), QuestionFailure::Kind::auditUnavailable);
    }

    auto inner = std::make_shared<CountingClient>();
    QuestionAuditedClient client(inner, f.sink);
    const PreparedUnderstandingPrompt prompt{};
    EXPECT_THROW(client.generate(prompt, {}), QuestionFailure);
    EXPECT_EQ(inner->calls, 0);
}

TEST(QuestionsAudit, FolderPathThatIsAFileIsUnavailable) {
    AuditFixture f;
    { std::ofstream(f.folder) << "file"; }
    EXPECT_THROW(QuestionAuditSink::prepareDirectory(f.folder), QuestionFailure);
    f.sink->recordAdmissions({});
    EXPECT_TRUE(f.sink->unavailable());
}

TEST(QuestionsAudit, AuditedClientSendsWhileAvailableAndNeverCountsTokens) {
    AuditFixture f;
    auto inner = std::make_shared<CountingClient>();
    QuestionAuditedClient client(inner, f.sink);
    const PreparedUnderstandingPrompt prompt{};
    EXPECT_EQ(client.generate(prompt, {}).data, "{}");
    EXPECT_EQ(inner->calls, 1);
    try {
        client.countInputTokens(prompt, {});
        ADD_FAILURE() << "tokens counted";
    } catch (const UnderstandingModelError& error) {
        EXPECT_EQ(error.kind(), UnderstandingModelError::Case::inputTokenCountUnavailable);
    }
}
