#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/errors.h"

namespace selvano {

// The request itself failed: name resolution, connection, TLS, a broken
// reply, or the client's time-out (TimedOut).
class HttpRequestError : public Error {
public:
    HttpRequestError(const std::string& message, bool timedOut) : Error(message), timedOut_(timedOut) {}
    bool TimedOut() const { return timedOut_; }

private:
    bool timedOut_;
};

struct HttpClientOptions {
    // Overall limit of one request, connection to last byte.
    std::chrono::milliseconds Timeout{30000};
    // Trust these CA certificates (PEM file) instead of the system's.
    std::string CaFile;
    // libcurl "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries.
    std::vector<std::string> ConnectTo;
};

// GET requests over libcurl, http and https only, no redirects followed.
//
// Thread-safe: every request uses its own connection; any number may run at
// once. A request ends early with OperationCanceledError when its stop token
// is triggered.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options);

    struct Head {
        long Status = 0;
        // The announced Content-Length, none when the reply has none.
        std::optional<std::int64_t> ContentLength;
    };

    struct Reply {
        long Status = 0;
        std::string Body;
        // More than the cap arrived; Body holds the first cap bytes.
        bool TooLarge = false;
    };

    // The whole reply body, at most maxBody bytes.
    Reply Get(const std::string& url, const std::vector<std::string>& headers, std::size_t maxBody,
              std::stop_token stop = {}) const;

    // onHead runs once, as soon as the final headers are in; onData for each
    // block of the body (at most 64 KiB). An exception from either ends the
    // transfer and passes through unchanged.
    void Stream(const std::string& url, const std::vector<std::string>& headers,
                const std::function<void(const Head&)>& onHead,
                const std::function<void(std::span<const std::uint8_t>)>& onData, std::stop_token stop = {}) const;

    const HttpClientOptions& Options() const { return options_; }

    // One client per process for update checks (30 s) and one for downloads
    // (30 min); made on first use, never freed.
    static std::shared_ptr<const HttpClient> SharedCheckClient();
    static std::shared_ptr<const HttpClient> SharedDownloadClient();

private:
    HttpClientOptions options_;
};

}  // namespace selvano
