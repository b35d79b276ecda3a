/*
 * Tests both ends of the status socket: MoverIpc::Serve, which sends status lines and takes
 * wake-ups, and MoverIpc::Watch, which reports what it hears or that nobody is there. In the first
 * group Serve runs on a thread inside a Server object, with raw sockets or a watch as its client.
 * The second group runs status_peer as a child process, which allows another user id, SIGSTOP and
 * a kill. Watch callbacks land in a Reports object that the test waits on. The watch thread refers
 * to that object and to the test's counters, so it is declared after them and joined before they
 * go.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/mover_ipc.h"
#include "carrier/mover_ipc_server.h"
#include "core/base/errors.h"
#include "tests/archive/temp_dir.h"
#include "tests/archive/tmpfs_mount.h"
#include "tests/carrier/peer_process.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PeerProcess;
using testing::TempDir;

// The same id as the 65534 given to setpriv below; the two must stay equal.
constexpr uid_t kNobody = 65534;

std::string StatusLine(bool online = true) {
    MoverStatus s;
    s.TargetOnline = online;
    s.QueuedJobs = 1;
    return s.ToJsonLine();
}

// Gives a connected descriptor that the caller must close, or -1 when nobody accepts.
int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed struct supplies the
    // terminator. A longer path would be cut without notice.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without a receive limit a server that falls silent would hang the test; with it, a read
    // gives up after five seconds.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs Serve on a thread for the life of the object.
class Server {
public:
    // Returns once a connection succeeds, Serve has ended or 60 seconds have passed. A failed
    // start does not throw here, so tests check Ended() before relying on the server.
    Server(const std::string& folder, std::chrono::milliseconds interval,
           MoverIpc::LineProvider line = [] { return StatusLine(); })
        : line_(std::move(line)), path_(MoverIpc::SocketPath(folder)) {
        thread_ = std::jthread([this, folder, interval](std::stop_token stop) {
            try {
                MoverIpc::Serve(folder, line_, [this] { ++wakes; }, stop, {interval});
            } catch (const std::exception& e) {
                // An exception leaving the thread function would end the whole test program, so
                // its text is kept for Error().
                std::lock_guard g(lock_);
                error_ = e.what();
            }
            std::lock_guard g(lock_);
            // Set after error_, so whoever sees Ended() return true can also read the reason.
            ended_ = true;
            changed_.notify_all();
        });
        // Ready once the socket accepts.
        const auto end = Clock::now() + 60s;
        while (Clock::now() < end && !Ended()) {
            // This probe is a client like any other to the server. It sends nothing before
            // closing, so it adds no wake.
            if (const int fd = Connect(path_); fd >= 0) {
                ::close(fd);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    // Joins the thread, so afterwards Error() is final and Serve has finished its cleanup. Call it
    // at most once: a second join would throw.
    void Stop() {
        thread_.request_stop();
        thread_.join();
    }
    bool Ended() {
        std::lock_guard g(lock_);
        return ended_;
    }
    std::string Error() {
        std::lock_guard g(lock_);
        return error_;
    }
    const std::string& Path() const { return path_; }

    std::atomic<int> wakes{0};

private:
    MoverIpc::LineProvider line_;
    std::string path_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool ended_ = false;
    std::string error_;
    // Declared last so that it is destroyed, and thereby joined, first: the thread uses the
    // members above until it ends.
    std::jthread thread_;
};

// What a watch reported, with the moment of each call.
class Reports {
public:
    // Called on the watch thread. The time is taken under the lock, so the items stay in time
    // order.
    void Add(const std::optional<MoverStatus>& s) {
        std::lock_guard g(lock_);
        items_.push_back({Clock::now(), s});
        changed_.notify_all();
    }
    // An empty status is a report that no server can be heard.
    struct Item {
        Clock::time_point at;
        std::optional<MoverStatus> status;
    };
    // Waits until pred(items) holds.
    template <typename Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds timeout = 120s) {
        // The predicate runs with the lock held, so it must work on the items it is given; calling
        // Items() from it would deadlock. The result is false when the time runs out.
        std::unique_lock g(lock_);
        return changed_.wait_for(g, timeout, [&] { return pred(items_); });
    }
    // Returns a copy, so a test can go through it while the watch keeps adding.
    std::vector<Item> Items() {
        std::lock_guard g(lock_);
        return items_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Item> items_;
};

int CountStatuses(const std::vector<Reports::Item>& items) {
    return static_cast<int>(std::count_if(items.begin(), items.end(), [](const auto& i) { return i.status.has_value(); }));
}
int CountNones(const std::vector<Reports::Item>& items) {
    return static_cast<int>(items.size()) - CountStatuses(items);
}

std::jthread StartWatch(const std::string& folder, Reports& reports, std::function<bool()> poke,
                        MoverIpc::WatchTiming timing = {}) {
    // Folder, poke and timing are copied into the thread, but reports is held by reference, as is
    // whatever poke itself captured. Those must outlive the returned jthread.
    return std::jthread([folder, &reports, poke, timing](std::stop_token stop) {
        MoverIpc::Watch(folder, [&](const std::optional<MoverStatus>& s) { reports.Add(s); }, poke, stop, timing);
    });
}

// Reads until the server closes the connection; the text received.
std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    // An error or the receive limit ends the loop as well, so the text alone does not prove that
    // the server closed.
    return text;
}

// --- one process -------------------------------------------------------------------

TEST(StatusServer, LineAtOnceThenEveryIntervalOwnerOnlySocket) {
    TempDir home;
    // Long enough that "at once" and "after one interval" stay apart however
    // late a loaded machine runs the threads.
    Server server(home.Path().string(), 2000ms);
    ASSERT_FALSE(server.Ended()) << server.Error();
    struct stat st {};
    ASSERT_EQ(::lstat(server.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Reports reports;
    const auto start = Clock::now();
    // The first value is how long the watch bears silence, the second how long it waits before
    // trying again. One minute against a 2-second interval keeps a slow machine from producing a
    // false loss.
    auto watch = StartWatch(home.Path().string(), reports, [] { return false; },
                            {std::chrono::milliseconds(60000), std::chrono::milliseconds(100)});
    ASSERT_TRUE(reports.WaitFor([](const auto& items) { return CountStatuses(items) >= 3; }));
    const auto items = reports.Items();
    ASSERT_EQ(CountNones(items), 0);
    const auto first = items[0].at - start;
    // Less than one interval, so the first line cannot have waited for the timer.
    EXPECT_LT(first, 1500ms);
    // Two intervals, less what the first line may have come late.
    const auto span = items[2].at - items[0].at;
    // If the first line came 300 ms after the start, it may have been sent up to 300 ms before it
    // was noted. The third is sent two intervals after it, so the span must exceed 3700 ms.
    EXPECT_GT(span, 4000ms - first);
    EXPECT_LT(span, 60s);
    EXPECT_TRUE(items[0].status->TargetOnline);
    EXPECT_EQ(items[0].status->QueuedJobs, 1);

    watch.request_stop();
    watch.join();
    server.Stop();
    EXPECT_EQ(server.Error(), "");
    // Serve removes its socket file when it stops. symlink_status looks at the name itself and
    // follows no link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(server.Path())));
}

TEST(StatusServer, WakesOncePerSimdiLine) {
    TempDir home;
    Server server(home.Path().string(), 50ms);
    struct Case {
        std::vector<std::string> sends;
        int wakes;
    };
    // Blanks around the word are ignored, case and extra text are not. A carriage return with a
    // line feed ends one line, not two, and input that ends without a line feed still counts.
    const Case cases[] = {
        {{"simdi\n"}, 1},
        {{"simdi  \r\n"}, 1},
        {{"\tsimdi \r"}, 1},
        {{"sim", "di\r", "\n"}, 1},
        {{"simdi\r\nsimdi\nsimdi\r"}, 3},
        {{"SIMDI\n", "simdi!\n", "simdi simdi\n", "\n\r\n"}, 0},
        {{"simdi"}, 1},  // ended by the close
    };
    for (const Case& c : cases) {
        // The counter runs on through all cases, so each case compares the difference.
        const int before = server.wakes;
        const int fd = Connect(server.Path());
        ASSERT_GE(fd, 0);
        for (const auto& s : c.sends) {
            ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
            // The pause makes it likely that the pieces reach the server in separate reads, which
            // is what the split word is meant to try.
            std::this_thread::sleep_for(10ms);
        }
        ::shutdown(fd, SHUT_WR);
        const std::string received = ReadToEnd(fd);  // the server closes on our end of input
        ::close(fd);
        // Even a client that only sends gets the line that is due on connecting.
        EXPECT_FALSE(received.empty());
        EXPECT_EQ(server.wakes - before, c.wakes) << c.sends[0];
    }
}

TEST(StatusServer, WatchPokeSendsExactlyOneSimdi) {
    TempDir home;
    Server server(home.Path().string(), 50ms);
    Reports reports;
    std::atomic<int> asked{0};
    // True on the second question alone, so one poke is asked for however long the watch runs.
    auto watch = StartWatch(home.Path().string(), reports, [&] { return ++asked == 2; });
    ASSERT_TRUE(reports.WaitFor([](const auto& items) { return CountStatuses(items) >= 10; }));
    EXPECT_EQ(server.wakes, 1);
    // The watch asks again as lines arrive. When the tenth status is seen, its question may still
    // be on the way, hence nine and not ten.
    EXPECT_GE(asked, 9);
}

TEST(StatusServer, ClientLeavingOthersStayServed) {
    TempDir home;
    std::atomic<int> calls{0};
    // Every fourth line fails to build: only the client that asked for it goes.
    Server server(home.Path().string(), 30ms, [&] {
        // The counter is shared by all clients: calls 1 to 3 give a line, call 4 throws, call 8
        // throws again.
        if (++calls % 4 == 0) throw std::runtime_error("line failed");
        return StatusLine();
    });
    // This client leaves without reading, so the server may be writing to a closed socket. That
    // must cost it this client only.
    const int leaving = Connect(server.Path());
    ASSERT_GE(leaving, 0);
    ::close(leaving);

    Reports reports;
    auto watch = StartWatch(home.Path().string(), reports, [] { return false; },
                            {std::chrono::milliseconds(500), std::chrono::milliseconds(20)});
    // At three good lines between failures, twelve lines take several connections, and the losses
    // between them have to show up as empty reports.
    ASSERT_TRUE(reports.WaitFor([](const auto& items) { return CountStatuses(items) >= 12; }));
    const auto items = reports.Items();
    // Dropped by the failing provider, connected again at once.
    EXPECT_GE(CountNones(items), 2);
    EXPECT_FALSE(server.Ended()) << server.Error();
}

TEST(StatusServer, StaleSocketOfOursIsReplaced) {
    TempDir home;
    const std::string path = MoverIpc::SocketPath(home.Path().string());
    {
        // What a killed carrier leaves: a bound socket file nobody listens on.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Closing a bound socket does not remove its file, so the path stays behind as it would
        // after a kill.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        // Confirms that the file is dead before the new server meets it; otherwise the test would
        // prove nothing about replacing it.
        ASSERT_LT(Connect(path), 0);
    }
    Server server(home.Path().string(), 50ms);
    ASSERT_FALSE(server.Ended()) << server.Error();
    const int fd = Connect(path);
    ASSERT_GE(fd, 0);
    char c = 0;
    EXPECT_EQ(::read(fd, &c, 1), 1);
    // The opening brace of a JSON line, so the answer comes from the new server and not merely
    // from a socket that accepts.
    EXPECT_EQ(c, '{');
    ::close(fd);
}

TEST(StatusServer, FileOfAnotherUserIsLeftAlone) {
    TempDir home;
    const std::string path = MoverIpc::SocketPath(home.Path().string());
    testing::PutFile(path, "not ours");
    if (::chown(path.c_str(), kNobody, kNobody) != 0) GTEST_SKIP() << "chown needs root";
    std::stop_source stop;
    // Called on the test's own thread: stop is never requested, so Serve has to refuse by throwing
    // instead of starting to serve.
    EXPECT_THROW(MoverIpc::Serve(home.Path().string(), [] { return StatusLine(); }, [] {}, stop.get_token()), IoError);
    EXPECT_EQ(testing::ReadFile(path), "not ours");
}

// A settings folder too long for a socket name: the socket goes to our own
// 0700 folder in /tmp, and never into one another user can reach or owns.
TEST(StatusServer, LongFolderBindsOnlyInAFolderOfOurOwn) {
    TempDir home;
    // A Unix socket name holds 108 bytes on Linux, so this folder name alone is already too long.
    const std::string folder = (home.Path() / std::string(110, 'u')).string();
    fs::create_directories(folder);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The environment belongs to the whole test program. The value is kept to be put back at the
    // end, and unsetting it leads Serve to the folder in /tmp.
    const std::string keptRuntime = runtime ? runtime : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string own = MoverIpc::PrivateTmpFolder();
    // Starts without the folder, so the server has to create it and the mode checked below is its
    // own choice.
    fs::remove_all(own);
    {
        Server server(folder, 50ms);
        ASSERT_FALSE(server.Ended()) << server.Error();
        EXPECT_EQ(fs::path(server.Path()).parent_path(), own);
        struct stat st {};
        ASSERT_EQ(::lstat(own.c_str(), &st), 0);
        // The mask includes the set-id and sticky bits, so these must be clear as well.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        server.Stop();
    }
    std::stop_source stop;
    const auto serve = [&] { MoverIpc::Serve(folder, [] { return StatusLine(); }, [] {}, stop.get_token()); };
    // The first of three folders that must be refused: ours, but open to everyone.
    ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
    EXPECT_THROW(serve(), IoError);
    fs::remove_all(own);
    // The link points to a folder this user owns, so a check that followed links would be
    // satisfied by it.
    fs::create_directory_symlink(home.Path(), own);
    EXPECT_THROW(serve(), IoError);
    // Removes the link only; remove does not follow it into the home folder.
    fs::remove(own);
    fs::create_directory(own);
    ::chmod(own.c_str(), 0700);
    // Giving the folder away needs root. Without it this last case is left out and the others
    // still count.
    if (::chown(own.c_str(), kNobody, kNobody) == 0) {
        EXPECT_THROW(serve(), IoError);
    }
    fs::remove_all(own);
    if (!keptRuntime.empty()) ::setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
}

// --- other processes and users -------------------------------------------------------

const std::string kPeer = SELVANO_STATUS_PEER;

// Tries the switch on a harmless command. A missing setpriv, a refused switch or a failing command
// all give false, and the tests that need a second user are skipped.
bool CanSwitchUser() {
    try {
        PeerProcess probe({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"});
        const int status = probe.Wait();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

TEST(StatusServerUsers, ClientOfAnotherUserIsDropped) {
    if (!CanSwitchUser()) GTEST_SKIP() << "setpriv cannot switch to uid 65534 here";
    TempDir home;
    // The other user must be able to pass through the folder to the socket, or the connection
    // would fail on the path and never reach the peer check.
    ASSERT_EQ(::chmod(home.Path().c_str(), 0755), 0);
    Server server(home.Path().string(), 50ms);
    // Let the other user reach the socket at all, so the peer check decides.
    ASSERT_EQ(::chmod(server.Path().c_str(), 0666), 0);

    PeerProcess other({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kPeer, "client",
                       server.Path(), "400"});
    // The connection succeeds, since the socket's mode now allows it, but the server closes it
    // before sending a line.
    EXPECT_EQ(other.ReadAll(), "connected\nlines 0\neof\n");

    // The same program under our own id is the control: it gets lines, so the user id made the
    // difference above.
    PeerProcess own({kPeer, "client", server.Path(), "400"});
    const std::string text = own.ReadAll();
    EXPECT_EQ(text.substr(0, 10), "connected\n");
    EXPECT_EQ(text.find("lines 0"), std::string::npos) << text;
}

TEST(StatusServerUsers, WatchIgnoresAServerOfAnotherUser) {
    if (!CanSwitchUser()) GTEST_SKIP() << "setpriv cannot switch to uid 65534 here";
    TempDir home;
    // The peer runs as that user and has to create its socket in this folder.
    ASSERT_EQ(::chown(home.Path().c_str(), kNobody, kNobody), 0);
    PeerProcess server({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kPeer, "serve",
                        home.Path().string(), "50"});
    const std::string path = MoverIpc::SocketPath(home.Path().string());
    const auto end = Clock::now() + 60s;
    while (!fs::exists(fs::symlink_status(path)) && Clock::now() < end) std::this_thread::sleep_for(5ms);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);

    // The server is there and talks to its own user ...
    PeerProcess own({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kPeer, "client", path, "300"});
    const std::string text = own.ReadAll();
    EXPECT_EQ(text.substr(0, 10), "connected\n");
    EXPECT_EQ(text.find("lines 0"), std::string::npos) << text;

    // ... but the watch treats it as absent.
    Reports reports;
    // The poke always says yes, so a watch that accepted this server would wake it and the wake
    // would appear in its output.
    auto watch = StartWatch(home.Path().string(), reports, [] { return true; },
                            {std::chrono::milliseconds(300), std::chrono::milliseconds(50)});
    ASSERT_TRUE(reports.WaitFor([](const auto& items) { return items.size() >= 4; }));
    watch.request_stop();
    watch.join();
    EXPECT_EQ(CountStatuses(reports.Items()), 0);
    server.Signal(SIGTERM);
    EXPECT_FALSE(server.ReadLine(500ms).has_value());  // never woken
}

TEST(StatusWatchProcesses, SilenceIsLossAndARestartedCarrierIsFoundAgain) {
    TempDir home;
    // Held by pointer so that the process can be ended in the middle of the test.
    auto first = std::make_unique<PeerProcess>(std::vector<std::string>{kPeer, "serve", home.Path().string(), "100"});
    Reports reports;
    auto watch = StartWatch(home.Path().string(), reports, [] { return false; },
                            {std::chrono::milliseconds(600), std::chrono::milliseconds(100)});
    ASSERT_TRUE(reports.WaitFor([](const auto& items) { return CountStatuses(items) >= 3; }));
    for (const auto& item : reports.Items())
        if (item.status) {
            // The process id in the status tells which carrier is speaking; the restart below is
            // recognised by it.
            EXPECT_EQ(item.status->Pid, first->Pid());
        }

    // A stopped carrier keeps the connection open but says nothing.
    first->Signal(SIGSTOP);
    const auto stopped = Clock::now();
    // Only reports after this index count as the loss. Items are only ever added, so the index
    // stays valid.
    const std::size_t seen = reports.Items().size();
    ASSERT_TRUE(reports.WaitFor([&](const auto& items) {
        return std::any_of(items.begin() + static_cast<std::ptrdiff_t>(seen), items.end(),
                           [](const auto& i) { return !i.status; });
    }));
    // The limit is 600 ms and the last line may be up to one 100 ms interval old at the stop,
    // which leaves about 500 ms; 400 adds some margin.
    EXPECT_GT(Clock::now() - stopped, 400ms);

    // Killed, it leaves its socket file; the next carrier replaces it.
    first.reset();
    PeerProcess second({kPeer, "serve", home.Path().string(), "100"});
    const pid_t pid = second.Pid();
    ASSERT_TRUE(reports.WaitFor([&](const auto& items) {
        return std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.status && i.status->Pid == pid; });
    }));
    watch.request_stop();
    watch.join();
}

TEST(StatusWatchProcesses, SimdiFromTheWatchReachesTheCarrierOnce) {
    TempDir home;
    PeerProcess server({kPeer, "serve", home.Path().string(), "50"});
    Reports reports;
    std::atomic<int> asked{0};
    // True on the third question only, so a second wake would have to come from sending the same
    // poke twice.
    auto watch = StartWatch(home.Path().string(), reports, [&] { return ++asked == 3; },
                            {std::chrono::milliseconds(3000), std::chrono::milliseconds(50)});
    EXPECT_EQ(server.ReadLine(60s), "wake");
    // Ten statuses leave time for further questions after the third, so a repeated wake would have
    // been printed by now.
    ASSERT_TRUE(reports.WaitFor([](const auto& items) { return CountStatuses(items) >= 10; }));
    watch.request_stop();
    watch.join();
    server.Signal(SIGTERM);
    // The watch is gone and the server told to stop, so this reads the output to its end: the
    // single wake was already taken, and nothing may follow.
    EXPECT_EQ(server.ReadAll(), "");
    const int status = server.Wait();
    // A normal exit with 0 means Serve returned on the stop request and the process was not ended
    // by the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(MoverIpc::SocketPath(home.Path().string()))));
}

}  // namespace
}  // namespace selvano
