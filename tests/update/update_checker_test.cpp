#include "update/update_checker.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/update/test_server.h"
#include "tests/update/update_fixtures.h"
#include "update/sem_ver.h"

namespace selvano {
namespace {

using testing::KeyPair;
using testing::TestResponse;
using testing::TestServer;
using S = UpdateCheckStatus;

// The pair is built on the first call and then shared. Signing and the checker's store must use
// the same one, or a good envelope would fail on its signature.
const KeyPair& Key() {
    static const KeyPair key(testing::TestSeed());
    return key;
}

TEST(SemVerTest, ParsesOnlyTheAcceptedForms) {
    struct Row {
        const char* Text;
        bool Valid;
    };
    // Two to four dotted pieces are accepted, with a lower-case v and outer blanks tolerated. A
    // piece must fit a 32-bit int: 2147483648 is one above the maximum. "1.2.0-" and "1.2.0-+b"
    // both fail because nothing stands between the dash and the end or the plus.
    const Row rows[] = {{"1.2.0", true},     {"v1.2.0", true},     {" 1.2 ", true},     {"1.2.3.4", true},
                        {"1.2.0-rc.1", true}, {"1.2.0+build", true}, {"V1.2.0", false},   {"1", false},
                        {"1.2.3.4.5", false}, {"1.-2.0", false},    {"1.2.0-", false},   {"1..2", false},
                        {"", false},          {"   ", false},       {"1.2.x", false},    {"2147483648.0", false},
                        {"1.+2.0", false},    {"1.2.0-+b", false}};
    for (const Row& r : rows) EXPECT_EQ(SemVer::TryParse(r.Text).has_value(), r.Valid) << r.Text;
    // Two pieces leave the third at 0 and the part after the plus is dropped, so "v1.2-beta+x"
    // becomes 1, 2, 0 with the pre-release "beta".
    auto v = SemVer::TryParse("v1.2-beta+x");
    // Stops the test here, as the next line dereferences the optional.
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (SemVer{1, 2, 0, "beta"}));
}

TEST(SemVerTest, ComparesByNumbersThenPreRelease) {
    struct Row {
        const char* A;
        const char* B;
        int Expected;
    };
    const Row rows[] = {
        {"1.2.0", "1.2.0-rc.1", 1},      {"1.2.0-rc.2", "1.2.0-rc.10", -1}, {"1.2.0-rc.1", "1.2.0-rc.1.1", -1},
        {"1.2.0-1", "1.2.0-alpha", -1},  {"1.2.3.9", "1.2.3.1", 0},        {"1.10.0", "1.9.9", 1},
        {"2.0", "1.99.99", 1},           {"1.2.0", "junk", 1},             {"junk", "1.2.0", -1},
        {"junk", "other", 0},            {"1.2.0-a", "1.2.0-b", -1},       {"1.2.0-rc.+5", "1.2.0-rc.4", 1},
        {"1.2.0-rc.1", "1.2.0-rc.1", 0},
    };
    for (const Row& r : rows) EXPECT_EQ(SemVer::Compare(r.A, r.B), r.Expected) << r.A << " vs " << r.B;
}

TEST(UpdateCheckerTest, AllowsOnlyPlainAddressesOnTheDownloadHost) {
    const std::string p = UpdateChecker::AllowedDownloadPrefix();
    const std::string host = testing::DownloadHost();
    struct Row {
        std::string Url;
        bool Allowed;
    };
    // The right beginning is not enough: a query, a fragment, a percent sign, a dot-dot segment
    // and a backslash are refused behind it too. Port 443 is the default for https, yet writing it
    // out is refused as well, so an address that merely means the same place does not pass.
    const Row rows[] = {
        {p + "Selvano-1.2.0.AppImage", true},
        {p + "sub/Selvano.AppImage", true},
        {"https://" + host + ":443/indir/files/a", false},
        {p + "a?x=1", false},
        {p + "a#f", false},
        {p + "a%20b", false},
        {p + "x/../a", false},
        {p + "a\\b", false},
        {"https://evil.example/indir/files/a", false},
        {"http://" + host + "/indir/files/a", false},
        {"https://user@" + host + "/indir/files/a", false},
        {"https://" + host + "/indir/other/a", false},
        {"", false},
    };
    for (const Row& r : rows) EXPECT_EQ(UpdateChecker::IsAllowedUrl(r.Url), r.Allowed) << r.Url;
    // Upper-case digits count. The length must be 64, two digits for each of the 32 bytes, and the
    // last check has that length but ends in a letter that is no hex digit.
    EXPECT_TRUE(UpdateChecker::IsSha256Hex(std::string(64, 'A')));
    EXPECT_FALSE(UpdateChecker::IsSha256Hex(std::string(63, 'a')));
    EXPECT_FALSE(UpdateChecker::IsSha256Hex(std::string(63, 'a') + "g"));
}

// Make is a function, so the envelope of a row is built and signed when its case runs.
struct EvalCase {
    std::string Name;
    std::function<Envelope()> Make;
    S Status;
    std::string Detail;  // "*" only checks a prefix of "envelope: "
    // Rows that leave this out run as 1.0.0, which makes the 1.2.0 of Release() newer.
    std::string Current = "1.0.0";
};

// The arm64 file comes first, so the linux-x64 entry has index 1. Rows below edit Files[1] or drop
// it with pop_back; another order would make them change the wrong file.
UpdateManifest Release(std::string version = "1.2.0") {
    return testing::Manifest(version, {{"linux-arm64", testing::DownloadUrl("arm"), 5, std::string(64, 'b')},
                                       testing::FileFor("Selvano-1.2.0.AppImage", "hello")});
}

// Rows that edit the manifest do so before this call, so the signature fits and the checker gets
// as far as the content. Rows that edit the returned envelope test the checks on the envelope
// itself.
Envelope Sign(const UpdateManifest& m) {
    return testing::SignEnvelope(Key(), "selvano-release-1", "update", CoreJson::Write(m));
}

std::vector<EvalCase> EvalCases() {
    return {
        {"Available", [] { return Sign(Release()); }, S::Available, ""},
        {"CertRefusedFirst",
         [] {
             Envelope e = Sign(Release());
             // Two things are wrong here, the cert and the Alg below. The expected detail names
             // the cert, which pins that it is looked at first.
             e.Cert = std::make_shared<Envelope>();
             e.Alg = "none";
             return e;
         },
         S::Invalid, "update envelope must not carry a cert"},
        {"NotEd25519",
         [] {
             Envelope e = Sign(Release());
             // SignEnvelope signs Typ and Payload but not Alg, so the signature still fits and the
             // refusal has to come from Alg itself.
             e.Alg = "HS256";
             return e;
         },
         S::Invalid, "update envelope must be Ed25519"},
        {"UnknownKey",
         [] {
             Envelope e = Sign(Release());
             // Kid is not signed either. The store holds no key under this name, so there is
             // nothing to verify with, and the detail repeats the name.
             e.Kid = "k2";
             return e;
         },
         S::Invalid, "unknown release key k2"},
        {"BadSignature",
         [] {
             Envelope e = Sign(Release());
             // Flips one bit after signing. The detail has to name the signature, not the content
             // of the payload.
             e.Payload[3] ^= 1;
             return e;
         },
         S::Invalid, "envelope: Signature"},
        {"ChannelCase",
         [] {
             UpdateManifest m = Release();
             // Channel names compare with case, so "Stable" is not the channel "stable" that was
             // asked for.
             m.Channel = "Stable";
             return Sign(m);
         },
         S::Invalid, "channel Stable"},
        {"BadVersion", [] { return Sign(Release("V1.2.0")); }, S::Invalid, "bad version V1.2.0"},
        {"SameVersion", [] { return Sign(Release("1.0.0")); }, S::UpToDate, ""},
        {"FourthPieceIgnored", [] { return Sign(Release("1.2.3.9")); }, S::UpToDate, "", "1.2.3.1"},
        {"OwnVersionNotAVersion", [] { return Sign(Release()); }, S::Available, "", "dev"},
        {"NoFileForPlatform",
         [] {
             UpdateManifest m = Release();
             // Drops the linux-x64 file and keeps the arm64 one. The detail then names the
             // platform that found no file.
             m.Files.pop_back();
             return Sign(m);
         },
         S::NoFileForPlatform, "linux-x64"},
        {"ForeignUrl",
         [] {
             UpdateManifest m = Release();
             // The manifest is signed after this change, so a valid signature does not lift the
             // rule on download addresses.
             m.Files[1].Url = "https://evil.example/indir/files/x";
             return Sign(m);
         },
         S::ForeignUrl, "https://evil.example/indir/files/x"},
        {"SizeZero",
         [] {
             UpdateManifest m = Release();
             // Zero counts as a missing size and gives the same detail as a malformed hash.
             m.Files[1].Size = 0;
             return Sign(m);
         },
         S::Invalid, "missing size/sha256"},
        {"Sha63Digits",
         [] {
             UpdateManifest m = Release();
             // Leaves 63 digits, one short of what IsSha256Hex accepts.
             m.Files[1].Sha256.pop_back();
             return Sign(m);
         },
         S::Invalid, "missing size/sha256"},
    };
}

class EvaluateTest : public ::testing::TestWithParam<EvalCase> {};

TEST_P(EvaluateTest, Decides) {
    const EvalCase& c = GetParam();
    // Evaluate is handed the envelope, so no server is started. The address merely has to be one
    // the checker accepts.
    UpdateChecker checker(testing::StoreWith(Key()), c.Current, "linux-x64", "https://api.example/");
    UpdateCheckResult r = checker.Evaluate(c.Make());
    EXPECT_EQ(r.Status, c.Status) << UpdateCheckStatusName(r.Status) << " " << r.Detail.value_or("");
    // Compares the whole detail, where ReplyTest compares a prefix. A missing detail counts as an
    // empty one.
    EXPECT_EQ(r.Detail.value_or(""), c.Detail);
    if (c.Status == S::Available) {
        // Must end the test on failure, because the lines below reach through File and Manifest.
        ASSERT_TRUE(r.IsAvailable());
        EXPECT_EQ(r.File->Platform, "linux-x64");
        EXPECT_EQ(r.Manifest->NotesTr, "Yenilikler");
    }
}

// The row's Name becomes part of the test's name, so it may hold letters, digits and underscores
// and must be unique in the table.
INSTANTIATE_TEST_SUITE_P(Update, EvaluateTest, ::testing::ValuesIn(EvalCases()),
                         [](const auto& info) { return info.param.Name; });

TEST(UpdateCheckerTest, BaseAddressMustBeHttpsUnlessLoopback) {
    // Builds the checker and asks for its address in one call, so the test does not depend on
    // which of the two steps refuses.
    auto make = [](const std::string& base) {
        UpdateChecker c(testing::StoreWith(Key()), "1.0.0", "linux-x64", base);
        return c.BaseAddress();
    };
    EXPECT_NO_THROW(make("http://127.0.0.1:8080/"));
    EXPECT_NO_THROW(make("http://127.9.9.9/"));
    EXPECT_NO_THROW(make("http://localhost/"));
    EXPECT_NO_THROW(make("http://[::1]:81/"));
    EXPECT_NO_THROW(make("https://api.example/"));
    for (const char* bad : {"http://api.example/", "http://128.0.0.1/", "ftp://api.example/", "not a url"}) {
        try {
            make(bad);
            // Reached when a bad address was accepted. Without it the loop would pass in silence.
            ADD_FAILURE() << bad;
        } catch (const ArgumentError& e) {
            EXPECT_STREQ(e.what(), "update API must use HTTPS");
        }
    }
    // Without a fourth argument the default address applies. The version "1" would not parse, yet
    // it does not stop construction.
    EXPECT_EQ(UpdateChecker(testing::StoreWith(Key()), "1", "linux-x64").BaseAddress(),
              UpdateChecker::DefaultServiceBaseAddress());
}

// The variable belongs to the whole test process, so it is removed again below; a later test that
// reads it would otherwise see the last value set here.
TEST(UpdateCheckerTest, ServiceBaseAddressComesFromTheEnvironment) {
    ::setenv("SELVANO_API_URL", "http://127.0.0.1:9/api", 1);
    // A missing final slash is added, which keeps "/api" in front of the request path.
    EXPECT_EQ(UpdateChecker::ServiceBaseAddress(), "http://127.0.0.1:9/api/");
    ::setenv("SELVANO_API_URL", "nonsense", 1);
    // Text that is no address, like the empty value below, falls back to the default instead of
    // raising an error.
    EXPECT_EQ(UpdateChecker::ServiceBaseAddress(), UpdateChecker::DefaultServiceBaseAddress());
    ::setenv("SELVANO_API_URL", "", 1);
    EXPECT_EQ(UpdateChecker::ServiceBaseAddress(), UpdateChecker::DefaultServiceBaseAddress());
    ::unsetenv("SELVANO_API_URL");
    EXPECT_TRUE(UpdateChecker::DefaultServiceBaseAddress().starts_with("https://"));
}

// Replies of a plain HTTP server on 127.0.0.1.
struct ReplyCase {
    std::string Name;
    TestResponse Response;
    S Status;
    std::string Detail;  // a prefix
};

std::vector<ReplyCase> ReplyCases() {
    // A status other than 200 or 404 and a broken transfer are Network, while a complete reply
    // that cannot be used is Invalid. "TooLarge" wraps 1048576 letters in ten more bytes.
    // "TooLargeWithoutLength" is one byte over 1 MiB and announces no length, so the limit must
    // also hold while reading. "CutShort" announces 10 bytes and sends 2.
    return {
        {"NotFound", {404, "no"}, S::NoRelease, ""},
        {"ServerError", {500, "{}"}, S::Network, "HTTP 500"},
        {"Redirect", {302, ""}, S::Network, "HTTP 302"},
        {"EmptyObject", {200, "{}"}, S::Invalid, "no envelope"},
        {"NullBody", {200, "null"}, S::Invalid, "no envelope"},
        {"NullEnvelope", {200, R"({"update":null})"}, S::Invalid, "no envelope"},
        {"ArrayBody", {200, "[]"}, S::Invalid, "JSON"},
        {"BrokenJson", {200, "{\"update\":"}, S::Invalid, "JSON"},
        {"TooLarge", {200, "{\"pad\":\"" + std::string(1 << 20, 'x') + "\"}"}, S::Invalid, "reply larger than 1 MiB"},
        {"TooLargeWithoutLength", TestResponse(200, std::string((1 << 20) + 1, ' ')).Unsized(), S::Invalid,
         "reply larger than 1 MiB"},
        {"CutShort", TestResponse(200, "{}").Length("10"), S::Network, ""},
        {"Available", {200, testing::ReplyFor(Key(), Release())}, S::Available, ""},
    };
}

class ReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTest, BecomesAResult) {
    const ReplyCase& c = GetParam();
    TestServer server([&](const std::string&, const std::string&) { return c.Response; });
    // Plain HTTP is accepted because the host is loopback. The base carries a path, so the request
    // line below shows that /api/ stays in front.
    UpdateChecker checker(testing::StoreWith(Key()), "1.0.0", "linux-x64",
                          "http://127.0.0.1:" + std::to_string(server.Port()) + "/api/");
    checker.UserAgent = "Selvano/1.0.0";
    UpdateCheckResult r = checker.Check();
    EXPECT_EQ(r.Status, c.Status) << r.Detail.value_or("");
    // An empty expected detail is a prefix of anything, so rows with "" check the status alone.
    EXPECT_TRUE(r.Detail.value_or("").starts_with(c.Detail)) << r.Detail.value_or("");
    std::string request = server.LastRequest();
    // No channel was set, so this also pins "stable" as the default.
    EXPECT_TRUE(request.starts_with("GET /api/v1/updates/stable HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\nAccept: application/json\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nUser-Agent: Selvano/1.0.0\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Update, ReplyTest, ::testing::ValuesIn(ReplyCases()),
                         [](const auto& info) { return info.param.Name; });

TEST(UpdateCheckerTest, ChannelIsEscapedIntoThePath) {
    TestServer server([](const std::string&, const std::string&) { return TestResponse(404); });
    UpdateChecker checker(testing::StoreWith(Key()), "1.0.0", "linux-x64",
                          "http://127.0.0.1:" + std::to_string(server.Port()));
    // The slash must become %2F, or it would add a path segment. The letter ç is two bytes in
    // UTF-8, C3 and A7, so it turns into %C3%A7, and the blank into %20.
    checker.Channel = "beta/ç x";
    EXPECT_EQ(checker.Check().Status, S::NoRelease);
    EXPECT_TRUE(server.LastRequest().starts_with("GET /v1/updates/beta%2F%C3%A7%20x HTTP/1.1")) << server.LastRequest();
}

TEST(UpdateCheckerTest, NetworkFailuresAndTimeoutsAreResults) {
    int port;
    {
        // Takes a free port and gives it up at the end of the block, so the checker below meets a
        // port where nothing listens.
        TestServer gone([](const std::string&, const std::string&) { return TestResponse(); });
        port = gone.Port();
    }
    UpdateChecker refused(testing::StoreWith(Key()), "1.0.0", "linux-x64",
                          "http://127.0.0.1:" + std::to_string(port) + "/");
    UpdateCheckResult r = refused.Check();
    EXPECT_EQ(r.Status, S::Network);
    EXPECT_FALSE(r.Detail.value_or("").empty());

    TestServer stalled([](const std::string&, const std::string&) {
        return TestResponse(200, "{}").Stall(1);
    });
    // The 300 ms limit is what turns the held reply into a timeout. The client is passed in
    // because the limit belongs to it and not to the checker.
    auto client = std::make_shared<HttpClient>(HttpClientOptions{std::chrono::milliseconds(300), {}, {}});
    UpdateChecker slow(testing::StoreWith(Key()), "1.0.0", "linux-x64",
                       "http://127.0.0.1:" + std::to_string(stalled.Port()) + "/", client);
    r = slow.Check();
    EXPECT_EQ(r.Status, S::Network);
    EXPECT_TRUE(r.Detail.value_or("").starts_with("timeout: ")) << r.Detail.value_or("");
    // Lets the held reply go before the server is destroyed.
    stalled.ReleaseStalls();
}

TEST(UpdateCheckerTest, CancellationIsNotAResult) {
    TestServer stalled([](const std::string&, const std::string&) {
        return TestResponse(200, "{}").Stall(0);
    });
    UpdateChecker checker(testing::StoreWith(Key()), "1.0.0", "linux-x64",
                          "http://127.0.0.1:" + std::to_string(stalled.Port()) + "/");
    std::stop_source stop;
    // Waits until the server has seen the request, so the stop hits one in flight and not one that
    // has yet to begin.
    std::thread canceller([&] {
        while (stalled.Requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.request_stop();
    });
    // Cancellation leaves as an exception, so a caller can tell it from a failed check, which
    // would be a Network result.
    EXPECT_THROW(checker.Check(stop.get_token()), OperationCanceledError);
    // A std::thread that is still joinable when destroyed ends the process.
    canceller.join();
    stalled.ReleaseStalls();
}

TEST(UpdateCheckerTest, HttpsWithTheTestCa) {
    testing::TempDir dir;
    testing::TestCa ca(dir.Path(), {"api.selvano.example", testing::DownloadHost()});
    TestServer server([](const std::string&, const std::string&) { return TestResponse(200, testing::ReplyFor(Key(), Release())); },
                      &ca);
    // Follows libcurl's CONNECT_TO form, host:port:connect-host:connect-port. The certificate is
    // still checked against api.selvano.example while the connection goes to the local port.
    const std::string connect = "api.selvano.example:443:127.0.0.1:" + std::to_string(server.Port());
    auto trusted = std::make_shared<HttpClient>(HttpClientOptions{std::chrono::seconds(10), ca.CaFile(), {connect}});
    UpdateChecker checker(testing::StoreWith(Key()), "1.0.0", "linux-x64", "https://api.selvano.example/", trusted);
    EXPECT_EQ(checker.Check().Status, S::Available);

    // The system's CAs do not know the test CA.
    auto untrusted = std::make_shared<HttpClient>(HttpClientOptions{std::chrono::seconds(10), {}, {connect}});
    UpdateChecker refused(testing::StoreWith(Key()), "1.0.0", "linux-x64", "https://api.selvano.example/", untrusted);
    UpdateCheckResult r = refused.Check();
    EXPECT_EQ(r.Status, S::Network);
    // The count stays at 1 from the first check: the refused handshake ended before a request was
    // sent.
    EXPECT_EQ(server.Requests(), 1);
}

}  // namespace
}  // namespace selvano
