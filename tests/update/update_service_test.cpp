/*
 * Runs the update service from the check through the download to the shell script that swaps the
 * AppImage and starts the new program. ServiceTest puts the API and the download host on one local
 * TLS server and shares replies, environment and log with it and the service under mutex_. A
 * sleeping process plays the old program: the script waits for it to end, and a marker file then
 * tells which program was started. The SelfUpdateTest cases call the mount lookup, the blocker and
 * the script directly, without a service or a server.
 */
#include "update/update_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "tests/update/test_server.h"
#include "tests/update/update_fixtures.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace selvano {
namespace {

namespace fs = std::filesystem;
using testing::KeyPair;
using testing::TestResponse;
using testing::TestServer;

const KeyPair& Key() {
    static const KeyPair key(testing::TestSeed());
    return key;
}

// A file that is missing reads as empty text. AwaitMarker relies on that while it waits.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Gives -1 if the process could not be started. The caller has to end and reap it; one left behind
// runs out after 60 seconds. The arguments are arrays because the call takes pointers to non-const
// characters.
pid_t StartSleeper() {
    pid_t pid = 0;
    char a0[] = "sleep", a1[] = "60";
    char* argv[] = {a0, a1, nullptr};
    if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

constexpr const char* Api = "api.selvano.example";
// Stays the same whichever version SetRelease publishes, so the server's file path and
// Downloaded() fit each release.
const std::string AppName = "Selvano-1.2.0-x86_64.AppImage";

// A fake AppImage installation and the maker's two hosts on one local TLS
// server.
class ServiceTest : public ::testing::Test {
protected:
    ServiceTest() {
        // Resolves symbolic links in the temporary path, so the mount table, the environment and
        // later comparisons use one spelling.
        root_ = fs::canonical(dir_.Path()).string();
        env_ = testing::FakeAppImage(root_);
        appImage_ = *env_.AppImage;
        appDir_ = *env_.AppDir;
        // The new program is a script that writes the APPIMAGE and APPDIR it was started with into
        // the marker. The replies are set before the server starts and can be asked for them.
        SetRelease("1.2.0", "#!/bin/sh\necho \"new APPIMAGE=${APPIMAGE:-} APPDIR=${APPDIR:-}\" > '" + root_ +
                                "/marker'\n");
        server_ = std::make_unique<TestServer>(
            [this](const std::string& path, const std::string&) {
                // The handler runs on the server's side while tests change the replies, so it
                // reads them and counts under the lock.
                std::lock_guard lock(mutex_);
                if (path == "/v1/updates/stable") return manifestReply_;
                if (path == "/indir/files/" + AppName) {
                    ++fileRequests_;
                    return fileReply_;
                }
                return TestResponse(404);
            },
            &ca_);
        const std::string port = std::to_string(server_->Port());
        // Both host names lead to the same local port, and the handler tells them apart by path.
        HttpClientOptions options{std::chrono::seconds(20), ca_.CaFile(),
                                  {std::string(Api) + ":443:127.0.0.1:" + port,
                                   testing::DownloadHost() + ":443:127.0.0.1:" + port}};
        checkClient_ = std::make_shared<HttpClient>(options);
        downloadClient_ = std::make_shared<HttpClient>(options);
    }

    // Manifest, file entry and body change under one lock, so the hash in the manifest belongs to
    // the body being served.
    void SetRelease(const std::string& version, const std::string& body) {
        std::lock_guard lock(mutex_);
        body_ = body;
        file_ = testing::FileFor(AppName, body);
        manifestReply_ = TestResponse(200, testing::ReplyFor(Key(), testing::Manifest(version, {file_})));
        fileReply_ = TestResponse(200, body);
    }

    UpdateServiceConfig Config() {
        UpdateServiceConfig c;
        c.UpdateFolder = root_ + "/guncelleme";
        c.CurrentVersion = "1.0.0";
        c.BaseAddress = [] { return std::string("https://") + Api + "/"; };
        c.TrustRoot = [] { return testing::StoreWith(Key()); };
        c.AutoDownload = [this] { return autoDownload_.load(); };
        // Logging takes mutex_, which is not recursive. A test must therefore release the lock
        // before it calls into the service, which is why replies are changed in small blocks of
        // their own.
        c.Log = [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            log_.emplace_back(line);
        };
        // Passed as a function, so a test can change env_ after the service was built and the
        // service sees the new value.
        c.Environment = [this] {
            std::lock_guard lock(mutex_);
            return env_;
        };
        c.CheckClient = checkClient_;
        c.DownloadClient = downloadClient_;
        c.DownloadPage = "selvano.example/indir";
        return c;
    }

    // Compares the complete line, including the blanks left by empty fields.
    bool Logged(const std::string& line) {
        std::lock_guard lock(mutex_);
        return std::find(log_.begin(), log_.end(), line) != log_.end();
    }

    std::string Downloaded() const { return root_ + "/guncelleme/" + AppName; }

    // A service with the release downloaded; a sleeping process stands in for
    // the running program until EndOldProcess.
    std::unique_ptr<UpdateService> ReadyService() {
        old_ = StartSleeper();
        auto c = Config();
        // Makes the script wait for the sleeper and not for the test program, which goes on
        // running.
        c.ProcessId = old_;
        auto service = std::make_unique<UpdateService>(c);
        // Leaves the phase at Ready if the download worked. Tests that depend on it check that
        // themselves.
        service->Check(true);
        return service;
    }

    // Waiting for the child matters as much as the signal: until it is reaped, an ended process
    // keeps its id, and the script watches that id.
    void EndOldProcess() {
        ::kill(old_, SIGTERM);
        ::waitpid(old_, nullptr, 0);
    }

    // What the relaunched program wrote, once it has.
    std::string AwaitMarker() const {
        const std::string marker = root_ + "/marker";
        // Waits at most 200 times 50 ms, ten seconds in all, and then returns what is there, even
        // if that is nothing.
        for (int i = 0; i < 200 && ReadAll(marker).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ReadAll(marker);
    }

    testing::TempDir dir_;
    std::string root_, appImage_, appDir_;
    // Built from dir_, so it has to be declared after it.
    testing::TestCa ca_{dir_.Path(), {Api, testing::DownloadHost()}};
    std::mutex mutex_;
    SelfUpdateEnvironment env_;
    std::string body_;
    UpdateFile file_;
    TestResponse manifestReply_, fileReply_;
    int fileRequests_ = 0;
    std::vector<std::string> log_;
    std::atomic<bool> autoDownload_{true};
    // Declared after the mutex and the replies that its handler uses, so it is destroyed before
    // them.
    std::unique_ptr<TestServer> server_;
    std::shared_ptr<HttpClient> checkClient_, downloadClient_;
    pid_t old_ = -1;
};

const std::string ReadyText = "Selvano 1.2.0 hazır — \"Yeniden başlat ve güncelle\" ile kurabilirsiniz.";

TEST_F(ServiceTest, ManualCheckDownloadsEvenWhenAutoDownloadIsOff) {
    autoDownload_ = false;
    UpdateService service(Config());
    std::vector<UpdatePhase> seen;
    // The callback asks for the state, so the service has to allow State() while it notifies.
    service.Subscribe([&] { seen.push_back(service.State().Phase); });

    // With automatic download off, a check not asked for by hand stops at the announcement.
    EXPECT_EQ(service.Check(false), "Selvano 1.2.0 yayımlandı.");
    EXPECT_EQ(service.State().Phase, UpdatePhase::Available);
    EXPECT_EQ(fileRequests_, 0);
    // Status, version and detail are joined by blanks. The detail is empty here, which leaves the
    // blank at the end.
    EXPECT_TRUE(Logged("güncelleme denetimi: Available 1.2.0 "));

    // The argument true marks a check made by hand, which downloads whatever the setting says.
    EXPECT_EQ(service.Check(true), ReadyText);
    UpdateState s = service.State();
    EXPECT_EQ(s.Phase, UpdatePhase::Ready);
    EXPECT_EQ(s.DownloadedPath, Downloaded());
    EXPECT_EQ(s.PendingManifest->NotesTr, "Yenilikler");
    EXPECT_EQ(s.Message, ReadyText);
    EXPECT_TRUE(s.LastCheck.has_value());
    EXPECT_EQ(ReadAll(Downloaded()), body_);
    EXPECT_TRUE(Logged("güncelleme hazır: 1.2.0 " + Downloaded()));
    // The second check goes straight to Downloading. The release was already Available, so that
    // phase is not announced again.
    EXPECT_EQ(seen, (std::vector<UpdatePhase>{UpdatePhase::Available, UpdatePhase::Downloading, UpdatePhase::Ready}));
}

TEST_F(ServiceTest, OperatorDownloadAfterAnAnnouncement) {
    autoDownload_ = false;
    UpdateService service(Config());
    // Nothing has been announced yet, so there is no release to fetch and the call says so.
    EXPECT_EQ(service.Download(), "İndirilecek güncelleme yok.");
    service.Check(false);
    EXPECT_EQ(service.Download(), ReadyText);
    EXPECT_EQ(service.State().Phase, UpdatePhase::Ready);
}

TEST_F(ServiceTest, ReadyReleaseIsNotFetchedTwice) {
    UpdateService service(Config());
    // Automatic download is on by default in this fixture, so even a background check ends in
    // Ready.
    service.Check(false);
    ASSERT_EQ(service.State().Phase, UpdatePhase::Ready);
    EXPECT_EQ(service.Check(true), ReadyText);
    EXPECT_EQ(fileRequests_, 1);

    // Up to date or no release: the ready download stays.
    SetRelease("1.0.0", body_);
    // The published version now equals the running one. That answer must not discard the download
    // made before.
    EXPECT_EQ(service.Check(true), "Selvano güncel (sürüm 1.0.0).");
    EXPECT_EQ(service.State().Phase, UpdatePhase::Ready);
    EXPECT_TRUE(service.State().PendingManifest);

    // The file went away: the same release is fetched again.
    SetRelease("1.2.0", body_);
    // The phase still says Ready, so the service has to look for the file itself before it skips
    // the download.
    fs::remove(Downloaded());
    EXPECT_EQ(service.Check(true), ReadyText);
    EXPECT_EQ(fileRequests_, 2);
}

TEST_F(ServiceTest, UnsuitableRepliesLeaveThePhase) {
    UpdateService service(Config());
    {
        std::lock_guard lock(mutex_);
        manifestReply_ = TestResponse(500);
    }
    // The user sees a general text, while the HTTP status goes to the log line checked next.
    EXPECT_EQ(service.Check(true),
              "Güncelleme sunucusuna şu an ulaşılamadı. İnternet bağlantınız gelince kendiliğinden yeniden denenecek.");
    // The two blanks surround the version, which is empty as no manifest was obtained.
    EXPECT_TRUE(Logged("güncelleme denetimi: Network  HTTP 500"));
    {
        std::lock_guard lock(mutex_);
        manifestReply_ = TestResponse(200, "{}");
    }
    EXPECT_EQ(service.Check(true), "Güncelleme bilgisi doğrulanamadı; güvenliğiniz için hiçbir şey indirilmedi. "
                                   "Biraz sonra yeniden deneyin, sürerse bize yazın.");
    {
        std::lock_guard lock(mutex_);
        manifestReply_ = TestResponse(404);
    }
    // A 404 means that no release is published, which the user is told in the same words as being
    // up to date.
    EXPECT_EQ(service.Check(true), "Selvano güncel (sürüm 1.0.0).");
    EXPECT_EQ(service.State().Phase, UpdatePhase::Idle);
    EXPECT_EQ(fileRequests_, 0);
}

TEST_F(ServiceTest, BadTrustRootOrPlainHttpApiCountAsNetwork) {
    auto c = Config();
    c.TrustRoot = [] {
        TrustStore s;
        // The length of 32 bytes is right, so the refusal has to come from the key's content.
        s.Add({"selvano-release-1", "Ed25519", std::vector<std::uint8_t>(32, 0x02)});
        return s;
    };
    UpdateService badKey(c);
    // An exception while the checker is set up is reported like an unreachable server; the log
    // line below holds the real cause.
    EXPECT_TRUE(badKey.Check(true).starts_with("Güncelleme sunucusuna şu an ulaşılamadı."));
    EXPECT_TRUE(Logged("güncelleme denetimi: Network  invalid Ed25519 public key for kid 'selvano-release-1'"));

    c = Config();
    // Not a loopback host, so plain HTTP is refused before a request is made.
    c.BaseAddress = [] { return std::string("http://api.example/"); };
    UpdateService plain(c);
    EXPECT_TRUE(plain.Check(true).starts_with("Güncelleme sunucusuna şu an ulaşılamadı."));
    EXPECT_TRUE(Logged("güncelleme denetimi: Network  update API must use HTTPS"));
}

TEST_F(ServiceTest, WithoutAppImageOnlyManualUpdate) {
    {
        std::lock_guard lock(mutex_);
        // Clears all paths of the environment, as in an installation that does not run from an
        // AppImage.
        env_ = {};
    }
    UpdateService service(Config());
    EXPECT_EQ(service.SelfUpdateBlocker(), "AppImage değil (.deb / elle kurulum)");
    EXPECT_EQ(service.Check(true), "Selvano 1.2.0 yayımlandı. Bu kurulum kendini güncelleyemiyor; yeni sürümü "
                                   "selvano.example/indir sayfasından indirebilirsiniz.");
    EXPECT_EQ(service.State().Phase, UpdatePhase::ManualOnly);
    EXPECT_TRUE(Logged("güncelleme yalnız elle: AppImage değil (.deb / elle kurulum)"));
    // The release is announced, but a file this installation could not use is not fetched.
    EXPECT_EQ(fileRequests_, 0);
}

TEST_F(ServiceTest, ForeignAppImageIsRefused) {
    // APPIMAGE names another program: not the file mounted at APPDIR.
    const std::string other = root_ + "/Other.AppImage";
    WriteAll(other, "#!/bin/sh\n");
    {
        std::lock_guard lock(mutex_);
        // Just the image path changes. The mount table still names Selvano.AppImage at APPDIR, and
        // that disagreement is what gets noticed.
        env_.AppImage = other;
    }
    UpdateService service(Config());
    EXPECT_EQ(service.SelfUpdateBlocker(), SelfUpdate::ForeignAppImage);
    service.Check(true);
    EXPECT_EQ(service.State().Phase, UpdatePhase::ManualOnly);
    EXPECT_TRUE(Logged(std::string("güncelleme yalnız elle: ") + SelfUpdate::ForeignAppImage));
    EXPECT_EQ(service.PrepareAndLaunch(), "Güncelleme henüz hazır değil.");
    EXPECT_EQ(ReadAll(other), "#!/bin/sh\n");
    // The new version is copied to the image's name plus ".yeni" before the swap, so this file
    // would betray an install that had begun.
    EXPECT_FALSE(fs::exists(other + ".yeni"));
}

TEST_F(ServiceTest, AppImageTurnedForeignBeforeInstallIsNotTouched) {
    UpdateService service(Config());
    service.Check(true);
    ASSERT_EQ(service.State().Phase, UpdatePhase::Ready);
    const std::string other = root_ + "/Other.AppImage";
    WriteAll(other, "other");
    {
        std::lock_guard lock(mutex_);
        // The change comes after the download, so the blocker must be asked again at install time
        // and not remembered from the check.
        env_.AppImage = other;
    }
    auto message = service.PrepareAndLaunch();
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->starts_with(std::string("Güncelleme başlatılamadı (") + SelfUpdate::ForeignAppImage + ")"))
        << *message;
    EXPECT_EQ(ReadAll(other), "other");
    EXPECT_FALSE(fs::exists(other + ".yeni"));
    // The downloaded file is still good, so the phase stays and the install can be tried again.
    EXPECT_EQ(service.State().Phase, UpdatePhase::Ready);
}

TEST_F(ServiceTest, FailedDownloadReturnsToAvailable) {
    UpdateService service(Config());
    {
        std::lock_guard lock(mutex_);
        fileReply_ = TestResponse(500);
    }
    EXPECT_EQ(service.Check(true), "Selvano 1.2.0 indirilemedi (HTTP 500). Bir sonraki denetimde yeniden denenecek.");
    // The release is still known, so the phase goes back to Available and does not stay at
    // Downloading, which would block later checks.
    EXPECT_EQ(service.State().Phase, UpdatePhase::Available);
    EXPECT_TRUE(Logged("güncelleme indirilemedi: HTTP 500"));
    EXPECT_FALSE(fs::exists(Downloaded() + ".part"));
}

TEST_F(ServiceTest, TimedOutDownloadReturnsToAvailable) {
    auto c = Config();
    // Replaces the download client alone. The check keeps its 20 seconds, so the 500 ms limit can
    // end the file transfer but not the request for the manifest.
    c.DownloadClient = std::make_shared<HttpClient>(HttpClientOptions{
        std::chrono::milliseconds(500), ca_.CaFile(),
        {testing::DownloadHost() + ":443:127.0.0.1:" + std::to_string(server_->Port())}});
    {
        std::lock_guard lock(mutex_);
        fileReply_ = TestResponse(200, body_).Stall(10);
    }
    UpdateService service(c);
    std::string message = service.Check(true);
    server_->ReleaseStalls();
    EXPECT_TRUE(message.starts_with("Selvano 1.2.0 indirilemedi (")) << message;
    EXPECT_EQ(service.State().Phase, UpdatePhase::Available);
    EXPECT_FALSE(fs::exists(Downloaded() + ".part"));
    EXPECT_FALSE(fs::exists(Downloaded()));
}

TEST_F(ServiceTest, CancelledDownloadReturnsToAvailable) {
    {
        std::lock_guard lock(mutex_);
        fileReply_ = TestResponse(200, body_).Stall(10);
    }
    UpdateService service(Config());
    std::stop_source stop;
    // Waits until the file was asked for, so the stop falls into the download and not into the
    // check before it.
    std::thread canceller([&] {
        while (fileRequests_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.request_stop();
    });
    // The exception passes through the service, yet the phase and the gate must be restored on the
    // way out, as the lines below test.
    EXPECT_THROW(service.Check(true, stop.get_token()), OperationCanceledError);
    canceller.join();
    server_->ReleaseStalls();
    EXPECT_EQ(service.State().Phase, UpdatePhase::Available);
    // The gate was given back.
    SetRelease("1.2.0", body_);
    EXPECT_EQ(service.Download(), ReadyText);
}

TEST_F(ServiceTest, ChecksDuringADownloadReturnAtOnce) {
    {
        std::lock_guard lock(mutex_);
        fileReply_ = TestResponse(200, body_).Stall(10);
    }
    UpdateService service(Config());
    std::string first;
    // The first check stays inside the stalled download. Its text is read after the join, when the
    // thread no longer writes it.
    std::thread downloader([&] { first = service.Check(false); });
    // Waits for both signs, since the phase can change before the request has reached the server.
    while (service.State().Phase != UpdatePhase::Downloading || fileRequests_ == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string busy = "Selvano 1.2.0 indiriliyor, birazdan hazır olacak.";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(service.Check(true), busy);
    // A check that waited for the stalled download would take up to the client's 20 seconds, far
    // above this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(service.Check(false), busy);
    // Installing is refused with the same text, because the file on its way is not complete.
    EXPECT_EQ(service.PrepareAndLaunch(), busy);
    SetRelease("1.2.0", body_);
    server_->ReleaseStalls();
    downloader.join();
    // The stalled reply was cut short by the release; either way the phase
    // left "downloading".
    EXPECT_NE(service.State().Phase, UpdatePhase::Downloading);
    EXPECT_TRUE(first.starts_with("Selvano 1.2.0 ")) << first;
}

TEST_F(ServiceTest, ChangedDownloadIsDeletedBeforeInstall) {
    UpdateService service(Config());
    service.Check(true);
    ASSERT_EQ(service.State().Phase, UpdatePhase::Ready);
    std::string changed = body_;
    // One flipped bit at equal size, so the hash must be computed again before installing.
    changed[3] ^= 1;
    WriteAll(Downloaded(), changed);
    int raised = 0;
    // Subscribed after Ready was reached, so the count covers the return to Available alone.
    service.Subscribe([&] { ++raised; });
    EXPECT_EQ(service.PrepareAndLaunch(), "İndirilen güncelleme dosyası bozulmuş görünüyor; silindi ve yeniden indirilecek.");
    EXPECT_EQ(raised, 1);
    EXPECT_FALSE(fs::exists(Downloaded()));
    EXPECT_EQ(service.State().Phase, UpdatePhase::Available);
    EXPECT_FALSE(service.State().DownloadedPath);
    // The installed program is untouched. The 14 characters are the ten of the first line with its
    // break and the four of "echo".
    EXPECT_EQ(ReadAll(appImage_).substr(0, 14), "#!/bin/sh\necho");
}

TEST_F(ServiceTest, UnwritableAppImageFolderKeepsTheProgramRunning) {
    UpdateService service(Config());
    service.Check(true);
    ASSERT_EQ(service.State().Phase, UpdatePhase::Ready);
    // Something that cannot be replaced by a file sits where the copy goes.
    fs::create_directories(appImage_ + ".yeni/busy");
    auto message = service.PrepareAndLaunch();
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, "Güncelleme bu klasöre yazılamadı (uygulama yönetici hesabıyla kurulmuş olabilir). Yeni "
                        "sürümü selvano.example/indir sayfasından indirip kurabilirsiniz; verileriniz ve ayarlarınız "
                        "olduğu gibi kalır.");
    EXPECT_EQ(service.State().Phase, UpdatePhase::Ready);
    // The copy comes before the script is written, so a failed copy leaves no script behind.
    EXPECT_FALSE(fs::exists(root_ + "/guncelleme/guncelle-linux.sh"));
}

TEST_F(ServiceTest, SelfUpdateReplacesAndRelaunches) {
    // The runtime's variables of this process must not reach the new program.
    ::setenv("APPIMAGE", appImage_.c_str(), 1);
    ::setenv("APPDIR", appDir_.c_str(), 1);
    auto service = ReadyService();
    ASSERT_EQ(service->State().Phase, UpdatePhase::Ready);

    // No message means that the script was started and the caller should now end the program.
    EXPECT_EQ(service->PrepareAndLaunch(), std::nullopt);
    const std::string script = root_ + "/guncelleme/guncelle-linux.sh";
    struct stat st {};
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    // The mask drops the file type. Reading, writing and running are left to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(ReadAll(script).starts_with("#!/bin/sh\n#"));
    ASSERT_TRUE(fs::exists(appImage_ + ".yeni"));
    // The program is on its way out: no further check may start.
    EXPECT_EQ(service->Check(false), "Güncellemeler zaten denetleniyor, bir dakika içinde sonuç gelir.");
    // The old program has not ended yet: nothing is swapped.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // After 700 ms the script has had time to act, so the old content shows that it waits for the
    // process.
    EXPECT_TRUE(ReadAll(appImage_).find("echo old") != std::string::npos);

    EndOldProcess();
    // Both values are empty although this process has them set, so they were removed on the way to
    // the new program.
    EXPECT_EQ(AwaitMarker(), "new APPIMAGE= APPDIR=\n");
    EXPECT_EQ(ReadAll(appImage_), body_);
    ASSERT_EQ(::stat(appImage_.c_str(), &st), 0);
    // Execute permission must be set for owner, group and others, or the new program could not be
    // started by all of them.
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    EXPECT_FALSE(fs::exists(appImage_ + ".yeni"));
    EXPECT_NE(ReadAll(root_ + "/guncelleme/guncelle.log").find(" değiştirildi\n"), std::string::npos);
}

TEST_F(ServiceTest, ScriptRefusesANewFileChangedAfterTheCopy) {
    auto service = ReadyService();
    ASSERT_EQ(service->PrepareAndLaunch(), std::nullopt);
    // Changes the copy after the service had checked it and while the script still waits. The
    // script therefore has to test the hash once the old process has ended.
    WriteAll(appImage_ + ".yeni", "#!/bin/sh\necho evil > '" + root_ + "/marker'\n");
    EndOldProcess();
    // The old program starts again, unchanged.
    EXPECT_EQ(AwaitMarker(), "old\n");
    // The refused copy is removed, so it cannot be picked up by a later update.
    EXPECT_FALSE(fs::exists(appImage_ + ".yeni"));
    EXPECT_NE(ReadAll(root_ + "/guncelleme/guncelle.log").find("doğrulanamadı"), std::string::npos);
}

TEST_F(ServiceTest, BackgroundLoopChecksAndStops) {
    auto c = Config();
    c.FirstDelay = std::chrono::milliseconds(10);
    std::mutex m;
    std::condition_variable cv;
    int changes = 0;
    {
        UpdateService service(c);
        // The callback takes m, and the wait below calls State() while holding m. A service that
        // notified under its own state lock could deadlock here.
        service.Subscribe([&] {
            std::lock_guard lock(m);
            ++changes;
            cv.notify_all();
        });
        service.StartBackground();
        // The second call must not start another loop beside the first.
        service.StartBackground();
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20),
                                [&] { return service.State().Phase == UpdatePhase::Ready; }));
    }
    // The service was destroyed at the end of the block, so its loop has stopped and the count can
    // no longer change.
    EXPECT_EQ(fileRequests_, 1);
}

TEST(SelfUpdateTest, MountAtReadsTheTopmostMount) {
    // Lines as in mountinfo, where \040 is the octal code of a blank. The number of fields before
    // the lone dash varies, none in the first line and two in the second, so type and source have
    // to be found from the dash.
    const std::string text =
        "36 35 98:0 / /tmp/.mount_Sel\\040x rw - fuse.Sel /home/u/Sel\\040vano.AppImage ro\n"
        "37 35 98:0 / /tmp/other rw shared:2 master:1 - tmpfs none rw\n"
        "38 36 98:0 / /tmp/other rw - tmpfs top rw\n";
    using M = SelfUpdate::Mount;
    EXPECT_EQ(SelfUpdate::MountAt(text, "/tmp/.mount_Sel x"), (M{"fuse.Sel", "/home/u/Sel vano.AppImage"}));
    // Two mounts share this point. The later line lies on top and hides the earlier one.
    EXPECT_EQ(SelfUpdate::MountAt(text, "/tmp/other"), (M{"tmpfs", "top"}));
    // The mount point must match as a whole; being the start of a longer one is not enough.
    EXPECT_EQ(SelfUpdate::MountAt(text, "/tmp"), std::nullopt);
}

TEST(SelfUpdateTest, BlockerTiesAppDirToAppImage) {
    testing::TempDir dir;
    const std::string root = fs::canonical(dir.Path()).string();
    const std::string image = root + "/Selvano.AppImage", other = root + "/Other.AppImage";
    WriteAll(image, "x");
    WriteAll(other, "y");
    fs::create_directories(root + "/mnt/usr/bin");
    fs::create_directories(root + "/elsewhere");
    WriteAll(root + "/mnt/usr/bin/selvano", "");
    WriteAll(root + "/elsewhere/selvano", "");
    struct Row {
        std::string Name;
        std::string Line;  // fstype and source
        std::string Image;
        std::string Exe;
        std::optional<std::string> Reason;
    };
    const std::string inside = root + "/mnt/usr/bin/selvano";
    // The first two rows show the accepted links between mount and image: the file name in type
    // and source, or the full path as source of a fuse mount. The others break one condition each.
    // The last names an image that does not exist, which counts as no AppImage and not as a
    // foreign one.
    const Row rows[] = {
        {"NameAsSourceAndSubtype", "fuse.Selvano.AppImage Selvano.AppImage", image, inside, std::nullopt},
        {"PathAsSource", "fuse.squashfuse " + image, image, inside, std::nullopt},
        {"OtherImage", "fuse.Selvano.AppImage Selvano.AppImage", other, inside, SelfUpdate::ForeignAppImage},
        {"ExeOutsideAppDir", "fuse.Selvano.AppImage Selvano.AppImage", image, root + "/elsewhere/selvano",
         SelfUpdate::ForeignAppImage},
        {"NotFuse", "tmpfs " + image, image, inside, SelfUpdate::ForeignAppImage},
        {"NoImageFile", "fuse.x.AppImage x.AppImage", root + "/x.AppImage", inside, SelfUpdate::NotAppImage},
    };
    for (const Row& r : rows) {
        WriteAll(root + "/mountinfo", "50 1 0:40 / " + root + "/mnt ro,nosuid - " + r.Line + " ro\n");
        SelfUpdateEnvironment env{r.Image, root + "/mnt", r.Exe, root + "/mountinfo"};
        EXPECT_EQ(SelfUpdate::Blocker(env), r.Reason) << r.Name;
    }
    // The mount is at another folder, so APPDIR has no entry and the image cannot be tied to it.
    WriteAll(root + "/mountinfo", "50 1 0:40 / " + root + "/other ro - fuse.Selvano.AppImage Selvano.AppImage ro\n");
    EXPECT_EQ(SelfUpdate::Blocker({image, root + "/mnt", inside, root + "/mountinfo"}), SelfUpdate::ForeignAppImage);
    EXPECT_EQ(SelfUpdate::Blocker({image, std::nullopt, inside, root + "/mountinfo"}), SelfUpdate::ForeignAppImage);
    // An empty image path counts like an absent one, even though APPDIR and its mount are there.
    EXPECT_EQ(SelfUpdate::Blocker({std::string(), root + "/mnt", inside, root + "/mountinfo"}), SelfUpdate::NotAppImage);
}

TEST(SelfUpdateTest, ScriptFileAndHelperEnvironment) {
    testing::TempDir dir;
    // Missing folders are created, carriage returns are dropped and a final line break is added,
    // since a shell would take a carriage return as part of a command.
    std::string path = SelfUpdate::WriteScript(dir / "a/b", "s.sh", "line1\r\nline2");
    EXPECT_EQ(ReadAll(path), "line1\nline2\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string e1 = "APPIMAGE=/x.AppImage", e2 = "APPDIR=/tmp/.mount_x", e3 = "OWD=/home", e4 = "ARGV0=x",
                e5 = "LD_LIBRARY_PATH=/tmp/.mount_x/usr/lib", e6 = "HOME=/root", e7 = "PATH=/tmp/.mount_x/bin:/bin";
    char* env[] = {e1.data(), e2.data(), e3.data(), e4.data(), e5.data(), e6.data(), e7.data(), nullptr};
    // Variables that belong to the AppImage or point into its mount are dropped, because the mount
    // goes away with the old program. PATH holds such an entry and is replaced by a standard list,
    // while HOME passes unchanged.
    EXPECT_EQ(SelfUpdate::HelperEnvironment(env, "/tmp/.mount_x"),
              (std::vector<std::string>{"HOME=/root", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}));
}

}  // namespace
}  // namespace selvano

namespace selvano {
namespace {

// The script gives up once the old process outlives 600 waits; a "sleep"
// that returns at once makes that quick.
TEST(SelfUpdateTest, ScriptGivesUpWhileTheOldProcessLives) {
    testing::TempDir dir;
    const std::string root = dir.Path();
    fs::create_directories(root + "/bin");
    // Stands in front of the system's sleep through PATH below, which makes the 600 waits pass at
    // once.
    WriteAll(root + "/bin/sleep", "#!/bin/sh\nexit 0\n");
    ::chmod((root + "/bin/sleep").c_str(), 0755);
    WriteAll(root + "/old", "old");
    WriteAll(root + "/new", "new");
    const std::string script = SelfUpdate::WriteScript(root, "s.sh", SelfUpdate::ScriptText());

    pid_t old = StartSleeper();
    ASSERT_GT(old, 0);
    // The script takes the old process id, the installed file, the new file, the log and the
    // expected hash, in this order.
    std::vector<std::string> args = {"/bin/sh", script, std::to_string(old), root + "/old", root + "/new",
                                     root + "/log", Sha256::Hex(std::string("new"))};
    std::vector<char*> argv;
    // The pointers lead into args, so that vector must not change until the process has been
    // started.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string path = "PATH=" + root + "/bin:/usr/bin:/bin";
    char* envp[] = {path.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), envp), 0);
    int status = 0;
    // The sleeper is ended only after the script has finished, so it was alive during all the
    // waits.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::kill(old, SIGTERM);
    ::waitpid(old, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(status));
    // Giving up means exit code 1, the new file removed and the old one left as it was.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(fs::exists(root + "/new"));
    EXPECT_EQ(ReadAll(root + "/old"), "old");
}

// The hash is of the file's bytes: sha256sum escapes a name holding a
// backslash or a line break, which must not make the update fail.
TEST(SelfUpdateTest, ScriptSwapsAFileWhateverItsName) {
    for (const std::string name : {"Selvano.AppImage", "Sel\\vano.AppImage", "Sel\nvano.AppImage"}) {
        testing::TempDir dir;
        const std::string root = dir.Path();
        // The script starts the program after the swap, so it has to be something that runs and
        // ends at once.
        const std::string program = "#!/bin/sh\nexit 0\n";
        WriteAll(root + "/" + name, "old");
        WriteAll(root + "/" + name + ".yeni", program);
        const std::string script = SelfUpdate::WriteScript(root, "s.sh", SelfUpdate::ScriptText());
        // A process that has already ended stands for the old program.
        pid_t gone = StartSleeper();
        ASSERT_GT(gone, 0);
        ::kill(gone, SIGKILL);
        ::waitpid(gone, nullptr, 0);
        // The arguments go to the process directly and not through a command line, so the
        // backslash and the line break arrive unchanged.
        std::vector<std::string> args = {"/bin/sh", script, std::to_string(gone), root + "/" + name,
                                         root + "/" + name + ".yeni", root + "/log", Sha256::Hex(program)};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        char path[] = "PATH=/usr/bin:/bin";
        char* envp[] = {path, nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), envp), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The script has ended by now, so the swap is complete or has failed. The log is shown
        // with a failure, as it holds the script's own reason.
        EXPECT_EQ(ReadAll(root + "/" + name), program) << name << ": " << ReadAll(root + "/log");
        EXPECT_FALSE(fs::exists(root + "/" + name + ".yeni")) << name;
        EXPECT_EQ(ReadAll(root + "/log").find("doğrulanamadı"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace selvano
