// The one-hour retry command's arguments, its recorded model replies and their replay manifest.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ManagedFakeService.hpp"
#include "ManagedTestSupport.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/DeviceKeyStore.hpp"
#include "Platform/JSON.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMaintenance.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMaintenanceAccount.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMaintenanceReplay.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedReceipt.hpp"
#include "UnderstandingEngine/HourlyMemoryRunnerError.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace {

namespace fs = std::filesystem;
using TarvoVuvoApp::HourlyMaintenanceArguments;
using TarvoVuvoApp::HourlyMaintenanceRecordedClient;
using TarvoVuvoApp::HourlyMaintenanceRecorder;
using TarvoVuvoApp::HourlyMaintenanceReplay;
using TarvoVuvoApp::HourlyMaintenanceResponseReceipt;
using UnderstandingEngine::HourlyMemoryRunnerError;
using UnderstandingEngine::PreparedUnderstandingPrompt;
using UnderstandingEngine::UnderstandingModelError;
using UnderstandingEngine::UnderstandingModelResponse;

const std::string digest(64, 'a');
constexpr double tenOClock = 1'714'557'600; // 2024-05-01T10:00:00Z

std::vector<std::string> command(std::vector<std::string> extra = {}, std::string hour = "1714557600") {
    std::vector<std::string> words{"/opt/tarvo/TarvoVuvo", "--hourly-retry", "--hour", std::move(hour),
                                   "--input-digest", digest, "--maximum-cost-usd", "1.5", "--output",
                                   "/tmp/result.json"};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}

// The hour may be retried from 30 s after the following hour has ended.
const Platform::Date accepting = Platform::Date::fromSecondsSince1970(tenOClock + 3600 + 30);

bool accepted(const std::vector<std::string>& words, Platform::Date now = accepting) {
    try {
        HourlyMaintenanceArguments::parse(words, now);
        return true;
    } catch (const UnderstandingModelError& error) {
        EXPECT_EQ(error.kind(), UnderstandingModelError::Case::invalidConfiguration);
        EXPECT_EQ(error.message(), "The engine configuration is invalid.");
        return false;
    }
}

TEST(HourlyMaintenanceArgumentsTest, ExactlyTenWordsRunWithoutRepairReplayOrObservation) {
    const auto parsed = HourlyMaintenanceArguments::parse(command(), accepting);
    EXPECT_EQ(parsed.hour, Platform::Date::fromSecondsSince1970(tenOClock));
    EXPECT_EQ(parsed.inputDigest, digest);
    EXPECT_EQ(parsed.maximumCostUSD, 1.5);
    EXPECT_EQ(parsed.output, fs::path("/tmp/result.json"));
    EXPECT_FALSE(parsed.allowRepair);
    EXPECT_FALSE(parsed.continueObservation);
    EXPECT_FALSE(parsed.reuseResponses);

    const auto full = HourlyMaintenanceArguments::parse(
        command({"--reuse-responses", "/tmp/manifest.json", "--continue-observation", "--allow-repair"}), accepting);
    EXPECT_TRUE(full.allowRepair);
    EXPECT_TRUE(full.continueObservation);
    EXPECT_EQ(full.reuseResponses, fs::path("/tmp/manifest.json"));
}

TEST(HourlyMaintenanceArgumentsTest, TheHourMustBeAClosedWholeHour) {
    EXPECT_FALSE(accepted(command(), accepting.addingSeconds(-1)));
    EXPECT_TRUE(accepted(command(), accepting));
    for (const auto* hour : {"1714557601", "1714557600.5", "-3600", "nan", "inf", "", "1714557600x", " 1714557600"}) {
        EXPECT_FALSE(accepted(command({}, hour))) << hour;
    }
    EXPECT_TRUE(accepted(command({}, "1714557600.0")));
    EXPECT_TRUE(accepted(command({}, "0")));
}

TEST(HourlyMaintenanceArgumentsTest, RefusesEveryMalformedWord) {
    const auto with = [](std::size_t position, std::string word) {
        auto words = command();
        words[position] = std::move(word);
        return words;
    };
    struct Case {
        std::vector<std::string> words;
        bool valid;
    };
    const std::vector<Case> cases = {
        {with(5, std::string(64, 'A')), false},
        {with(5, std::string(63, 'a')), false},
        {with(5, std::string(65, 'a')), false},
        {with(5, std::string(63, 'a') + "g"), false},
        {with(7, "0"), false},
        {with(7, "4.51"), false},
        {with(7, "4.5"), true},
        {with(7, "-1"), false},
        {with(7, "inf"), false},
        {with(9, "relative/result.json"), false},
        {with(1, "--Hourly-retry"), false},
        {with(2, "--hours"), false},
        {with(4, "--digest"), false},
        {with(6, "--maximum-cost"), false},
        {with(8, "--out"), false},
        {[] { auto words = command(); words.pop_back(); return words; }(), false},
        {command({"--reuse-responses"}), false},
        {command({"--reuse-responses", "manifest.json"}), false},
        {command({"--reuse-responses", "/a.json", "--reuse-responses", "/b.json"}), false},
        {command({"--allow-repair", "--allow-repair"}), false},
        {command({"--continue-observation", "--continue-observation"}), false},
        {command({"--verbose"}), false},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        EXPECT_EQ(accepted(cases[index].words), cases[index].valid) << "case " << index;
    }
}

TEST(HourlyMaintenanceArgumentsTest, TheStartMarkerIsCompactWithARealHour) {
    const auto parsed = HourlyMaintenanceArguments::parse(command(), accepting);
    EXPECT_EQ(TarvoVuvoApp::HourlyMaintenance::startMarker(parsed),
              R"({"state":"started","hour":1714557600.0,"inputDigest":")" + digest + R"("})");
}

// ---- Replay manifests -------------------------------------------------------------------------

PreparedUnderstandingPrompt prompt(std::string input = "hour input") {
    return {.instructions = "Describe the hour.", .input = std::move(input), .schema = R"({"type":"object"})",
            .promptVersion = "hourly-memory-prompt-v16", .inputFormat = "hourly-memory-versioned-model-input-v6"};
}

Platform::JSON::Value receiptJSON(const PreparedUnderstandingPrompt& request, std::string data = R"({"chronicle":[]})") {
    return {{"model", "gpt-5.6-luna"},
            {"inputTokens", 1200},
            {"outputTokens", 80},
            {"promptDigest", HourlyMaintenanceResponseReceipt::digest(request)},
            {"promptVersion", request.promptVersion},
            {"inputFormat", request.inputFormat},
            {"data", Platform::base64Encode(data)}};
}

Platform::JSON::Value manifestJSON(std::vector<Platform::JSON::Value> responses) {
    Platform::JSON::Value list = Platform::JSON::Value::array();
    for (auto& response : responses) list.push_back(std::move(response));
    return {{"schemaVersion", 1}, {"inputDigest", digest}, {"maximumOutputTokens", 4000}, {"responses", list}};
}

bool validManifest(const Platform::JSON::Value& manifest, const std::string& inputDigest = digest) {
    try {
        HourlyMaintenanceReplay replay(Platform::JSON::write(manifest), inputDigest);
        return true;
    } catch (const UnderstandingModelError& error) {
        EXPECT_EQ(error.kind(), UnderstandingModelError::Case::invalidConfiguration);
        return false;
    }
}

TEST(HourlyMaintenanceReplayTest, ValidatesTheManifestAndEachReceipt) {
    const auto many = [](int count) {
        std::vector<Platform::JSON::Value> responses;
        for (int n = 0; n < count; ++n) responses.push_back(receiptJSON(prompt("hour " + std::to_string(n))));
        return manifestJSON(responses);
    };
    const auto changed = [](std::function<void(Platform::JSON::Value&)> change) {
        auto receipt = receiptJSON(prompt());
        change(receipt);
        return manifestJSON({receipt});
    };
    const auto manifestChanged = [](std::function<void(Platform::JSON::Value&)> change) {
        auto manifest = manifestJSON({receiptJSON(prompt())});
        change(manifest);
        return manifest;
    };
    struct Case {
        Platform::JSON::Value manifest;
        bool valid;
    };
    const std::vector<Case> cases = {
        {many(0), false},
        {many(1), true},
        {many(64), true},
        {many(65), false},
        {changed([](auto& r) { r["inputTokens"] = 0; r["outputTokens"] = 0; }), false},
        {changed([](auto& r) { r["inputTokens"] = 0; r["outputTokens"] = 1; }), true},
        {changed([](auto& r) { r["inputTokens"] = -1; }), false},
        {changed([](auto& r) { r.erase("outputTokens"); }), false},
        {changed([](auto& r) { r["data"] = Platform::base64Encode(std::string(65'536, 'x')); }), true},
        {changed([](auto& r) { r["data"] = Platform::base64Encode(std::string(65'537, 'x')); }), false},
        {changed([](auto& r) { r["data"] = ""; }), false},
        {changed([](auto& r) { r["data"] = "not base64!"; }), false},
        {changed([](auto& r) { r["model"] = "gpt-5-mini"; }), false},
        {changed([](auto& r) { r["promptDigest"] = std::string(64, 'A'); }), false},
        {changed([](auto& r) { r["promptVersion"] = ""; }), false},
        {changed([](auto& r) { r["inputFormat"] = ""; }), false},
        {changed([](auto& r) { r["reusedResponse"] = false; r["recordedBy"] = "an earlier run"; }), true},
        {changed([](auto& r) { r.erase("model"); }), false},
        {changed([](auto& r) { r.erase("promptDigest"); }), false},
        {changed([](auto& r) { r.erase("promptVersion"); }), false},
        {changed([](auto& r) { r.erase("inputFormat"); }), false},
        {changed([](auto& r) { r.erase("data"); }), false},
        {manifestJSON({receiptJSON(prompt()), receiptJSON(prompt())}), false},
        {manifestChanged([](auto& m) { m["schemaVersion"] = 2; }), false},
        {manifestChanged([](auto& m) { m["maximumOutputTokens"] = 3999; }), false},
        {manifestChanged([](auto& m) { m["inputDigest"] = std::string(63, 'a') + "b"; }), false},
        {manifestChanged([](auto& m) { m["comment"] = "kept for the audit"; }), true},
        {manifestChanged([](auto& m) { m.erase("schemaVersion"); }), false},
        {manifestChanged([](auto& m) { m.erase("inputDigest"); }), false},
        {manifestChanged([](auto& m) { m.erase("maximumOutputTokens"); }), false},
        {manifestChanged([](auto& m) { m.erase("responses"); }), false},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        EXPECT_EQ(validManifest(cases[index].manifest), cases[index].valid) << "case " << index;
    }
    EXPECT_FALSE(validManifest(manifestJSON({receiptJSON(prompt())}), std::string(63, 'a') + "b"));
}

class HourlyMaintenanceFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("tarvo-retry-" + Platform::UUID::random().lowercased());
        fs::create_directories(folder);
        folder = fs::canonical(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path write(const std::string& name, const std::string& bytes) const {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    }

    fs::path folder;
};

TEST_F(HourlyMaintenanceFilesTest, LoadsOnlyAPlainPathToARegularFile) {
    const auto manifest = write("manifest.json", Platform::JSON::write(manifestJSON({receiptJSON(prompt())})));
    EXPECT_FALSE(HourlyMaintenanceReplay::load(std::nullopt, digest));
    const auto replay = HourlyMaintenanceReplay::load(manifest, digest);
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->responses().size(), 1u);
    EXPECT_EQ(replay->maximumOutputTokens(), 4000);

    fs::create_symlink(manifest, folder / "link.json");
    fs::create_directories(folder / "sub");
    const auto oversized = write("large.json", std::string(8'388'609, ' '));
    for (const auto& path : {folder / "link.json", folder / "sub" / ".." / "manifest.json",
                             folder / "." / "manifest.json", folder / "missing.json", folder / "sub", oversized}) {
        EXPECT_THROW(HourlyMaintenanceReplay::load(path, digest), UnderstandingModelError) << path;
    }
}

// A model that answers every prompt with the same reply, counting its calls.
class CountingModel final : public UnderstandingEngine::UnderstandingModelClient {
public:
    std::string model() const override { return "gpt-5.6-luna"; }
    std::int64_t maximumOutputTokens() const override { return 4000; }
    UnderstandingModelResponse generate(const PreparedUnderstandingPrompt&, std::stop_token) override {
        ++calls;
        return {.data = R"({"chronicle":["a/b"]})", .model = "gpt-5.6-luna", .inputTokens = 900, .outputTokens = 40};
    }
    int calls = 0;
};

TEST_F(HourlyMaintenanceFilesTest, RecordsEveryReplyBesideTheResultFileAndReplaysRecordedOnes) {
    const auto output = folder / "result.json";
    auto model = std::make_shared<CountingModel>();
    const auto replay = std::make_shared<const HourlyMaintenanceReplay>(
        Platform::JSON::write(manifestJSON({receiptJSON(prompt("recorded"), R"({"chronicle":"replayed"})")})), digest);
    const auto recorder = std::make_shared<HourlyMaintenanceRecorder>(output);
    HourlyMaintenanceRecordedClient client(model, recorder, replay);
    EXPECT_EQ(client.model(), "gpt-5.6-luna");
    EXPECT_EQ(client.maximumOutputTokens(), 4000);
    EXPECT_THROW(client.countInputTokens(prompt(), {}), UnderstandingModelError);

    const auto live = client.generate(prompt("new"), {});
    EXPECT_FALSE(live.reusedResponse);
    const auto replayed = client.generate(prompt("recorded"), {});
    EXPECT_TRUE(replayed.reusedResponse);
    EXPECT_EQ(replayed.data, R"({"chronicle":"replayed"})");
    EXPECT_EQ(replayed.inputTokens, 1200);
    EXPECT_EQ(model->calls, 1);

    const auto first = folder / "result.json.attempt-1.response.json";
    const auto second = folder / "result.json.attempt-2.response.json";
    ASSERT_TRUE(fs::is_regular_file(first));
    ASSERT_TRUE(fs::is_regular_file(second));
    for (const auto& file : {first, second}) {
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u) << file;
    }
    std::ifstream stream(first, std::ios::binary);
    const std::string liveBytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    // The default writer: compact, "/" escaped, the reply in Base64, no reuse flag for a live reply.
    EXPECT_EQ(liveBytes.find('\n'), std::string::npos);
    EXPECT_EQ(liveBytes.find("reusedResponse"), std::string::npos);
    const auto liveReceipt = Platform::JSON::parse(liveBytes);
    EXPECT_EQ(Platform::base64Decode(liveReceipt["data"].get<std::string>()), R"({"chronicle":["a/b"]})");
    EXPECT_EQ(liveReceipt["promptDigest"], HourlyMaintenanceResponseReceipt::digest(prompt("new")));
    EXPECT_EQ(liveReceipt["inputTokens"], 900);
    std::ifstream replayedStream(second, std::ios::binary);
    const auto replayedReceipt =
        Platform::JSON::parse(std::string{std::istreambuf_iterator<char>(replayedStream), std::istreambuf_iterator<char>()});
    EXPECT_EQ(replayedReceipt["reusedResponse"], true);
}

TEST_F(HourlyMaintenanceFilesTest, AMismatchedRecordingOrAnExistingReceiptFailsTheCall) {
    const auto output = folder / "result.json";
    auto model = std::make_shared<CountingModel>();
    auto other = prompt("recorded");
    const auto replay = std::make_shared<const HourlyMaintenanceReplay>(
        Platform::JSON::write(manifestJSON({receiptJSON(other)})), digest);
    const auto recorder = std::make_shared<HourlyMaintenanceRecorder>(output);
    HourlyMaintenanceRecordedClient client(model, recorder, replay);

    other.promptVersion = "hourly-memory-prompt-v15";
    try {
        client.generate(other, {});
        ADD_FAILURE() << "a recording of another prompt version was replayed";
    } catch (const UnderstandingModelError& error) {
        EXPECT_EQ(error.kind(), UnderstandingModelError::Case::invalidConfiguration);
    }
    EXPECT_EQ(model->calls, 0);
    EXPECT_FALSE(fs::exists(folder / "result.json.attempt-1.response.json"));

    // Attempt 2 is next: its receipt is already there and is never overwritten.
    write("result.json.attempt-2.response.json", "kept");
    try {
        client.generate(prompt("new"), {});
        ADD_FAILURE() << "an existing receipt was replaced";
    } catch (const HourlyMemoryRunnerError& error) {
        EXPECT_EQ(error.kind(), HourlyMemoryRunnerError::Case::auditUnavailable);
    }
    std::ifstream kept(folder / "result.json.attempt-2.response.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");

    // A symbolic link in place of the next receipt is refused as well.
    fs::create_symlink(folder / "elsewhere.json", folder / "result.json.attempt-3.response.json");
    EXPECT_THROW(client.generate(prompt("new"), {}), HourlyMemoryRunnerError);
    EXPECT_FALSE(fs::exists(folder / "elsewhere.json"));
    EXPECT_EQ(recorder->attempts(), 3);
}

TEST(HourlyMaintenanceReceiptTest, ThePromptDigestSeparatesItsThreeParts) {
    const PreparedUnderstandingPrompt joined{.instructions = "ab", .input = "c", .schema = "d"};
    const PreparedUnderstandingPrompt shifted{.instructions = "a", .input = "bc", .schema = "d"};
    EXPECT_NE(HourlyMaintenanceResponseReceipt::digest(joined), HourlyMaintenanceResponseReceipt::digest(shifted));
    EXPECT_EQ(HourlyMaintenanceResponseReceipt::digest(joined), Platform::sha256Hex(std::string("ab\0c\0d", 6)));
    // Version and format are compared apart, not hashed.
    auto versioned = joined;
    versioned.promptVersion = "v2";
    EXPECT_EQ(HourlyMaintenanceResponseReceipt::digest(joined), HourlyMaintenanceResponseReceipt::digest(versioned));
}

// ---- The run's account ------------------------------------------------------------------------

class HourlyMaintenanceAccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        signer = TarvoVuvoApp::TarvoManagedKeychainSigner::createOrLoad(storage, keys);
        receipt.deviceID = signer->deviceID();
        receipt.publicKeyX963 = Platform::base64Encode(signer->publicKey());
        receipt.apiHost = "app.tarvo.sh";
        receipt.consentVersion = "core-v1-2026-08-26";
        receipt.completedAt = Platform::Date::fromSecondsSince1970(1'704'067'200);
        receipt.snapshot = Platform::JSON::decode<TarvoVuvoApp::TarvoManagedAccountSnapshot>(
            Platform::JSON::Value{{"status", "active"}, {"cloudConsentConfirmed", true}, {"version", 3}});
    }

    std::optional<TarvoVuvoApp::HourlyMaintenance::Account> restore(const std::string& base = ManagedFake::base) {
        return TarvoVuvoApp::restoreHeadlessAccount(base, storage, keys, http);
    }

    ManagedFake::MemoryStorage storage;
    Platform::OpenSSLDeviceKeyStore keys;
    std::optional<TarvoVuvoApp::TarvoManagedKeychainSigner> signer;
    TarvoVuvoApp::TarvoManagedReceipt receipt;
    int relayStatus = 200;
    std::shared_ptr<ManagedTestSupport::ScriptedHTTPClient> http =
        std::make_shared<ManagedTestSupport::ScriptedHTTPClient>([this](const Platform::HTTPRequest& request) {
            if (request.url.ends_with("/api/v1/devices/challenge")) {
                return ManagedTestSupport::reply(200, R"({"nonce":")" + std::string(40, 'n') + R"(","expiresIn":60})");
            }
            return ManagedTestSupport::reply(relayStatus, "{\"relayed\":true}");
        });
};

TEST_F(HourlyMaintenanceAccountTest, OnlyAPairingOfThisDeviceWithThisServiceIsReady) {
    struct Case {
        std::string name;
        std::function<void(TarvoVuvoApp::TarvoManagedReceipt&)> change;
        bool ready;
    };
    const std::vector<Case> cases = {
        {"paired", [](auto&) {}, true},
        {"another service", [](auto& r) { r.apiHost = "staging.app.tarvo.sh"; }, false},
        {"another device", [](auto& r) { r.deviceID = Platform::UUID::random().lowercased(); }, false},
        {"another key", [](auto& r) { r.publicKeyX963 = Platform::base64Encode(std::string(65, '\x04')); }, false},
        {"cloud access withdrawn", [](auto& r) { r.cloudAccessRestricted = true; }, false},
    };
    for (const auto& entry : cases) {
        auto changed = receipt;
        entry.change(changed);
        storage.set("paired-receipt-v1", changed.jsonBytes());
        EXPECT_EQ(restore().has_value(), entry.ready) << entry.name;
    }
    storage.set("paired-receipt-v1", "{damaged");
    EXPECT_FALSE(restore());
    storage.remove("paired-receipt-v1");
    EXPECT_FALSE(restore());
    storage.set("paired-receipt-v1", receipt.jsonBytes());
    EXPECT_FALSE(restore("http://app.tarvo.sh"));
    EXPECT_FALSE(http->sent().size());
}

TEST_F(HourlyMaintenanceAccountTest, SendsThroughTheSignedRelayUntilTheDeviceIsRefused) {
    storage.set("paired-receipt-v1", receipt.jsonBytes());
    const auto account = restore();
    ASSERT_TRUE(account);
    EXPECT_TRUE(account->isReady());
    const auto reply = account->sender("{\"input\":1}", 1000, {});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"relayed\":true}");
    const auto sent = http->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].request.url, "https://app.tarvo.sh/api/v1/app/understanding");
    const auto& headers = sent[1].request.headers;
    EXPECT_NE(std::find_if(headers.begin(), headers.end(), [](const auto& h) { return h.first == "X-Tarvo-Signature"; }),
              headers.end());

    relayStatus = 403;
    EXPECT_EQ(account->sender("{}", 1000, {}).status, 403);
    EXPECT_FALSE(account->isReady());
}

} // namespace
