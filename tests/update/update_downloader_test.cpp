/*
 * Follows a download from a manifest entry to a file on disk: the reply is streamed into a name
 * ending in .part, checked for size and SHA-256, and then given its final name. Tests call Serve
 * first, which starts the TLS server and builds a client that accepts its CA, and then take a
 * downloader from Downloader(). The failure and cancellation tests end by asking whether the
 * target folder is empty. Refusals that must come before a request are recognised by the server's
 * request count.
 */
#include "update/update_downloader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/update/test_server.h"
#include "tests/update/update_fixtures.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using testing::TestResponse;
using testing::TestServer;

// 200000 letters that step by seven: a, h, o, v, c and so on, repeating after 26. The size has to
// stay above the 70000 at which the cancellation test stalls the reply.
const std::string Body = [] {
    std::string b;
    for (int i = 0; i < 200000; ++i) b.push_back(static_cast<char>('a' + i * 7 % 26));
    return b;
}();

// Sorted, because a directory iterator promises no order. With the error code a folder that does
// not exist gives an empty list, so the failure tests also pass when the folder was not made.
std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes can be read back by the
// next one. Existing content is replaced.
void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A TLS server posing as the download host, reached through CONNECT_TO.
class DownloadTest : public ::testing::Test {
protected:
    void Serve(TestServer::Handler handler) {
        // The server has to come first, since its port is known only once it runs and the client's
        // options need it.
        server_ = std::make_unique<TestServer>(std::move(handler), &ca_);
        client_ = std::make_shared<HttpClient>(HttpClientOptions{
            std::chrono::seconds(20), ca_.CaFile(),
            {testing::DownloadHost() + ":443:127.0.0.1:" + std::to_string(server_->Port())}});
    }
    // Each call gives a new downloader over the same client, so nothing carries over between
    // downloads except what lies on disk.
    UpdateDownloader Downloader() const { return UpdateDownloader(client_); }

    // Order matters in these members. folder_ and ca_ are built from dir_, and destruction runs
    // backwards, so the client and server are gone before the folder is removed.
    testing::TempDir dir_;
    std::string folder_ = dir_ / "guncelleme";
    testing::TestCa ca_{dir_.Path(), {testing::DownloadHost()}};
    std::unique_ptr<TestServer> server_;
    std::shared_ptr<HttpClient> client_;
};

TEST_F(DownloadTest, StreamsVerifiesAndRenames) {
    Serve([](const std::string& path, const std::string&) {
        return path == "/indir/files/Selvano-1.2.0.AppImage" ? TestResponse(200, Body) : TestResponse(404);
    });
    UpdateFile file = testing::FileFor("Selvano-1.2.0.AppImage", Body);
    // Makes the digest upper-case, so the comparison with the computed hash must ignore case.
    for (auto& c : file.Sha256) c = static_cast<char>(std::toupper(c));
    auto d = Downloader();
    d.UserAgent = "Selvano/1.0.0";
    std::string path = d.Download(file, folder_);
    EXPECT_EQ(path, folder_ + "/Selvano-1.2.0.AppImage");
    EXPECT_EQ(ReadAll(path), Body);
    // The list would also show a .part file left beside the result.
    EXPECT_EQ(Files(folder_), std::vector<std::string>{"Selvano-1.2.0.AppImage"});
    EXPECT_NE(server_->LastRequest().find("\r\nUser-Agent: Selvano/1.0.0\r\n"), std::string::npos);

    // A complete, correct file is reused without a request.
    EXPECT_EQ(Downloader().Download(file, folder_), path);
    EXPECT_EQ(server_->Requests(), 1);
}

TEST_F(DownloadTest, WrongFileUnderTheFinalNameAndLeftoverPartAreReplaced) {
    Serve([](const std::string&, const std::string&) { return TestResponse(200, Body); });
    UpdateFile file = testing::FileFor("Selvano.AppImage", Body);
    fs::create_directories(folder_);
    std::string wrong = Body;
    // Size stays right and one bit differs, so only the hash can tell this file from the wanted
    // one.
    wrong[100] ^= 1;
    WriteAll(folder_ + "/Selvano.AppImage", wrong);
    // These five bytes must be discarded. A download that continued the old part would put them in
    // front of the body.
    WriteAll(folder_ + "/Selvano.AppImage.part", "stale");
    EXPECT_EQ(ReadAll(Downloader().Download(file, folder_)), Body);
    EXPECT_EQ(server_->Requests(), 1);
    EXPECT_EQ(Files(folder_), std::vector<std::string>{"Selvano.AppImage"});
}

struct FailCase {
    std::string Name;
    TestResponse Response;
    std::string Message;  // a prefix
    bool CreatesFile;     // whether a ".part" was ever made
};

std::vector<FailCase> FailCases() {
    // The three variants lie one edit away from Body: a byte more, a byte less, and a single
    // flipped bit at equal length.
    std::string longer = Body + "x";
    std::string shorter = Body.substr(0, Body.size() - 1);
    std::string wrong = Body;
    wrong[Body.size() / 2] ^= 1;
    // An announced length that differs, such as 199995 against 200000, is refused before a file is
    // made. Without a length the bytes have to be counted: one too many is noticed on the way, one
    // too few at the end. "ConnectionCutShort" announces 200000 and sends 199999, so there the
    // transfer itself fails.
    return {
        {"NotFound", TestResponse(404, "no"), "HTTP 404", false},
        {"ServerError", TestResponse(500, Body), "HTTP 500", false},
        {"AnnouncedLengthDiffers", TestResponse(200, longer),
         "boyut uyuşmuyor (" + std::to_string(longer.size()) + " ≠ " + std::to_string(Body.size()) + ")", false},
        {"WrongLengthHeader", TestResponse(200, Body).Length(std::to_string(Body.size() - 5)),
         "boyut uyuşmuyor (" + std::to_string(Body.size() - 5) + " ≠ " + std::to_string(Body.size()) + ")", false},
        {"OneByteTooLong", TestResponse(200, longer).Unsized(), "dosya beklenenden büyük", true},
        {"OneByteTooShort", TestResponse(200, shorter).Unsized(),
         "boyut uyuşmuyor (" + std::to_string(shorter.size()) + " ≠ " + std::to_string(Body.size()) + ")", true},
        {"WrongHash", TestResponse(200, wrong), "SHA-256 uyuşmuyor", true},
        {"ConnectionCutShort", TestResponse(200, shorter).Length(std::to_string(Body.size())), "", true},
    };
}

// DownloadTest already derives from ::testing::Test. TestWithParam would bring in that base a
// second time, so the parameter comes through WithParamInterface.
class DownloadFailureTest : public DownloadTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(DownloadFailureTest, LeavesNoFileBehind) {
    const FailCase& c = GetParam();
    Serve([&](const std::string&, const std::string&) { return c.Response; });
    UpdateFile file = testing::FileFor("Selvano.AppImage", Body);
    try {
        Downloader().Download(file, folder_);
        FAIL() << "downloaded";
    } catch (const UpdateDownloadException& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(c.Message)) << e.what();
        // An empty Message marks the case whose wording comes from the transport. There the test
        // asks for the wrapped exception instead.
        if (c.Message.empty()) {
            EXPECT_TRUE(e.Inner()) << e.what();
        }
    }
    EXPECT_TRUE(Files(folder_).empty());
}

INSTANTIATE_TEST_SUITE_P(Update, DownloadFailureTest, ::testing::ValuesIn(FailCases()),
                         [](const auto& info) { return info.param.Name; });

TEST_F(DownloadTest, RefusesBeforeAnyRequest) {
    // The server would give a good reply, so the request count of 0 below shows that the refusals
    // came from the entry alone.
    Serve([](const std::string&, const std::string&) { return TestResponse(200, Body); });
    UpdateFile file = testing::FileFor("Selvano.AppImage", Body);
    struct Row {
        std::function<void(UpdateFile&)> Change;
        std::string Message;
    };
    // The name is what follows the last slash: "sub/" leaves nothing, ".hidden" starts with a dot,
    // and "a+b" holds a character that is not accepted.
    const Row rows[] = {
        {[](UpdateFile& f) { f.Url = "https://evil.example/indir/files/a"; },
         "izin verilmeyen adres: https://evil.example/indir/files/a"},
        {[](UpdateFile& f) { f.Size = 0; }, "manifestte boyut/SHA-256 yok"},
        {[](UpdateFile& f) { f.Sha256 = "abc"; }, "manifestte boyut/SHA-256 yok"},
        {[](UpdateFile& f) { f.Url = testing::DownloadUrl("sub/"); }, "geçersiz dosya adı"},
        {[](UpdateFile& f) { f.Url = testing::DownloadUrl(".hidden"); }, "geçersiz dosya adı"},
        {[](UpdateFile& f) { f.Url = testing::DownloadUrl("a+b"); }, "geçersiz dosya adı"},
    };
    for (const Row& r : rows) {
        // A copy for each row, so one row's change does not reach the next.
        UpdateFile f = file;
        r.Change(f);
        try {
            Downloader().Download(f, folder_);
            ADD_FAILURE() << r.Message;
        } catch (const UpdateDownloadException& e) {
            EXPECT_EQ(std::string(e.what()), r.Message);
        }
    }
    EXPECT_EQ(server_->Requests(), 0);
    // FileName judges the name and not the host: "h" would be refused as a download address but
    // passes here.
    EXPECT_EQ(UpdateDownloader::FileName("https://h/x/Selvano_1.2-b.AppImage"), "Selvano_1.2-b.AppImage");
    EXPECT_THROW(UpdateDownloader::FileName("https://h/x/a b"), UpdateDownloadException);
}

TEST_F(DownloadTest, CancellationLeavesNoPartFile) {
    Serve([](const std::string&, const std::string&) { return TestResponse(200, Body).Stall(70000); });
    UpdateFile file = testing::FileFor("Selvano.AppImage", Body);
    std::stop_source stop;
    // Waits for the .part file to appear, which proves that the stop arrives in the middle of a
    // download with something to clean up.
    std::thread canceller([&] {
        while (!fs::exists(folder_ + "/Selvano.AppImage.part")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.request_stop();
    });
    EXPECT_THROW(Downloader().Download(file, folder_, stop.get_token()), OperationCanceledError);
    canceller.join();
    server_->ReleaseStalls();
    EXPECT_TRUE(Files(folder_).empty());
}

TEST(UpdateDownloaderTest, VerifyAndCleanup) {
    testing::TempDir dir;
    const std::string keep = dir / "keep.AppImage";
    WriteAll(keep, "data");
    WriteAll(dir / "guncelle-linux.sh", "#!/bin/sh");
    WriteAll(dir / "old.part", "x");
    fs::create_directories(dir / "sub");
    WriteAll(dir / "sub/inner", "x");
    // Size and hash must both fit. The right hash with size 5 fails, as does size 4 with the hash
    // of another four-letter text, and a missing file gives false instead of an exception.
    EXPECT_TRUE(UpdateDownloader::Verify(keep, 4, Sha256::Hex(std::string("data"))));
    EXPECT_FALSE(UpdateDownloader::Verify(keep, 5, Sha256::Hex(std::string("data"))));
    EXPECT_FALSE(UpdateDownloader::Verify(keep, 4, Sha256::Hex(std::string("date"))));
    EXPECT_FALSE(UpdateDownloader::Verify(dir / "missing", 4, Sha256::Hex(std::string("data"))));

    // The file to keep is written with an extra "/./", so it has to be recognised as a path and
    // not by equal text. The subfolder and its content stay, as Cleanup removes files directly in
    // the folder.
    UpdateDownloader::Cleanup(dir.Path(), dir.Path() + "/./keep.AppImage");
    EXPECT_EQ(Files(dir.Path()), (std::vector<std::string>{"keep.AppImage", "sub"}));
    EXPECT_TRUE(fs::exists(dir / "sub/inner"));
    // With no file to keep, the remaining one goes too.
    UpdateDownloader::Cleanup(dir.Path(), std::nullopt);
    EXPECT_EQ(Files(dir.Path()), std::vector<std::string>{"sub"});
    // A missing folder and a missing file are both tolerated; an exception here would fail the
    // test.
    UpdateDownloader::Cleanup(dir / "nothing-here", std::nullopt);
    UpdateDownloader::TryDelete(dir / "nothing-here");
}

}  // namespace
}  // namespace selvano
