#pragma once

// A local stand-in for the managed service: an HTTP server on 127.0.0.1 whose routes the test
// scripts, reached through the real HTTP client by rewriting the approved base address to the
// local one; an in-memory record storage that can fail a chosen write (a crash at that point);
// a clock that tells the test when it is read.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Support/LocalHTTPServer.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Error.hpp"
#include "Platform/JSON.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedDeviceSigner.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedHTTPClient.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedStorage.hpp"

namespace ManagedFake {

inline constexpr const char* base = "https://app.tarvo.sh";
inline constexpr const char* accountID = "3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f";
inline constexpr const char* otherAccountID = "9e8d7c6b-5a49-4382-a1b0-c9d8e7f6a5b4";
// 2024-01-01T00:00:00Z, the manual clock's start.
inline constexpr std::int64_t start = 1'704'067'200;

// A token shaped like a JWT whose payload names `subject`; `tag` makes tokens distinct.
inline std::string token(const std::string& tag, const std::string& subject = accountID) {
    std::string payload = Platform::base64Encode(R"({"sub":")" + subject + R"("})");
    for (char& c : payload) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!payload.empty() && payload.back() == '=') payload.pop_back();
    return "eyJhbGciOiJIUzI1NiJ9." + payload + "." + tag;
}

inline std::string sessionJSON(const std::string& access, const std::string& refresh, std::int64_t expiresAt) {
    return R"({"accessToken":")" + access + R"(","refreshToken":")" + refresh +
           R"(","expiresAt":)" + std::to_string(expiresAt) + "}";
}

struct Received {
    std::string method;
    std::string path;
    std::string body;
    std::map<std::string, std::string> headers; // names in lower case

    std::optional<std::string> header(const std::string& name) const {
        const auto found = headers.find(name);
        if (found == headers.end()) return std::nullopt;
        return found->second;
    }
    Platform::JSON::Value json() const { return Platform::JSON::parse(body); }
};

struct Answer {
    int status = 200;
    std::string body = "{}";
};

class Service {
public:
    using Route = std::function<Answer(const Received&)>;

    Service() {
        const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
            Received received{request.method, request.path, request.body, {}};
            for (const auto& [name, value] : request.headers) {
                std::string lower = name;
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                received.headers[lower] = value;
            }
            Route route;
            {
                std::lock_guard lock(mutex_);
                received_.push_back(received);
                const auto found = routes_.find(request.method + " " + request.path);
                if (found != routes_.end()) route = found->second;
            }
            const Answer answer = route ? route(received) : Answer{599, R"({"error":"unscripted"})"};
            response.status = answer.status;
            response.set_content(answer.body, "application/json");
        };
        server_.server.Get(".*", handle);
        server_.server.Post(".*", handle);
    }

    void on(const std::string& methodAndPath, Route route) {
        std::lock_guard lock(mutex_);
        routes_[methodAndPath] = std::move(route);
    }
    void on(const std::string& methodAndPath, int status, std::string body) {
        on(methodAndPath, [status, body](const Received&) { return Answer{status, body}; });
    }
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<Received> received(const std::string& path) const {
        std::vector<Received> matching;
        for (auto& request : received()) {
            if (request.path == path) matching.push_back(request);
        }
        return matching;
    }
    std::string localBase() const { return server_.url(""); }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<Received> received_;
    TestSupport::LocalHTTPServer server_; // last: stops before the routes go away
};

// The live client, sending what was addressed to the approved base to the local service.
class LocalClient final : public TarvoVuvoApp::TarvoManagedHTTPClient {
public:
    explicit LocalClient(const Service& service) : local_(service.localBase()) {}

    Platform::HTTPReply send(const Platform::HTTPRequest& request, std::int64_t cap,
                             std::stop_token stop) const override {
        {
            std::lock_guard lock(mutex_);
            sent_.push_back(request);
        }
        Platform::HTTPRequest local = request;
        if (local.url.starts_with(base)) local.url = local_ + local.url.substr(std::string(base).size());
        return live_.send(local, cap, stop);
    }

    // The requests as the session built them.
    std::vector<Platform::HTTPRequest> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    std::string local_;
    TarvoVuvoApp::TarvoManagedEphemeralHTTPClient live_;
    mutable std::mutex mutex_;
    mutable std::vector<Platform::HTTPRequest> sent_;
};

// Records in memory. `failWrite(name, n)` makes the n-th later write of `name` throw, as if the
// process had stopped there: nothing of that write is kept.
class MemoryStorage final : public TarvoVuvoApp::TarvoManagedStorage {
public:
    std::optional<std::string> read(std::string_view name) const override {
        std::lock_guard lock(mutex_);
        const auto found = records_.find(std::string(name));
        if (found == records_.end()) return std::nullopt;
        return found->second;
    }
    void write(std::string_view data, std::string_view name) const override {
        std::lock_guard lock(mutex_);
        const auto failing = failures_.find(std::string(name));
        if (failing != failures_.end() && --failing->second == 0) {
            failures_.erase(failing);
            throw Platform::Error("stopped before the write");
        }
        records_[std::string(name)] = std::string(data);
    }
    void remove(std::string_view name) const override {
        std::lock_guard lock(mutex_);
        records_.erase(std::string(name));
    }
    void failWrite(const std::string& name, int nth = 1) {
        std::lock_guard lock(mutex_);
        failures_[name] = nth;
    }
    void set(const std::string& name, std::string data) { write(data, name); }
    bool has(const std::string& name) const { return read(name).has_value(); }

private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::string> records_;
    mutable std::map<std::string, int> failures_;
};

// A manual clock that counts its readings, so a test can wait until another thread has read it.
class CountingClock final : public Platform::Clock {
public:
    Platform::Date now() const override {
        const auto date = clock_.now();
        {
            std::lock_guard lock(mutex_);
            ++reads_;
        }
        changed_.notify_all();
        return date;
    }
    double monotonicSeconds() const override { return clock_.monotonicSeconds(); }
    void advance(double seconds) { clock_.advance(seconds); }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    void waitForReadsAbove(int count) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return reads_ > count; });
    }

private:
    Platform::ManualClock clock_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int reads_ = 0;
};

// A device identity with a fixed id; signatures name what was signed.
class FixedSigner final : public TarvoVuvoApp::TarvoManagedDeviceSigner {
public:
    explicit FixedSigner(std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e") : id_(std::move(id)) {}
    const std::string& deviceID() const override { return id_; }
    std::string publicKey() const override { return std::string(1, '\x04') + std::string(64, '\x11'); }
    std::string signature(std::string_view message) const override {
        return Platform::base64Encode(Platform::sha256Hex(message));
    }

private:
    std::string id_;
};

// One-shot gate: a server route waits on it until the test opens it.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }
    void arrive() {
        {
            std::lock_guard lock(mutex_);
            ++arrived_;
        }
        changed_.notify_all();
    }
    void waitForArrivals(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int arrived_ = 0;
};

} // namespace ManagedFake
