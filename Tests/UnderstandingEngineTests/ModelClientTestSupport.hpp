#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "Platform/CurlHTTPClient.hpp"
#include "Support/LocalHTTPServer.hpp"
#include "UnderstandingEngine/HTTPClientUnderstandingSender.hpp"

#include "UnderstandingEngine/ModelSpendAdmissionGate.hpp"
#include "UnderstandingEngine/OpenAIUnderstandingClient.hpp"
#include "UnderstandingEngine/UnderstandingModelError.hpp"

namespace UnderstandingEngineTests {

// A gate that records what it is asked and answers as told.
class RecordingGate : public UnderstandingEngine::ModelSpendAdmissionGate {
public:
    struct Settlement {
        Platform::UUID id;
        std::optional<double> knownCostUSD;
    };

    UnderstandingEngine::ModelSpendGateDecision admitSpend(const Platform::UUID& id, double upperBoundUSD) override {
        if (refuse) refuse();
        admissions.emplace_back(id, upperBoundUSD);
        return {authorize};
    }
    void settleSpend(const Platform::UUID& id, std::optional<double> knownCostUSD) override {
        settlements.push_back({id, knownCostUSD});
    }

    bool authorize = true;
    std::function<void()> refuse;
    std::vector<std::pair<Platform::UUID, double>> admissions;
    std::vector<Settlement> settlements;
};

// A Responses server on 127.0.0.1 with canned replies, recording what it receives.
class FakeResponsesServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    FakeResponsesServer() {
        local_.server.Post("/v1/responses", [this](const httplib::Request& request, httplib::Response& response) {
            Handler handler;
            {
                const std::lock_guard lock(mutex_);
                received_.push_back(request);
                handler = handler_;
            }
            if (handler) handler(request, response);
        });
        const auto target = [this](const httplib::Request&, httplib::Response& response) {
            ++redirectTargetHits;
            response.set_content("{}", "application/json");
        };
        local_.server.Get("/elsewhere", target);
        local_.server.Post("/elsewhere", target);
    }

    void reply(Handler handler) {
        const std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    std::vector<httplib::Request> received() {
        const std::lock_guard lock(mutex_);
        return received_;
    }

    // The platform's HTTP client, with the provider's fixed address delivered to this server.
    UnderstandingEngine::UnderstandingDirectSender sender() {
        auto platformSender = UnderstandingEngine::makeHTTPClientSender(std::make_shared<Platform::CurlHTTPClient>());
        return [this, platformSender](const UnderstandingEngine::UnderstandingHTTPRequest& request, std::size_t maximumBytes,
                                      std::stop_token stop) {
            sentURLs.push_back(request.url);
            auto local = request;
            local.url = local_.url("/v1/responses");
            return platformSender(local, maximumBytes, stop);
        };
    }

    std::vector<std::string> sentURLs;
    std::atomic<int> redirectTargetHits{0};

private:
    TestSupport::LocalHTTPServer local_;
    std::mutex mutex_;
    std::vector<httplib::Request> received_;
    Handler handler_;
};

} // namespace UnderstandingEngineTests
