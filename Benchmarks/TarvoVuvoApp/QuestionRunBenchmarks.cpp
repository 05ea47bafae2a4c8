// One compact question end to end against a model relay that answers at once: what the question
// costs beside the model call (admission, audit lines, answer checks, record and history save).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "Platform/Background.hpp"
#include "Platform/Clock.hpp"
#include "Platform/JSON.hpp"
#include "Platform/ManualMainQueue.hpp"
#include "Platform/Spawn.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionCoordinator.hpp"
#include "UnderstandingEngine/OpenAIUnderstandingClient.hpp"

namespace {

using namespace TarvoVuvoApp;
using namespace UnderstandingEngine;
namespace fs = std::filesystem;

class OpenAccount final : public ModelSpendAdmissionGate {
public:
    ModelSpendGateDecision admitSpend(const Platform::UUID&, double) override { return {true}; }
    void settleSpend(const Platform::UUID&, std::optional<double>) override {}
};

std::string relayReply() {
    const std::string answer =
        R"({"answered":true,"statements":[{"text":"Delivery is on 12 March.","claimAliases":["a1"]}],"missing":null,"sufficiency":"complete"})";
    Platform::JSON::Value item = {{"type", "message"}, {"role", "assistant"}, {"status", "completed"},
                                  {"content", Platform::JSON::Value::array({{{"type", "output_text"}, {"text", answer}}})}};
    return R"({"model":"gpt-5.6-luna","status":"completed","usage":{"input_tokens":1000,"output_tokens":200},"output":[)" +
           Platform::JSON::write(item) + "]}";
}

void BM_CompactQuestion(benchmark::State& state) {
    Platform::ManualClock clock;
    Platform::ManualMainQueue queue(clock);
    Platform::ThreadPoolBackground background(queue, 1);
    const auto root = fs::temp_directory_path() / ("question-run-bench-" + Platform::UUID::random().lowercased());
    fs::create_directories(root);
    const auto reply = relayReply();
    LocalMemoryQuestionSource source;
    source.alias = "a1";
    source.nature = "reading";
    source.text = "Delivery planned for 12 March";
    LocalQuestionCoordinator::Services services;
    services.packetProvider = [source](std::string text, Platform::Date date, LocalQuestionSearchLevel,
                                       LocalMemoryRetrievalLimits,
                                       std::optional<LocalQuestionEvidenceScope>) -> Platform::Task<LocalMemoryQuestionPacket> {
        LocalMemoryQuestionPacket packet;
        packet.version = "local-memory-retrieval-v11";
        packet.question = text;
        packet.asOf = date;
        packet.timeZoneIdentifier = "UTC";
        packet.intervalStart = date.addingSeconds(-3'600);
        packet.intervalEnd = date;
        packet.sources = {source};
        co_return packet;
    };
    services.revalidate = [](LocalMemoryQuestionPacket) -> Platform::Task<void> { co_return; };
    services.makeClient = [&reply](std::shared_ptr<LocalQuestionRequestBudget> budget)
        -> Platform::Task<std::shared_ptr<UnderstandingModelClient>> {
        UnderstandingManagedSender relay = [&reply](const std::string&, std::size_t, std::stop_token) {
            return UnderstandingTransportReply{200, reply};
        };
        co_return std::make_shared<OpenAIUnderstandingClient>(relay, "gpt-5.6-luna", "low", 2'000,
                                                              budget->admissionGate(std::make_shared<OpenAccount>()));
    };
    services.now = [&clock] { return clock.now(); };
    services.uptime = [&clock] { return clock.monotonicSeconds(); };
    services.interfaceLanguage = [] { return std::string("en"); };
    auto coordinator = LocalQuestionCoordinator::make(queue, background, root, services, LocalQuestionSearchPolicy::standard());
    for (auto _ : state) {
        auto task = Platform::spawn(queue, [&coordinator](std::stop_token) -> Platform::Task<void> {
            co_await coordinator->ask("When is the delivery planned?", {});
        });
        while (!task.isDone()) {
            queue.runUntilIdle();
            if (!task.isDone()) std::this_thread::yield();
        }
        clock.advance(1);
    }
    if (coordinator->questions().empty() || coordinator->questions()[0].errorCode)
        state.SkipWithError("the question was not answered");
    coordinator.reset();
    fs::remove_all(root);
}
BENCHMARK(BM_CompactQuestion)->Unit(benchmark::kMillisecond);

} // namespace
