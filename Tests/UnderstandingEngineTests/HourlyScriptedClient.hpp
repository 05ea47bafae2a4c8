#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "UnderstandingEngine/HourlyMemoryAttemptAudit.hpp"
#include "UnderstandingEngine/PreparedUnderstandingPrompt.hpp"
#include "UnderstandingEngine/UnderstandingModelClient.hpp"

namespace HourlyScripted {

using namespace UnderstandingEngine;

// A model client that plays canned replies in order and keeps every request it was sent.
// A step may answer, throw, or act first (change the client, request a stop).
class Client final : public UnderstandingModelClient {
public:
    using Step = std::function<UnderstandingModelResponse(Client&, const PreparedUnderstandingPrompt&)>;

    explicit Client(std::string name = "gpt-5-mini", std::int64_t outputTokens = 4000)
        : name(std::move(name)), outputTokens(outputTokens) {}

    std::string model() const override { return name; }
    std::int64_t maximumOutputTokens() const override { return outputTokens; }

    UnderstandingModelResponse generate(const PreparedUnderstandingPrompt& prompt, std::stop_token) override {
        requests.push_back(prompt);
        if (steps.empty()) throw std::logic_error("no scripted reply left");
        auto step = std::move(steps.front());
        steps.pop_front();
        return step(*this, prompt);
    }

    // A reply from this client's model with the given token counts.
    Client& reply(std::string data, std::optional<std::int64_t> input = 1000, std::optional<std::int64_t> output = 100) {
        steps.push_back([data = std::move(data), input, output](Client& client, const PreparedUnderstandingPrompt&) {
            return UnderstandingModelResponse{.data = data, .model = client.name, .inputTokens = input,
                                              .outputTokens = output};
        });
        return *this;
    }
    Client& step(Step next) {
        steps.push_back(std::move(next));
        return *this;
    }

    std::string name;
    std::int64_t outputTokens;
    std::deque<Step> steps;
    std::vector<PreparedUnderstandingPrompt> requests;
};

// Every list the audit callback received.
struct AuditLog {
    std::vector<std::vector<HourlyMemoryAttemptAudit>> lists;

    HourlyMemoryAuditCallback callback() {
        return [this](const std::vector<HourlyMemoryAttemptAudit>& list) { lists.push_back(list); };
    }
    // "number:state" of the changed attempt at each call, e.g. "1:started".
    std::vector<std::string> trail() const {
        std::vector<std::string> entries;
        std::vector<HourlyMemoryAttemptAudit> previous;
        for (const auto& list : lists) {
            std::string entry = "-";
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (i >= previous.size() || !(list[i] == previous[i])) {
                    entry = std::to_string(list[i].number) + ":" + std::string(toString(list[i].state));
                }
            }
            entries.push_back(entry);
            previous = list;
        }
        return entries;
    }
};

} // namespace HourlyScripted
