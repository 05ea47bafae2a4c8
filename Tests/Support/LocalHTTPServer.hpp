#pragma once

// An HTTP server on 127.0.0.1 on a free port, serving from its own thread for the life of the
// object. Register handlers on `server` before the first request. Handlers run on the server's
// threads: whatever they share with the test must be synchronised.

#include <httplib.h>

#include <string>
#include <thread>

namespace TestSupport {

class LocalHTTPServer {
public:
    LocalHTTPServer() {
        port_ = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // stop() before the accept loop has started would be lost, and the join would hang.
        while (!server.is_running()) std::this_thread::yield();
    }
    ~LocalHTTPServer() {
        server.stop();
        thread_.join();
    }
    LocalHTTPServer(const LocalHTTPServer&) = delete;
    LocalHTTPServer& operator=(const LocalHTTPServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    httplib::Server server;

private:
    int port_ = 0;
    std::thread thread_;
};

} // namespace TestSupport
