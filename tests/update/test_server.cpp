/*
 * Runs a local HTTP or HTTPS server whose replies come from a test's handler, and makes the
 * certificates it needs. TestCa signs a server certificate with its own CA and writes the CA
 * certificate to a file for the client. TestServer listens on a port chosen by the system; one
 * thread accepts connections and gives each to a worker that reads a request, calls the handler
 * and closes. A mutex guards the last request and the release flag that ends stalled replies.
 */
#include "tests/update/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace selvano::testing {

namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("test CA: ") + what);
}

// The caller owns the key and must free it.
EVP_PKEY* NewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) Fail("EVP_EC_gen");
    return key;
}

void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    // The context links subject and issuer, because the key identifiers are computed from them.
    // Extensions have to be added before signing, since the signature covers them.
    X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (!ext) Fail("extension");
    // Position -1 appends. The certificate takes a copy, so ext is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* NewCert(EVP_PKEY* key, const char* cn, X509* issuer, long serial) {
    X509* cert = X509_new();
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago until a day from now, which tolerates small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // Without an issuer the certificate names itself, as a root does.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

}  // namespace

// Owns the four OpenSSL handles, which ~TestCa frees.
struct TestCa::Impl {
    EVP_PKEY* CaKey = nullptr;
    X509* Ca = nullptr;
    EVP_PKEY* Key = nullptr;
    X509* Cert = nullptr;
};

TestCa::TestCa(const std::string& folder, const std::vector<std::string>& hosts) : impl_(std::make_unique<Impl>()) {
    Impl& i = *impl_;
    i.CaKey = NewKey();
    i.Ca = NewCert(i.CaKey, "Selvano Test CA", nullptr, 1);
    AddExt(i.Ca, i.Ca, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(i.Ca, i.Ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must be set before the server certificate is made, as that one's authority key identifier is
    // copied from here.
    AddExt(i.Ca, i.Ca, NID_subject_key_identifier, "hash");
    if (!X509_sign(i.Ca, i.CaKey, EVP_sha256())) Fail("sign CA");

    i.Key = NewKey();
    i.Cert = NewCert(i.Key, hosts.empty() ? "localhost" : hosts[0].c_str(), i.Ca, 2);
    std::string san = "IP:127.0.0.1";
    for (const auto& h : hosts) san += ",DNS:" + h;
    AddExt(i.Cert, i.Ca, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(i.Cert, i.Ca, NID_ext_key_usage, "serverAuth");
    AddExt(i.Cert, i.Ca, NID_subject_alt_name, san.c_str());
    AddExt(i.Cert, i.Ca, NID_authority_key_identifier, "keyid:always");
    if (!X509_sign(i.Cert, i.CaKey, EVP_sha256())) Fail("sign server");

    caFile_ = folder + "/test-ca.pem";
    FILE* f = std::fopen(caFile_.c_str(), "w");
    if (!f) Fail("write CA file");
    // Only the CA certificate is written; both private keys stay in memory.
    PEM_write_X509(f, i.Ca);
    std::fclose(f);
}

TestCa::~TestCa() {
    X509_free(impl_->Cert);
    EVP_PKEY_free(impl_->Key);
    X509_free(impl_->Ca);
    EVP_PKEY_free(impl_->CaKey);
}

TestServer::TestServer(Handler handler, const TestCa* ca) : handler_(std::move(handler)), ca_(ca) {
    // A client that hangs up early must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    if (ca_) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        // The context takes its own references to the certificate and key.
        SSL_CTX_use_certificate(ctx, ca_->Get().Cert);
        SSL_CTX_use_PrivateKey(ctx, ca_->Get().Key);
        ctx_ = ctx;
    }
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the system picks a free one and getsockname reads it back.
    // Listening starts before the constructor returns, so a client can connect at once.
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 16) != 0) {
        throw std::runtime_error("test server: bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

TestServer::~TestServer() {
    // Order matters: stalled workers are released first, then the acceptor is joined because it
    // appends to workers_, then the workers. The TLS context goes last, since workers use it.
    stopping_ = true;
    ReleaseStalls();
    acceptor_.join();
    for (auto& w : workers_) w.join();
    ::close(listen_);
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TestServer::LastRequest() const {
    std::lock_guard lock(mutex_);
    return lastRequest_;
}

void TestServer::ReleaseStalls() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a worker between its check and its wait cannot miss the
        // wake-up. The flag stays set, so later stalls end at once.
        release_ = true;
    }
    released_.notify_all();
}

void TestServer::AcceptLoop() {
    while (!stopping_) {
        pollfd p{listen_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stopping_ even when no client connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

void TestServer::Serve(int fd) {
    SSL* ssl = nullptr;
    if (ctx_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ::close(fd);
            return;
        }
    }
    // Both helpers choose TLS or the plain socket by whether ssl is null, so the code below is the
    // same for either.
    auto recv = [&](char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::read(fd, buf, n)); };
    auto send = [&](const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            int n = ssl ? SSL_write(ssl, s.data() + done, static_cast<int>(s.size() - done))
                        : static_cast<int>(::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };

    std::string request;
    char buf[4096];
    // Reads up to the blank line after the headers and does not wait for a request body.
    while (request.find("\r\n\r\n") == std::string::npos) {
        int n = recv(buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    // A client that closes before the blank line is not counted and never reaches the handler.
    if (request.find("\r\n\r\n") != std::string::npos) {
        ++requests_;
        {
            std::lock_guard lock(mutex_);
            lastRequest_ = request;
        }
        auto sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
        // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from position 4 give
        // "/a".
        std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
        // Runs on the worker's thread without the lock, so handlers for parallel connections can
        // overlap and must protect state they share.
        TestResponse r = handler_(path, request);
        std::string head = "HTTP/1.1 " + std::to_string(r.Status) + " X\r\nConnection: close\r\n";
        // NoLength wins over ContentLength. The length is sent as given, so a test can announce
        // one that differs from the body.
        if (!r.NoLength) head += "Content-Length: " + r.ContentLength.value_or(std::to_string(r.Body.size())) + "\r\n";
        head += "\r\n";
        if (r.StallAfter) {
            // With a 10-byte body and StallAfter 4, the client is promised 10 bytes and gets 4.
            // After the release the connection closes without the other 6.
            send(head + r.Body.substr(0, *r.StallAfter));
            std::unique_lock lock(mutex_);
            released_.wait(lock, [&] { return release_ || stopping_.load(); });
        } else {
            send(head + r.Body);
        }
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    ::close(fd);
}

}  // namespace selvano::testing
