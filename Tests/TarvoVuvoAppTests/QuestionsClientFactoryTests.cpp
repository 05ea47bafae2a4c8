// The question model client factory: the access rule, and who pays for the client it makes.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "Platform/Clock.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "Platform/UUID.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionHostServices.hpp"
#include "TarvoVuvoApp/Spend/TarvoGoalModelBudget.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

using namespace TarvoVuvoApp;
using UnderstandingEngine::ModelSpendAdmissionGate;
using UnderstandingEngine::UnderstandingModelClient;
using UnderstandingEngine::UnderstandingModelError;
namespace fs = std::filesystem;

namespace {

class SilentClient final : public UnderstandingModelClient {
public:
    std::string model() const override { return "fake"; }
    std::int64_t maximumOutputTokens() const override { return 1; }
    std::int64_t countInputTokens(const UnderstandingEngine::PreparedUnderstandingPrompt&, std::stop_token) override { return 0; }
    UnderstandingEngine::UnderstandingModelResponse generate(const UnderstandingEngine::PreparedUnderstandingPrompt&,
                                                             std::stop_token) override {
        return {};
    }
};

class OpenGate final : public ModelSpendAdmissionGate {
public:
    UnderstandingEngine::ModelSpendGateDecision admitSpend(const Platform::UUID&, double) override { return {true}; }
    void settleSpend(const Platform::UUID&, std::optional<double>) override {}
};

// What the budget's transport was handed for the generation.
struct Sent {
    TarvoGoalModelBudget::ClientOptions options;
    std::shared_ptr<ModelSpendAdmissionGate> gate;
};

} // namespace

TEST(QuestionsClientFactory, AccessDecidesTheErrorAndTheRelayDecidesWhoPays) {
    using Authority = TarvoGoalModelBudget::SpendAuthority;
    const UnderstandingEngine::UnderstandingManagedSender relay = [](const std::string&, std::size_t, std::stop_token) {
        return UnderstandingEngine::UnderstandingTransportReply{500, "{}"};
    };
    const std::function<bool()> accountReady = [] { return true; };
    struct Case {
        const char* name;
        LocalQuestionModelAccess access;
        std::optional<UnderstandingModelError::Case> refusal;
        Authority authority = Authority::legacyGoal;
    };
    const Case cases[] = {
        {"no key, no account", {false, "  ", {}, {}}, UnderstandingModelError::Case::missingAPIKey},
        {"account not connected", {false, "sk-ignored", {}, accountReady}, UnderstandingModelError::Case::tarvoConnectionRequired},
        {"own key", {true, "sk-own", {}, {}}, std::nullopt, Authority::legacyGoal},
        {"own key beside an account without relay", {true, "sk-own", {}, accountReady}, std::nullopt, Authority::legacyGoal},
        {"managed relay", {true, "", relay, accountReady}, std::nullopt, Authority::managedAccount},
    };

    const fs::path root = fs::temp_directory_path() / ("question-client-" + Platform::UUID::random().lowercased());
    fs::create_directories(root);
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue{clock};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Sent> sent;
        const auto budget = std::make_shared<const TarvoGoalModelBudget>(
            root / "spend.json", ObserverResilience::DatedBudgetPolicy::make("Europe/Paris", 5, 60), TarvoGoalModelBudget::Activation::firstPreparedCall(),
            [&clock] { return clock.now(); }, nullptr, nullptr,
            [&sent](const TarvoGoalModelBudget::ClientOptions& options, std::shared_ptr<ModelSpendAdmissionGate> gate) {
                sent = Sent{options, std::move(gate)};
                return std::make_shared<SilentClient>();
            });
        const auto access = c.access;
        const auto factory = makeLocalQuestionClientFactory(budget, [access]() -> Platform::Task<LocalQuestionModelAccess> {
            co_return access;
        });
        const auto questionBudget = LocalQuestionRequestBudget::make(0.05, {[] { return 0.0; }, 60}, std::nullopt);

        if (c.refusal) {
            try {
                Platform::runToCompletion(queue, factory(questionBudget));
                ADD_FAILURE() << "a client was made";
            } catch (const UnderstandingModelError& error) {
                EXPECT_EQ(error.kind(), *c.refusal);
            }
            continue;
        }
        const auto client = Platform::runToCompletion(queue, factory(questionBudget));
        ASSERT_TRUE(client);
        EXPECT_EQ(client->model(), "gpt-5.6-luna");
        EXPECT_EQ(client->maximumOutputTokens(), 2'000);
        client->generate({}, {});
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->options.spendAuthority, c.authority);
        EXPECT_EQ(sent->options.apiKey, c.access.apiKey);
        EXPECT_EQ(sent->options.reasoningEffort, "low");
        EXPECT_EQ(static_cast<bool>(sent->options.managedAccessReady), static_cast<bool>(c.access.managedAccessReady));
        // Every admission of the client goes through the question's own budget first.
        ASSERT_TRUE(sent->options.decorateGate);
        const auto gate = sent->options.decorateGate(std::make_shared<OpenGate>());
        EXPECT_TRUE(gate->admitSpend(Platform::UUID::random(), 0.01).authorizesSend);
        EXPECT_EQ(questionBudget->records().size(), 1u);
    }
    fs::remove_all(root);
}
