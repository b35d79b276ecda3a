/*
 * Runs HTTP requests through libcurl, with one easy handle per Stream call. libcurl calls back
 * with header lines, body blocks and progress, and the callbacks share a Transfer: headers gather
 * into Head, which goes to onHead once and ahead of the first block for onData. Exceptions must
 * not cross libcurl's C code, so the header and write callbacks store them in Failure and stop the
 * transfer, and Stream rethrows them. Get builds on Stream to collect a body up to a limit.
 */
#include "update/http_client.h"

#include <curl/curl.h>

#include <charconv>
#include <exception>
#include <mutex>
#include <string_view>

#include "core/base/text.h"

namespace selvano {

namespace {

// Global setup has to precede the first easy handle; the HttpClient constructor sees to that, and
// call_once lets several threads construct clients.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Lives on Stream's stack and points at the caller's callbacks, which is enough because
// curl_easy_perform returns only when the transfer is over.
struct Transfer {
    CURL* Curl = nullptr;
    const std::function<void(const HttpClient::Head&)>* OnHead = nullptr;
    const std::function<void(std::span<const std::uint8_t>)>* OnData = nullptr;
    std::stop_token Stop;
    HttpClient::Head Head;
    bool HeadSent = false;
    std::exception_ptr Failure;

    void SendHead() {
        if (HeadSent) return;
        // The flag is already set, so a callback that throws is not called a second time.
        HeadSent = true;
        (*OnHead)(Head);
    }
};

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Gets one header line per call, the status line and the closing blank line included. The data has
// no terminating zero, hence the explicit length.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    try {
        if (line.starts_with("HTTP/")) {
            // A status line starts a new reply, so fields from an interim one are dropped.
            t->Head = {};
        } else if (Trim(line).empty()) {
            long status = 0;
            curl_easy_getinfo(t->Curl, CURLINFO_RESPONSE_CODE, &status);
            t->Head.Status = status;
            // An interim 1xx reply is followed by the real one.
            if (status >= 200) t->SendHead();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos &&
                                                 Text::EqualsIgnoreCase(Trim(line.substr(0, colon)), "content-length")) {
            std::string_view v = Trim(line.substr(colon + 1));
            std::int64_t length = 0;
            auto r = std::from_chars(v.data(), v.data() + v.size(), length);
            // Takes a whole, non-negative decimal number. "12a", "-1" or an overflowing value
            // leaves ContentLength as it was.
            if (r.ec == std::errc{} && r.ptr == v.data() + v.size() && length >= 0) t->Head.ContentLength = length;
        }
    } catch (...) {
        t->Failure = std::current_exception();
        // A count other than n makes libcurl abort the transfer.
        return 0;
    }
    return n;
}

std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    try {
        // Does nothing if the blank line has already sent the head; otherwise it keeps the head
        // ahead of the data.
        t->SendHead();
        (*t->OnData)(std::span(reinterpret_cast<const std::uint8_t*>(data), n));
    } catch (...) {
        t->Failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// libcurl also calls this while no data arrives, so a stop request is noticed on a stalled
// connection. A non-zero result aborts the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->Stop.stop_requested() ? 1 : 0;
}

void Set(CURLcode code) {
    if (code != CURLE_OK) throw HttpRequestError(curl_easy_strerror(code), false);
}

// Ends a transfer early from Get's data callback.
struct CapReached {};

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) { GlobalInit(); }

void HttpClient::Stream(const std::string& url, const std::vector<std::string>& headers,
                        const std::function<void(const Head&)>& onHead,
                        const std::function<void(std::span<const std::uint8_t>)>& onData,
                        std::stop_token stop) const {
    if (stop.stop_requested()) throw OperationCanceledError();
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    if (!curl) throw HttpRequestError("curl_easy_init failed", false);
    CURL* c = curl.get();

    std::unique_ptr<curl_slist, ListFree> headerList, connectTo;
    for (const auto& h : headers) {
        // On failure the old list still belongs to headerList and is freed. On success the append
        // returns the same first node for a non-empty list, so ownership is released before reset,
        // which would otherwise free the list it is given.
        curl_slist* l = curl_slist_append(headerList.get(), h.c_str());
        if (!l) throw std::bad_alloc();
        headerList.release();
        headerList.reset(l);
    }
    for (const auto& e : options_.ConnectTo) {
        curl_slist* l = curl_slist_append(connectTo.get(), e.c_str());
        if (!l) throw std::bad_alloc();
        connectTo.release();
        connectTo.reset(l);
    }

    // libcurl keeps plain pointers to t, the error buffer and both lists, so they must outlive
    // curl_easy_perform.
    Transfer t;
    t.Curl = c;
    t.OnHead = &onHead;
    t.OnData = &onData;
    t.Stop = stop;
    char error[CURL_ERROR_SIZE] = {};

    Set(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
    Set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
    // A redirect is not followed: the caller gets the 3xx reply itself.
    Set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
    // Keeps libcurl from using signals for timeouts, which would not suit a process with several
    // threads.
    Set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    Set(curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L));
    // Limits the whole transfer, not just the connection phase; 0 means no limit.
    Set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.Timeout.count())));
    Set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error));
    Set(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get()));
    if (connectTo) Set(curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get()));
    if (!options_.CaFile.empty()) {
        Set(curl_easy_setopt(c, CURLOPT_CAINFO, options_.CaFile.c_str()));
        // Clears the default certificate directory, so that CaFile replaces the default roots and
        // does not add to them.
        Set(curl_easy_setopt(c, CURLOPT_CAPATH, nullptr));
    }
    Set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader));
    Set(curl_easy_setopt(c, CURLOPT_HEADERDATA, &t));
    Set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnWrite));
    Set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &t));
    // Progress reporting is off by default, and OnProgress would not be called.
    Set(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));
    Set(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress));
    Set(curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t));

    CURLcode code = curl_easy_perform(c);
    // Comes first because an exception from a callback shows up in code as a mere write error.
    if (t.Failure) std::rethrow_exception(t.Failure);
    // A stop request wins even over a transfer that has just completed or failed otherwise.
    if (code == CURLE_ABORTED_BY_CALLBACK || stop.stop_requested()) throw OperationCanceledError();
    if (code != CURLE_OK) {
        std::string message = curl_easy_strerror(code);
        if (error[0] != '\0') message += ": " + std::string(error);
        throw HttpRequestError(message, code == CURLE_OPERATION_TIMEDOUT);
    }
    // A reply with neither a body nor a blank line after its headers.
    if (!t.HeadSent) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        t.Head.Status = status;
        t.SendHead();
    }
}

HttpClient::Reply HttpClient::Get(const std::string& url, const std::vector<std::string>& headers,
                                  std::size_t maxBody, std::stop_token stop) const {
    Reply reply;
    try {
        Stream(
            url, headers, [&](const Head& head) { reply.Status = head.Status; },
            [&](std::span<const std::uint8_t> block) {
                // Body never grows past maxBody, so this cannot wrap. With maxBody 10 and 8 bytes
                // held, a block of 5 adds 2 and ends the transfer; a body of exactly 10 passes.
                std::size_t room = maxBody - reply.Body.size();
                reply.Body.append(reinterpret_cast<const char*>(block.data()), std::min(room, block.size()));
                // Travels through OnWrite's catch and Failure, and Stream rethrows it to the
                // handler below.
                if (block.size() > room) throw CapReached{};
            },
            stop);
    } catch (const CapReached&) {
        // The status and the first maxBody bytes stay in the reply.
        reply.TooLarge = true;
    }
    return reply;
}

std::shared_ptr<const HttpClient> HttpClient::SharedCheckClient() {
    // One client serves the whole process: Stream is const and makes its own handle, so calls
    // share just the options. The 30 seconds cover a complete request.
    static const auto client = std::make_shared<const HttpClient>(HttpClientOptions{std::chrono::seconds(30), {}, {}});
    return client;
}

std::shared_ptr<const HttpClient> HttpClient::SharedDownloadClient() {
    // A separate client because the timeout spans the whole body, and a long download needs more
    // than the check client allows.
    static const auto client = std::make_shared<const HttpClient>(HttpClientOptions{std::chrono::minutes(30), {}, {}});
    return client;
}

}  // namespace selvano
