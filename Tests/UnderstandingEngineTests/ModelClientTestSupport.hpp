#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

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
        server_.Post("/v1/responses", [this](const httplib::Request& request, httplib::Response& response) {
            Handler handler;
            {
                const std::lock_guard lock(mutex_);
                received.push_back(request);
                handler = handler_;
            }
            if (handler) handler(request, response);
        });
        server_.Get("/elsewhere", [this](const httplib::Request&, httplib::Response& response) {
            ++redirectTargetHits;
            response.set_content("{}", "application/json");
        });
        server_.Post("/elsewhere", [this](const httplib::Request&, httplib::Response& response) {
            ++redirectTargetHits;
            response.set_content("{}", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~FakeResponsesServer() {
        server_.stop();
        thread_.join();
    }

    void reply(Handler handler) {
        const std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    void reply(int status, std::string body) {
        reply([status, body = std::move(body)](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, "application/json");
        });
    }

    // A direct sender that delivers the client's requests for the provider's fixed address to
    // this server: no redirect followed, the body streamed under its byte cap.
    UnderstandingEngine::UnderstandingDirectSender sender() {
        return [this](const UnderstandingEngine::UnderstandingHTTPRequest& request, std::size_t maximumBytes, std::stop_token) {
            using UnderstandingEngine::UnderstandingModelError;
            sentURLs.push_back(request.url);
            httplib::Client client("127.0.0.1", port_);
            client.set_follow_location(false);
            client.set_read_timeout(10);
            httplib::Request outgoing;
            outgoing.method = request.method;
            outgoing.path = "/v1/responses";
            for (const auto& [name, value] : request.headers) outgoing.headers.emplace(name, value);
            outgoing.body = request.body;
            std::string body;
            bool tooLarge = false;
            outgoing.response_handler = [&](const httplib::Response& response) {
                if (response.has_header("Content-Length") &&
                    std::stoull(response.get_header_value("Content-Length")) > maximumBytes) {
                    tooLarge = true;
                    return false;
                }
                return true;
            };
            outgoing.content_receiver = [&](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
                if (body.size() + length > maximumBytes) {
                    tooLarge = true;
                    return false;
                }
                body.append(data, length);
                return true;
            };
            httplib::Response response;
            httplib::Error error = httplib::Error::Success;
            if (!client.send(outgoing, response, error)) {
                if (tooLarge) throw UnderstandingModelError(UnderstandingModelError::Case::responseTooLarge);
                throw std::runtime_error("transfer failed: " + httplib::to_string(error));
            }
            return UnderstandingEngine::UnderstandingTransportReply{response.status, std::move(body)};
        };
    }

    std::vector<httplib::Request> received;
    std::vector<std::string> sentURLs;
    std::atomic<int> redirectTargetHits{0};

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    Handler handler_;
};

} // namespace UnderstandingEngineTests
