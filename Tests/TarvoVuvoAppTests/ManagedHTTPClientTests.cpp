#include "TarvoVuvoApp/Managed/TarvoManagedHTTPClient.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "Support/LocalHTTPServer.hpp"
#include "TarvoVuvoApp/Managed/TarvoManagedError.hpp"

namespace {

using namespace TarvoVuvoApp;
using Case = TarvoManagedError::Case;

// A platform client that fails every call with one error.
class FailingHTTPClient final : public Platform::HTTPClient {
public:
    explicit FailingHTTPClient(Platform::HTTPError error) : error_(std::move(error)) {}
    Platform::HTTPReply send(const Platform::HTTPRequest&, std::int64_t, std::stop_token) const override { throw error_; }

private:
    Platform::HTTPError error_;
};

TEST(ManagedHTTPClient, TransportFailuresAreToldInTheServiceTerms) {
    using Kind = Platform::HTTPError::Case;
    const std::pair<Platform::HTTPError, std::optional<TarvoManagedError>> rows[] = {
        {Platform::HTTPError(Kind::responseTooLarge), TarvoManagedError(Case::responseTooLarge)},
        {Platform::HTTPError(Kind::redirectRejected, 302), TarvoManagedError::server(302, "redirect_rejected")},
        {Platform::HTTPError(Kind::invalidResponse), TarvoManagedError(Case::invalidResponse)},
        {Platform::HTTPError(Kind::timedOut), TarvoManagedError(Case::timedOut)},
        {Platform::HTTPError(Kind::unreachable), TarvoManagedError(Case::backendUnavailable)},
        {Platform::HTTPError(Kind::failed, 0, "TLS"), std::nullopt}, // passed on unchanged
    };
    for (const auto& [platformError, expected] : rows) {
        const TarvoManagedEphemeralHTTPClient client(std::make_shared<FailingHTTPClient>(platformError));
        try {
            client.send({}, 10);
            ADD_FAILURE() << "returned";
        } catch (const TarvoManagedError& error) {
            ASSERT_TRUE(expected) << error.message();
            EXPECT_EQ(error, *expected);
        } catch (const Platform::HTTPError& error) {
            EXPECT_FALSE(expected);
            EXPECT_EQ(error, platformError);
        }
    }
}

TEST(ManagedHTTPClient, AStopWinsOverTheTransportError) {
    const TarvoManagedEphemeralHTTPClient client(
        std::make_shared<FailingHTTPClient>(Platform::HTTPError(Platform::HTTPError::Case::unreachable)));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(client.send({}, 10, stop.get_token()), Platform::CancellationError);
}

TEST(ManagedHTTPClient, RefusesRedirectsAndOversizedRepliesOfARealServer) {
    TestSupport::LocalHTTPServer local;
    std::atomic<int> targetHits{0};
    local.server.Post("/moved", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", local.url("/target"));
    });
    local.server.Post("/target", [&](const httplib::Request&, httplib::Response&) { ++targetHits; });
    local.server.Post("/large", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(16'385, 'x'), "application/json");
    });
    local.server.Post("/failing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
        response.set_content(R"({"error":"busy"})", "application/json");
    });

    const TarvoManagedEphemeralHTTPClient client;
    auto post = [&](const std::string& path) {
        Platform::HTTPRequest request;
        request.method = "POST";
        request.url = local.url(path);
        request.body = "{}";
        return request;
    };
    try {
        client.send(post("/moved"), 16'384);
        ADD_FAILURE() << "the redirect was followed";
    } catch (const TarvoManagedError& error) {
        EXPECT_EQ(error, TarvoManagedError::server(302, "redirect_rejected"));
    }
    EXPECT_EQ(targetHits, 0);
    try {
        client.send(post("/large"), 16'384);
        ADD_FAILURE() << "the large reply was kept";
    } catch (const TarvoManagedError& error) {
        EXPECT_EQ(error.kind(), Case::responseTooLarge);
    }
    EXPECT_EQ(client.send(post("/failing"), 16'384).response.status, 500);
    EXPECT_THROW(client.send(post("/failing"), 0), TarvoManagedError);
}

} // namespace
