#include "Platform/CurlHTTPClient.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "Support/LocalHTTPServer.hpp"

namespace {

using Platform::HTTPError;
using Platform::HTTPRequest;

// Lets a handler hold its reply until the test releases it (or a generous limit passes, so a
// failing test cannot hang the server's shutdown).
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void waitOpen() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

class HTTPClientTest : public ::testing::Test {
protected:
    HTTPRequest get(const std::string& path) {
        HTTPRequest request;
        request.url = local.url(path);
        return request;
    }

    HTTPError::Case failureOf(const HTTPRequest& request, std::int64_t cap) {
        try {
            client.send(request, cap);
        } catch (const HTTPError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the request succeeded";
        return HTTPError::Case::failed;
    }

    TestSupport::LocalHTTPServer local;
    Platform::CurlHTTPClient client;
    std::atomic<int> hits{0};
};

TEST_F(HTTPClientTest, CapsBelowOneFailBeforeAnythingIsSent) {
    local.server.Get("/x", [this](const httplib::Request&, httplib::Response& response) {
        ++hits;
        response.set_content("ok", "text/plain");
    });
    for (const std::int64_t cap : {0, -1, -1'000'000}) {
        EXPECT_EQ(failureOf(get("/x"), cap), HTTPError::Case::responseTooLarge) << cap;
    }
    EXPECT_EQ(hits, 0);
}

TEST_F(HTTPClientTest, BodiesUpToTheCapPassAndOneByteMoreFails) {
    constexpr std::int64_t cap = 1000;
    // Announced lengths are checked before the body; chunked bodies while they are read.
    local.server.Get(R"(/fixed/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(std::string(std::stoul(request.matches[1]), 'a'), "text/plain");
    });
    local.server.Get(R"(/chunked/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        const std::size_t size = std::stoul(request.matches[1]);
        response.set_chunked_content_provider("text/plain", [size](std::size_t, httplib::DataSink& sink) {
            // Several pieces, so the cap is met part-way through a stream.
            const std::string piece(size / 3, 'b');
            sink.write(piece.data(), piece.size());
            sink.write(piece.data(), piece.size());
            const std::string rest(size - 2 * piece.size(), 'c');
            sink.write(rest.data(), rest.size());
            sink.done();
            return true;
        });
    });

    struct Case {
        std::string path;
        bool passes;
    };
    for (const Case& c : {Case{"/fixed/1000", true}, Case{"/fixed/1001", false}, Case{"/chunked/1000", true},
                          Case{"/chunked/1001", false}, Case{"/fixed/0", true}}) {
        SCOPED_TRACE(c.path);
        if (c.passes) {
            const auto reply = client.send(get(c.path), cap);
            EXPECT_EQ(reply.response.status, 200);
            EXPECT_EQ(reply.body.size(), std::stoul(c.path.substr(c.path.rfind('/') + 1)));
        } else {
            EXPECT_EQ(failureOf(get(c.path), cap), HTTPError::Case::responseTooLarge);
        }
    }
}

TEST_F(HTTPClientTest, RedirectsAreRefusedAndTheirTargetIsNeverRequested) {
    std::atomic<int> targetHits{0};
    local.server.Get("/target", [&targetHits](const httplib::Request&, httplib::Response& response) {
        ++targetHits;
        response.set_content("moved here", "text/plain");
    });
    for (const int status : {301, 302, 303, 304, 307, 308}) {
        local.server.Get("/redirect/" + std::to_string(status),
                         [this, status](const httplib::Request&, httplib::Response& response) {
                             response.status = status;
                             response.set_header("Location", local.url("/target"));
                         });
    }
    for (const int status : {301, 302, 303, 304, 307, 308}) {
        try {
            client.send(get("/redirect/" + std::to_string(status)), 1 << 16);
            ADD_FAILURE() << status << " was followed or returned";
        } catch (const HTTPError& error) {
            EXPECT_EQ(error, HTTPError(HTTPError::Case::redirectRejected, status));
        }
    }
    EXPECT_EQ(targetHits, 0);
}

TEST_F(HTTPClientTest, ErrorStatusesAreReturnedWithTheirBodyAndHeaders) {
    local.server.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
        response.set_header("X-Reason", "maintenance");
        response.set_content(R"({"error":"down"})", "application/json");
    });
    const auto reply = client.send(get("/broken"), 1024);
    EXPECT_EQ(reply.response.status, 500);
    EXPECT_EQ(reply.body, R"({"error":"down"})");
    EXPECT_EQ(reply.response.header("x-reason"), "maintenance");
    EXPECT_EQ(reply.response.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.response.header("X-Missing"), std::nullopt);
}

TEST_F(HTTPClientTest, SendsTheRequestAsGivenAndKeepsNoCookies) {
    std::mutex mutex;
    std::vector<httplib::Request> seen;
    local.server.Post("/echo", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            seen.push_back(request);
        }
        response.set_header("Set-Cookie", "session=abc; Path=/");
        response.set_content("{}", "application/json");
    });

    HTTPRequest request;
    request.method = "POST";
    request.url = local.url("/echo");
    request.headers = {{"Content-Type", "application/json"}, {"X-Device", "d1"}};
    request.body = std::string(2 * 1024 * 1024, 'z'); // large enough that an Expect round trip would be asked
    client.send(request, 1024);
    request.body = R"({"a":1})";
    client.send(request, 1024);

    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body.size(), 2u * 1024 * 1024);
    EXPECT_EQ(seen[1].body, R"({"a":1})");
    for (const auto& received : seen) {
        EXPECT_EQ(received.get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(received.get_header_value("X-Device"), "d1");
        EXPECT_FALSE(received.has_header("Cookie"));
        EXPECT_FALSE(received.has_header("Expect"));
    }
}

TEST_F(HTTPClientTest, RefusesHeadersThatWouldSplitTheRequest) {
    HTTPRequest request = get("/x");
    for (const auto& header : std::vector<std::pair<std::string, std::string>>{
             {"X-A", "one\r\nX-Injected: two"}, {"X-B\n", "v"}, {"Bad Name", "v"}, {"", "v"}}) {
        request.headers = {header};
        EXPECT_EQ(failureOf(request, 100), HTTPError::Case::failed) << header.first;
    }
    request.headers.clear();
    request.url = "file:///etc/passwd";
    EXPECT_EQ(failureOf(request, 100), HTTPError::Case::failed);
}

TEST_F(HTTPClientTest, StoppingDuringTheBodyEndsWithCancellation) {
    Gate release;
    std::latch firstPieceSent(1);
    local.server.Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("first", 5);
                firstPieceSent.count_down();
                return true;
            }
            release.waitOpen();
            sink.done();
            return true;
        });
    });

    std::stop_source stopSource;
    auto outcome = std::async(std::launch::async, [&] {
        try {
            client.send(get("/slow"), 1 << 20, stopSource.get_token());
            return std::string("returned");
        } catch (const Platform::CancellationError&) {
            return std::string("cancelled");
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    });
    firstPieceSent.wait();
    stopSource.request_stop();
    const auto status = outcome.wait_for(std::chrono::seconds(5));
    release.open();
    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_EQ(outcome.get(), "cancelled");
}

TEST_F(HTTPClientTest, NoProgressWithinTheTimeOutEndsWithTimedOut) {
    Gate release;
    local.server.Get("/stall", [&](const httplib::Request&, httplib::Response& response) {
        release.waitOpen();
        response.set_content("late", "text/plain");
    });
    HTTPRequest request = get("/stall");
    request.timeoutSeconds = 0.2;
    EXPECT_EQ(failureOf(request, 100), HTTPError::Case::timedOut);
    release.open();
}

// A listening socket that answers its first connection with bytes that are not HTTP.
class RawServer {
public:
    RawServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 1);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RawServer() {
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    void answerOnceWith(std::string bytes) {
        thread_ = std::thread([this, bytes] {
            const int connection = accept(fd_, nullptr, nullptr);
            if (connection < 0) return;
            char buffer[1024];
            [[maybe_unused]] const auto ignored = read(connection, buffer, sizeof buffer);
            [[maybe_unused]] const auto written = write(connection, bytes.data(), bytes.size());
            shutdown(connection, SHUT_RDWR);
            close(connection);
        });
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(HTTPClientPeers, AReplyThatIsNotHTTPIsAnInvalidResponse) {
    RawServer raw;
    raw.answerOnceWith("SSH-2.0-OpenSSH_9.2\r\nnot a web server\r\n");
    HTTPRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(raw.port()) + "/";
    try {
        Platform::CurlHTTPClient().send(request, 1024);
        ADD_FAILURE() << "returned";
    } catch (const HTTPError& error) {
        EXPECT_EQ(error.kind(), HTTPError::Case::invalidResponse) << error.message();
    }
}

TEST(HTTPClientPeers, AClosedPortIsUnreachable) {
    int port = 0;
    {
        RawServer closedSoon; // bound, then closed: nothing listens on the port afterwards
        port = closedSoon.port();
    }
    HTTPRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    try {
        Platform::CurlHTTPClient().send(request, 1024);
        ADD_FAILURE() << "returned";
    } catch (const HTTPError& error) {
        EXPECT_EQ(error.kind(), HTTPError::Case::unreachable) << error.message();
        EXPECT_EQ(error.message().find("127.0.0.1"), std::string::npos);
    }
}

} // namespace
