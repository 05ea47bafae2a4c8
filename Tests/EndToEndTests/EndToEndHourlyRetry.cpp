// The real executable's "--hourly-retry" over a product folder prepared by the test: two captured
// observations in a closed hour, a paired device in the session's keyring and a local stand-in for
// the managed relay. It redoes the hour, redoes it again from its own recorded reply with the
// stand-in gone, and is refused while the application runs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/JSON.hpp"
#include "Platform/LibsecretKeychain.hpp"
#include "Platform/UUID.hpp"
#include "Support/LocalHTTPServer.hpp"
#include "TarvoVuvoApp/Entry/TarvoInstallation.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMaintenance.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorker.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedDeviceSigner.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedModels.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedReceipt.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedStorage.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "VazozerCore/VazozerJournal.hpp"

#include "EndToEndSupport.hpp"

namespace {

namespace fs = std::filesystem;
using EndToEnd::eventually;
using EndToEnd::Process;
using EndToEnd::readFile;

unsigned modeOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}


const std::string emptyChronicle = R"({"chronicle":[],"entityUpdates":[]})";

std::string relayReply() {
    const Platform::JSON::Value item = {
        {"type", "message"}, {"role", "assistant"}, {"status", "completed"},
        {"content", Platform::JSON::Value::array({{{"type", "output_text"}, {"text", emptyChronicle}}})}};
    return R"({"model":"gpt-5.6-luna","status":"completed","usage":{"input_tokens":1000,"output_tokens":200},"output":[)" +
           Platform::JSON::write(item) + "]}";
}

VazozerCore::VazozerRecord captured(Platform::Date at, const std::string& text) {
    VazozerCore::VazozerSnapshot snapshot;
    snapshot.startedAt = at;
    snapshot.finishedAt = at.addingSeconds(0.05);
    snapshot.source = VazozerCore::VazozerSource{.processID = 42,
                                                 .bundleID = std::string("org.example.Editor"),
                                                 .appName = "Editor",
                                                 .windowID = "w1",
                                                 .windowTitle = std::string("Quarterly plan"),
                                                 .documentURL = std::nullopt,
                                                 .documentTitle = std::nullopt};
    snapshot.blocks.push_back(VazozerCore::TextBlock{.id = "b0", .text = text, .role = "AXStaticText", .attribute = "AXValue"});
    snapshot.nodesVisited = 3;
    snapshot.isComplete = true;
    return VazozerCore::VazozerRecord{.id = Platform::UUID::random(),
                                      .timestamp = at,
                                      .status = VazozerCore::VazozerStatus::captured,
                                      .snapshot = snapshot,
                                      .diagnostics = {},
                                      .referenceID = std::nullopt};
}

class HourlyRetryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        ASSERT_NE(std::getenv("TARVO_AX_SESSION"), nullptr)
            << "this test needs the desktop session of Tests/AXIntegrationTests/run-under-xvfb.sh (CTest uses it)";
        root = fs::temp_directory_path() / ("tarvo-retry-e2e-" + Platform::UUID::random().lowercased());
        for (const char* folder : {"home", "config/tarvo", "data", "state", "cache", "logs", "results", "index"}) {
            fs::create_directories(root / folder);
        }
        root = fs::canonical(root);
        ASSERT_TRUE(startKeyring()) << readFile(root / "logs" / "keyring.log");
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const auto& entry : fs::directory_iterator(root / "logs")) {
                std::cerr << "---- " << entry.path().filename() << "\n" << readFile(entry.path()) << "\n";
            }
        }
        keyring.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
        return ::EndToEnd::privateEnvironment(root, extra);
    }

    bool startKeyring() {
        keyring = ::EndToEnd::startKeyring(root, environment());
        return keyring != nullptr;
    }

    fs::path product() const { return root / "data" / "TarvoVuvoVazozer"; }

    // The device key and its pairing with the stand-in service, as a finished pairing leaves them.
    void pairDevice() {
        const auto service = TarvoVuvoApp::TarvoInstallation().credentialService();
        const TarvoVuvoApp::TarvoManagedKeychainStorage storage(service);
        const auto signer = TarvoVuvoApp::TarvoManagedKeychainSigner::createOrLoad(service);
        TarvoVuvoApp::TarvoManagedReceipt receipt;
        receipt.deviceID = signer.deviceID();
        receipt.publicKeyX963 = Platform::base64Encode(signer.publicKey());
        receipt.apiHost = "127.0.0.1";
        receipt.consentVersion = "core-v1-2026-08-26";
        receipt.completedAt = Platform::SystemClock().now();
        receipt.snapshot = Platform::JSON::decode<TarvoVuvoApp::TarvoManagedAccountSnapshot>(
            Platform::JSON::Value{{"status", "active"}, {"cloudConsentConfirmed", true}, {"version", 3}});
        storage.write(receipt.jsonBytes(), TarvoVuvoApp::TarvoManagedReceipt::recordName);
    }

    // Two observations in the hour that closed before the last one; returns that hour's start.
    Platform::Date captureClosedHour() {
        const double now = Platform::SystemClock().now().secondsSince1970;
        const auto hour = Platform::Date::fromSecondsSince1970(std::floor(now / 3600) * 3600 - 7200);
        const VazozerCore::VazozerJournal journal(product() / "observations");
        journal.append(captured(hour.addingSeconds(600), "Draft the quarterly plan for the Porto warehouse"));
        journal.append(captured(hour.addingSeconds(1200), "Send the quarterly plan to the finance team"));
        return hour;
    }

    // The fingerprint of the hour's input, read by an index of the test's own over the journal.
    std::string digestOf(Platform::Date hour) const {
        TarvoVuvoApp::LocalActivityWorker worker(product() / "observations", root / "index", 64,
                                                 std::make_shared<Platform::LibsecretKeychain>());
        worker.bootstrap().get();
        return worker.hourlyInput(hour).get().input.prepare(TarvoVuvoApp::HourlyMaintenance::maximumPreparedInputBytes).fingerprint;
    }

    std::vector<std::string> retry(Platform::Date hour, const std::string& digest, const std::string& output,
                                   const std::vector<std::string>& options = {}) const {
        std::vector<std::string> words{TARVO_APPLICATION, "--hourly-retry", "--hour",
                                       std::to_string(static_cast<long long>(hour.secondsSince1970)), "--input-digest",
                                       digest, "--maximum-cost-usd", "1", "--output", (root / "results" / output).string()};
        words.insert(words.end(), options.begin(), options.end());
        return words;
    }

    fs::path root;
    std::unique_ptr<Process> keyring;
};

TEST_F(HourlyRetryEndToEnd, RedoesAnHourRecordsItsReplyReplaysItAndYieldsToTheApplication) {
    pairDevice();
    const auto hour = captureClosedHour();
    const auto digest = digestOf(hour);

    std::atomic<int> relayed{0};
    auto relay = std::make_unique<TestSupport::LocalHTTPServer>();
    relay->server.Post("/api/v1/devices/challenge", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"nonce":")" + std::string(40, 'n') + R"(","expiresIn":60})", "application/json");
    });
    relay->server.Post("/api/v1/app/understanding", [&](const httplib::Request&, httplib::Response& response) {
        ++relayed;
        response.set_content(relayReply(), "application/json");
    });
    const auto service = "TARVO_TEST_SERVICE_PORT=" + std::to_string(relay->port());

    {
        Process run(retry(hour, digest, "first.json"), environment({service}), root / "logs" / "first.log");
        ASSERT_EQ(run.waitForExit(90), 0);
    }
    EXPECT_NE(readFile(root / "logs" / "first.log").find("Requested hour is current; attempts: 1. No other hour retried.\n"),
              std::string::npos);
    EXPECT_EQ(relayed, 1);
    const auto result = Platform::JSON::parse(readFile(root / "results" / "first.json"));
    EXPECT_EQ(result["state"], "current");
    EXPECT_EQ(result["record"]["inputDigest"], digest);
    EXPECT_EQ(modeOf(root / "results" / "first.json"), 0600u);
    const auto receiptFile = root / "results" / "first.json.attempt-1.response.json";
    EXPECT_EQ(modeOf(receiptFile), 0600u);

    // The recorded reply replays the hour on a computer whose chronicles were erased, with no
    // service to reach.
    relay.reset();
    const Platform::JSON::Value manifest = {
        {"schemaVersion", 1}, {"inputDigest", digest}, {"maximumOutputTokens", 4000},
        {"responses", Platform::JSON::Value::array({Platform::JSON::parse(readFile(receiptFile))})}};
    std::ofstream(root / "results" / "manifest.json") << Platform::JSON::write(manifest);
    fs::remove_all(product() / "hourly-memory");
    {
        Process run(retry(hour, digest, "replayed.json", {"--reuse-responses", (root / "results" / "manifest.json").string()}),
                  environment({service}), root / "logs" / "replayed.log");
        ASSERT_EQ(run.waitForExit(90), 0);
    }
    EXPECT_EQ(Platform::JSON::parse(readFile(root / "results" / "replayed.json"))["state"], "current");
    EXPECT_EQ(Platform::JSON::parse(readFile(root / "results" / "replayed.json.attempt-1.response.json"))["reusedResponse"],
              true);

    // While the application holds the capture the command writes nothing but its start marker. The
    // runs above left their owner status: it is the application's once it is there again.
    fs::remove(product() / "observer-control" / "status.json");
    Process application({TARVO_APPLICATION}, environment(), root / "logs" / "application.log");
    ASSERT_TRUE(eventually([&] { return fs::exists(product() / "observer-control" / "status.json"); }, 30))
        << "the application did not take the capture";
    {
        Process run(retry(hour, digest, "refused.json"), environment({service}), root / "logs" / "refused.log");
        EXPECT_EQ(run.waitForExit(60), 1);
    }
    EXPECT_NE(readFile(root / "logs" / "refused.log").find("Hourly retry failed: Another Tarvo already holds the capture"),
              std::string::npos);
    EXPECT_EQ(readFile(root / "results" / "refused.json"),
              R"({"state":"started","hour":)" + std::to_string(static_cast<long long>(hour.secondsSince1970)) +
                  R"(.0,"inputDigest":")" + digest + R"("})");
    EXPECT_EQ(modeOf(root / "results" / "refused.json"), 0600u);
    application.signal(SIGTERM);
    EXPECT_EQ(application.waitForExit(40), 0);
}

} // namespace
