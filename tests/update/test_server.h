#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the update tests, plain or TLS with
// a CA made at run time. One thread per connection; every reply closes its
// connection.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace selvano::testing {

// A certificate authority and one server certificate for the given host
// names (and 127.0.0.1), made fresh for each test.
class TestCa {
public:
    TestCa(const std::string& folder, const std::vector<std::string>& hosts);
    ~TestCa();
    // The CA certificate as PEM, for the client's CAINFO.
    const std::string& CaFile() const { return caFile_; }

    struct Impl;
    Impl& Get() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
    std::string caFile_;
};

struct TestResponse {
    int Status = 200;
    std::string Body;
    // Content-Length as sent; none sends the body's length. With NoLength the
    // body ends when the connection closes.
    std::optional<std::string> ContentLength;
    bool NoLength = false;
    // Send the headers and this many body bytes, then hold the connection
    // until ReleaseStalls or the server's end.
    std::optional<std::size_t> StallAfter;

    TestResponse() = default;
    TestResponse(int status, std::string body = {}) : Status(status), Body(std::move(body)) {}
    TestResponse Length(std::string length) && {
        ContentLength = std::move(length);
        return std::move(*this);
    }
    TestResponse Unsized() && {
        NoLength = true;
        return std::move(*this);
    }
    TestResponse Stall(std::size_t after) && {
        StallAfter = after;
        return std::move(*this);
    }
};

class TestServer {
public:
    using Handler = std::function<TestResponse(const std::string& path, const std::string& request)>;

    // Plain HTTP when ca is null.
    explicit TestServer(Handler handler, const TestCa* ca = nullptr);
    ~TestServer();

    int Port() const { return port_; }
    int Requests() const { return requests_.load(); }
    std::string LastRequest() const;
    // Stalled replies go on and end.
    void ReleaseStalls();

private:
    void AcceptLoop();
    void Serve(int fd);

    Handler handler_;
    const TestCa* ca_;
    void* ctx_ = nullptr;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::string lastRequest_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace selvano::testing
