// The one-hour retry over a real host: captured records in the product folder, the real activity
// index and hourly runner, and a scripted managed relay in place of the service. The queue and
// clock are manual; the index worker answers on its own thread.

#include "HostTestSupport.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <fstream>
#include <thread>

#include "ObserverResilience/DatedBudgetRecords.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/InMemoryKeychain.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Host/ObserverHostError.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMaintenance.hpp"
#include "TarvoVuvoApp/Hourly/HourlyMaintenanceReplay.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityQuestionEngine.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorker.hpp"
#include "TarvoVuvoApp/Spend/TarvoGoalModelBudget.hpp"
#include "UnderstandingEngine/HourlyMemoryInput.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace HostTesting {
namespace {

using TarvoVuvoApp::HourlyMaintenanceArguments;
using TarvoVuvoApp::TarvoGoalModelBudget;
using UnderstandingEngine::UnderstandingModelError;
using UnderstandingEngine::UnderstandingTransportReply;
namespace Maintenance = TarvoVuvoApp::HourlyMaintenance;

const std::string emptyChronicle = R"({"chronicle":[],"entityUpdates":[]})";

// The relay's answer: a completed reply of the provider carrying `text`.
std::string relayReply(const std::string& text) {
    const Platform::JSON::Value item = {
        {"type", "message"}, {"role", "assistant"}, {"status", "completed"},
        {"content", Platform::JSON::Value::array({{{"type", "output_text"}, {"text", text}}})}};
    return R"({"model":"gpt-5.6-luna","status":"completed","usage":{"input_tokens":1000,"output_tokens":200},"output":[)" +
           Platform::JSON::write(item) + "]}";
}

class HourlyMaintenanceRunTest : public HostTest {
protected:
    void SetUp() override {
        fs::create_directories(paths().applicationSupport());
        results = fs::canonical(paths().applicationSupport()) / "retry-results";
        fs::create_directories(results);
        // Two observations at 00:00 on 1 January, then the clock moves past the hour's closing.
        const auto host = capturingHost(indexedConfiguration());
        readOnce(host);
        readOnce(host);
        complete(host->stop());
        releaseHosts();
        clock.advance(2 * 3600 + 31);
        hour = Platform::Date::fromSecondsSince1970(1'704'067'200);
        digest = indexedDigest();
    }

    // The product configuration with an index worker over a keychain of the test.
    ObserverHostConfiguration indexedConfiguration() {
        auto value = configuration();
        value.makeActivityWorker = [keys = keychain](const fs::path& journal, const fs::path& generation) {
            return std::make_shared<TarvoVuvoApp::LocalActivityWorker>(journal, generation, 64, keys);
        };
        return value;
    }

    // The fingerprint of the hour's input, read by an index of its own over the same journal.
    std::string indexedDigest() {
        const auto generation = results.parent_path() / "digest-index";
        fs::create_directories(generation);
        TarvoVuvoApp::LocalActivityWorker worker(observations(), generation, 64, keychain);
        worker.bootstrap().get();
        const auto input = worker.hourlyInput(hour).get().input;
        return input.prepare(Maintenance::maximumPreparedInputBytes).fingerprint;
    }

    HourlyMaintenanceArguments arguments(const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> words{"TarvoVuvo", "--hourly-retry", "--hour", "1704067200", "--input-digest", digest,
                                       "--maximum-cost-usd", "1", "--output", (results / name).string()};
        words.insert(words.end(), extra.begin(), extra.end());
        return HourlyMaintenanceArguments::parse(words, clock.now());
    }

    Maintenance::Environment environment() {
        Maintenance::Environment value{
            .host = {queue, background, nullptr, nullptr, std::nullopt},
            .configuration = indexedConfiguration(),
            .restoreAccount = [this]() -> std::optional<Maintenance::Account> {
                if (!accountReady) return std::nullopt;
                return Maintenance::Account{
                    .sender = [this](const std::string& body, std::size_t, std::stop_token) {
                        ++relayCalls;
                        if (duringRelay) duringRelay();
                        if (!relayUp) throw UnderstandingModelError(UnderstandingModelError::Case::requestFailed);
                        (void)body;
                        return UnderstandingTransportReply{200, relayReply(emptyChronicle)};
                    },
                    .isReady = [] { return true; }};
            },
            .makeHourlyClient = [this](const std::string& key, const Maintenance::Account& account) {
                TarvoGoalModelBudget::ClientOptions options;
                options.managedRequestSender = account.sender;
                options.managedAccessReady = account.isReady;
                options.apiKey = key;
                options.model = "gpt-5.6-luna";
                options.reasoningEffort = "medium";
                options.maximumOutputTokens = 4000;
                return budget.client(std::move(options));
            },
            .print = [this](const std::string& line) { printed += line; },
        };
        return value;
    }

    // Runs the command on the manual queue, moving virtual time while the index worker answers.
    std::exception_ptr run(HourlyMaintenanceArguments parsed) {
        auto failure = std::make_shared<std::exception_ptr>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        Platform::spawn(queue, [](HourlyMaintenanceArguments parsed, Maintenance::Environment environment,
                                  std::shared_ptr<std::exception_ptr> failure,
                                  std::shared_ptr<std::atomic<bool>> done) -> Platform::Task<void> {
            try {
                co_await Maintenance::run(std::move(parsed), std::move(environment));
            } catch (...) {
                *failure = std::current_exception();
            }
            done->store(true);
        }(std::move(parsed), environment(), failure, done));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done->load() && std::chrono::steady_clock::now() < deadline) {
            queue.runUntilIdle();
            if (!done->load()) queue.advance(0.005);
            std::this_thread::yield();
        }
        EXPECT_TRUE(done->load()) << "the run did not end";
        queue.runUntilIdle();
        return *failure;
    }

    static std::string messageOf(const std::exception_ptr& error) { return Platform::describeError(error); }

    std::shared_ptr<const Platform::Keychain> keychain = std::make_shared<Platform::InMemoryKeychain>();
    TarvoGoalModelBudget budget{paths().applicationSupport() / "spend-test" / "spend.json",
                                ObserverResilience::DatedBudgetPolicy::make("Europe/Paris", 5, 60),
                                TarvoGoalModelBudget::Activation::firstPreparedCall(), [this] { return clock.now(); }};
    fs::path results;
    Platform::Date hour;
    std::string digest;
    bool accountReady = true;
    bool relayUp = true;
    std::atomic<int> relayCalls{0};
    std::function<void()> duringRelay;
    std::string printed;
};

TEST_F(HourlyMaintenanceRunTest, RedoesTheHourRecordsTheReplyAndReplaysItWithoutTheService) {
    const auto first = run(arguments("first.json"));
    ASSERT_EQ(first, nullptr) << messageOf(first);
    EXPECT_EQ(printed, "Requested hour is current; attempts: 1. No other hour retried.\n");
    EXPECT_EQ(relayCalls, 1);
    const auto result = Platform::JSON::parse(readFile(results / "first.json"));
    EXPECT_EQ(result["state"], "current");
    EXPECT_EQ(result["record"]["inputDigest"], digest);
    EXPECT_EQ(result["audit"]["state"], "accepted");
    EXPECT_EQ(result["record"]["hourStart"], 1'704'067'200'000.0);
    // Sorted keys, pretty-printed: the file opens with the audit.
    EXPECT_TRUE(readFile(results / "first.json").starts_with("{\n  \"audit\""));
    EXPECT_EQ(modeOf(results / "first.json"), 0600u);
    const auto receiptFile = results / "first.json.attempt-1.response.json";
    EXPECT_EQ(modeOf(receiptFile), 0600u);

    // Run again over the same data, the hour is current as it stands: no model call, no receipt.
    printed.clear();
    const auto again = run(arguments("again.json"));
    ASSERT_EQ(again, nullptr) << messageOf(again);
    EXPECT_EQ(printed, "Requested hour is current; attempts: 0. No other hour retried.\n");
    EXPECT_EQ(relayCalls, 1);
    EXPECT_FALSE(fs::exists(results / "again.json.attempt-1.response.json"));

    // The recorded reply becomes a manifest; with the service down the hour is redone from it.
    const auto receipt = Platform::JSON::parse(readFile(receiptFile));
    const Platform::JSON::Value manifest = {{"schemaVersion", 1},
                                            {"inputDigest", digest},
                                            {"maximumOutputTokens", 4000},
                                            {"responses", Platform::JSON::Value::array({receipt})}};
    writeFile(results / "manifest.json", Platform::JSON::write(manifest));
    // On a computer whose chronicles were erased, so that the hour is made again.
    fs::remove_all(support() / "hourly-memory");
    relayUp = false;
    printed.clear();
    const auto replayed = run(arguments("second.json", {"--reuse-responses", (results / "manifest.json").string()}));
    ASSERT_EQ(replayed, nullptr) << messageOf(replayed);
    EXPECT_EQ(relayCalls, 1);
    EXPECT_EQ(printed, "Requested hour is current; attempts: 1. No other hour retried.\n");
    EXPECT_EQ(Platform::JSON::parse(readFile(results / "second.json"))["state"], "current");
    EXPECT_EQ(Platform::JSON::parse(readFile(results / "second.json.attempt-1.response.json"))["reusedResponse"], true);
}

TEST_F(HourlyMaintenanceRunTest, AFailedHourWritesItsResultAndEndsWithTheAuditCode) {
    relayUp = false;
    const auto failure = run(arguments("failed.json"));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(messageOf(failure), "model_request_failed");
    const auto result = Platform::JSON::parse(readFile(results / "failed.json"));
    EXPECT_EQ(result["state"], "failed");
    EXPECT_EQ(result["audit"]["errorCode"], "model_request_failed");
    EXPECT_EQ(modeOf(results / "failed.json"), 0600u);
    EXPECT_TRUE(printed.empty());
}

TEST_F(HourlyMaintenanceRunTest, RefusesBeforeWritingAnythingOrLeavesOnlyThePrivateStartMarker) {
    const auto onlyMarker = [&](const std::string& name) {
        EXPECT_EQ(readFile(results / name),
                  R"({"state":"started","hour":1704067200.0,"inputDigest":")" + digest + R"("})");
        EXPECT_EQ(modeOf(results / name), 0600u);
    };

    // An existing result file, a folder reached through a link, a manifest for another input.
    writeFile(results / "taken.json", "earlier");
    fs::create_directory_symlink(results, results.parent_path() / "linked");
    auto linked = arguments("linked.json");
    linked.output = results.parent_path() / "linked" / "linked.json";
    writeFile(results / "other.manifest.json", "{}");
    struct Case {
        HourlyMaintenanceArguments arguments;
        std::string description;
    };
    const std::vector<Case> refusals = {
        {arguments("taken.json"), "The engine configuration is invalid."},
        {linked, "The engine configuration is invalid."},
        {arguments("manifest.json", {"--reuse-responses", (results / "other.manifest.json").string()}),
         "The engine configuration is invalid."},
    };
    for (const auto& refusal : refusals) EXPECT_EQ(messageOf(run(refusal.arguments)), refusal.description);
    EXPECT_EQ(readFile(results / "taken.json"), "earlier");
    EXPECT_FALSE(fs::exists(results / "linked.json"));
    EXPECT_FALSE(fs::exists(results / "manifest.json"));

    // No restored account: the marker stays and nothing else happens.
    accountReady = false;
    EXPECT_EQ(messageOf(run(arguments("account.json"))), "Connect your Tarvo account to continue.");
    onlyMarker("account.json");
    accountReady = true;

    // Another owner of the control folder.
    const auto application = makeHost(indexedConfiguration());
    const auto refused = run(arguments("owned.json"));
    EXPECT_EQ(messageOf(refused), TarvoVuvoApp::ObserverHostError::ownerRefused().message());
    onlyMarker("owned.json");
    EXPECT_EQ(relayCalls, 0);
}

TEST_F(HourlyMaintenanceRunTest, AnotherInputOrAChangedStartMarkerLeavesTheFileAsItIs) {
    auto stale = arguments("stale.json");
    stale.inputDigest = std::string(64, '0');
    EXPECT_EQ(messageOf(run(stale)), "staleInput");
    EXPECT_EQ(relayCalls, 0);

    duringRelay = [&] { writeFile(results / "changed.json", "someone else's"); };
    EXPECT_EQ(messageOf(run(arguments("changed.json"))), "The engine configuration is invalid.");
    EXPECT_EQ(readFile(results / "changed.json"), "someone else's");
}

} // namespace
} // namespace HostTesting
