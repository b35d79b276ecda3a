/*
 * Runs a background carrier around a Mover, in one of three modes chosen by the arguments: query a
 * running carrier's status, make one pass, or loop as a service. Run creates the folder, answers a
 * status query without the lock, and takes the lock for the other two modes. The service loop
 * reloads changed settings, makes a pass, reads the resulting status and then sleeps for a time
 * that depends on how many passes in a row went badly. A second thread serves the status line and
 * can wake the loop, so the engine pointer and its status are shared under one mutex. A single
 * stop source, triggered by a signal or by leaving the service function, ends both.
 */
#include "carrier/carrier_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <thread>

#include "archive/atomic_file.h"
#include "archive/local_socket.h"
#include "archive/mover_ipc.h"
#include "archive/selvano_paths.h"
#include "carrier/mover_ipc_server.h"
#include "core/base/errors.h"
#include "core/base/regular_file.h"

namespace fs = std::filesystem;

namespace selvano::CarrierProgram {

namespace {

constexpr const char* kAlreadyRunning = "taşıyıcı zaten çalışıyor";
constexpr const char* kNoCarrier = "taşıyıcıya ulaşılamadı";
constexpr auto kStatusWait = std::chrono::seconds(4);
// The count can stop here because WaitSeconds has already reached its ceiling: 1 << 9 is 512, cut
// to 300. It also keeps the shift small.
constexpr std::int32_t kMaxFailures = 8;

// A key with a value of another type counts as absent, so one mistyped entry doesn't cost the rest
// of the settings.
std::optional<std::string> TextKey(const nlohmann::json& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Counts decimal gigabytes and drops the fraction of a byte: 2.5 becomes 2500000000. Both ends are
// clamped first because casting a double outside the int64 range is undefined.
std::int64_t QuotaBytes(double gigabytes) {
    const double bytes = std::trunc(gigabytes * 1e9);
    // 2^63 is exactly representable; anything at or above it is the limit.
    if (bytes >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (bytes <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(bytes);
}

// What tells a changed settings file apart: a crash-safe save renames a new
// file over the old one, a hand edit changes the time.
struct SettingsStamp {
    std::int64_t Nanos = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    bool operator==(const SettingsStamp&) const = default;
};

// A file that can't be examined gives the all-zero stamp, so removing or creating the settings
// file also shows up as a change.
SettingsStamp StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, st.st_ino,
            st.st_size};
}

std::string ClockText() {
    const auto local = TimeStamp::Now().Local();
    // Subtracting the start of the local day leaves the time since midnight, printed with leading
    // zeros, as in 07:05:09.
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(local - day));
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return text;
}

// The advisory lock on tasiyici.lock, held until the process ends.
bool TakeLock(const std::string& folder) {
    const std::string path = (fs::path(folder) / LockFileName).string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Non-blocking, so a second carrier gets false at once instead of queuing behind the first.
    // The lock belongs to the open descriptor and the kernel drops it when the process ends, even
    // after a crash; a leftover file therefore blocks nobody.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // the descriptor stays open on purpose
}

// Releases a waiting loop once; wake-ups during a pass fold into one.
class WakeSignal {
public:
    void Release() {
        {
            std::lock_guard lock(mutex_);
            if (set_) return;
            set_ = true;
        }
        cv_.notify_all();
    }
    // False when the stop ended the wait.
    bool Wait(std::chrono::seconds timeout, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        // The flag is tested before sleeping, so a Release made while a pass was still running
        // ends this wait immediately. Timeout and wake-up both return true; the caller treats them
        // alike.
        cv_.wait_for(lock, stop, timeout, [&] { return set_; });
        set_ = false;
        return !stop.stop_requested();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool set_ = false;
};

// Turns SIGINT and SIGTERM into a stop request; the signals are blocked in
// every thread and read here from a signalfd.
class StopSignals {
public:
    // Must be constructed before other threads start: the mask applies to the calling thread and
    // is inherited only by threads created afterwards. A thread without it could take SIGINT with
    // the default action and end the process without unwinding.
    explicit StopSignals(std::stop_source& source) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        fd_.Reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
        if (!fd_) throw IoError(std::string("signalfd: ") + std::strerror(errno));
        thread_ = std::jthread([this, &source](std::stop_token own) {
            StopWaiter waiter(own);
            while (waiter.Wait(fd_.Get(), POLLIN, std::nullopt) == StopWaiter::Result::Ready) {
                signalfd_siginfo info{};
                if (::read(fd_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    source.request_stop();
                    return;
                }
            }
        });
    }

private:
    // Declared before the thread so that it is destroyed after it: the jthread is stopped and
    // joined while the descriptor is still open.
    UniqueFd fd_;
    std::jthread thread_;
};

// Watch runs until the stop source fires, which happens on the first status received or when the
// timer runs out after kStatusWait. Exit code 0 means a status was printed, 1 that none came in
// time.
int StatusMode(const std::string& folder, std::ostream& out) {
    std::stop_source stop;
    std::optional<MoverStatus> kept;
    std::jthread timer([&stop](std::stop_token own) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait_for(lock, own, kStatusWait, [] { return false; });
        stop.request_stop();
    });
    MoverIpc::Watch(
        folder,
        [&](const std::optional<MoverStatus>& status) {
            if (status && !kept) {
                kept = status;
                stop.request_stop();
            }
        },
        [] { return false; }, stop.get_token());
    // Wakes the timer early; otherwise its join at the end of the function would hold back a quick
    // answer for the rest of the four seconds.
    timer.request_stop();
    if (!kept) {
        out << kNoCarrier << std::endl;
        return 1;
    }
    out << kept->ToJsonLine() << std::endl;
    return 0;
}

// Skipped job folders go to the error stream with the time.
Mover::LogSink LogTo(std::ostream& err) {
    // The sink keeps a reference to the stream, so the stream must outlive the Mover that holds
    // the sink.
    return [&err](const std::string& line) { err << ClockText() << " " << line << std::endl; };
}

// A negative pass result means failure and gives exit code 2; zero or more is the number of
// verified jobs and gives 0.
int OnceMode(const std::string& folder, std::ostream& out, std::ostream& err) {
    Mover mover(Load(folder, err));
    mover.SetLog(LogTo(err));
    const std::int32_t result = mover.Pass();
    if (result < 0)
        out << "geçiş başarısız: " << mover.Status().LastError.value_or("bilinmeyen hata") << " · "
            << mover.Status().ToJsonLine() << std::endl;
    else
        out << result << " iş doğrulandı · " << mover.Status().ToJsonLine() << std::endl;
    return result < 0 ? 2 : 0;
}

int ServiceMode(const std::string& folder, std::ostream& out, std::ostream& err) {
    std::stop_source stop;
    StopSignals signals(stop);
    std::mutex statusLock;
    auto engine = std::make_unique<Mover>(Load(folder, err), statusLock);
    engine->SetLog(LogTo(err));
    WakeSignal wake;

    // Declared after the engine, mutex and wake signal that it uses by reference, so it is joined
    // before they are destroyed. An exception is caught inside because one leaving a thread
    // function would terminate the process; the loop goes on moving jobs without a status server.
    std::jthread server([&](std::stop_token) {
        try {
            MoverIpc::Serve(
                folder,
                [&] {
                    std::lock_guard lock(statusLock);
                    return engine->Status().ToJsonLine();
                },
                [&] { wake.Release(); }, stop.get_token());
        } catch (const std::exception& e) {
            err << "durum sunucusu çalışmıyor: " << e.what() << std::endl;
        }
    });
    // Whatever ends this function, also a failure passing through, stops the
    // server first so that its join below returns.
    struct StopOnExit {
        std::stop_source& Source;
        ~StopOnExit() { Source.request_stop(); }
    } stopOnExit{stop};

    out << "selvano-tasiyici başladı (pid " << ::getpid() << "); tampon " << engine->BufferBase() << std::endl;
    const std::string settingsPath = (fs::path(folder) / SettingsFileName).string();
    SettingsStamp stamp = StampOf(settingsPath);
    std::int32_t failures = 0;
    for (;;) {
        if (stop.stop_requested()) break;
        if (const auto now = StampOf(settingsPath); !(now == stamp)) {
            // Recorded before loading, so an edit made during the load gives a different stamp on
            // the next round and is picked up then.
            stamp = now;
            auto fresh = std::make_unique<Mover>(Load(folder, err), statusLock);
            fresh->SetLog(LogTo(err));
            // The server thread dereferences engine, so the swap needs the lock. The lock is
            // declared after fresh and released first, which means the old Mover, now held by
            // fresh, is destroyed without blocking status requests.
            std::lock_guard lock(statusLock);
            std::swap(engine, fresh);
        }
        std::int32_t result = 0;
        try {
            // Only this thread replaces engine, so it can be used here without holding statusLock.
            // A cancelled pass is an ordinary stop with exit code 0; another Error counts as a
            // failed pass and is retried, while other exceptions reach Run.
            result = engine->Pass(stop.get_token());
        } catch (const OperationCanceledError&) {
            break;
        } catch (const Error& e) {
            err << e.what() << std::endl;
            result = -1;
        }
        bool online = false;
        std::string line;
        {
            std::lock_guard lock(statusLock);
            online = engine->Status().TargetOnline;
            line = engine->Status().ToJsonLine();
        }
        // An offline target lengthens the wait just like a failed pass, even when the pass itself
        // returned no error. One good pass with the target online resets the count.
        failures = (result < 0 || !online) ? std::min(failures + 1, kMaxFailures) : 0;
        // Idle passes return 0 and print nothing, which keeps the output to passes that verified
        // jobs or failed.
        if (result != 0) out << ClockText() << " " << line << std::endl;
        if (!wake.Wait(std::chrono::seconds(WaitSeconds(failures)), stop.get_token())) break;
    }
    return 0;
}

}  // namespace

// A missing file gives the defaults silently; an unreadable or malformed one gives them with a
// message. The options are reset as a whole on failure, so half-read settings are never returned.
// Valid JSON that isn't an object also leaves the defaults.
MoverOptions Load(const std::string& settingsFolder, std::ostream& err) {
    MoverOptions options;
    const std::string path = (fs::path(settingsFolder) / SettingsFileName).string();
    std::error_code ec;
    if (fs::exists(path, ec)) {
        try {
            // A FIFO or folder in its place is refused, not waited on.
            std::string bytes = RegularFile::Read(path, false).value_or("");
            if (bytes.size() > 2 && bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
            const auto doc = nlohmann::json::parse(bytes);
            if (doc.is_object()) {
                options.Root = TextKey(doc, "archive_root");
                options.ArchiveId = TextKey(doc, "archive_id");
                if (auto dir = TextKey(doc, "buffer_dir")) options.BufferDir = *dir;
                options.Policy = BufferPolicyNames::Parse(TextKey(doc, "buffer_policy"));
                if (const auto it = doc.find("fifo_quota_gb"); it != doc.end() && it->is_number())
                    options.FifoQuotaBytes = QuotaBytes(it->get<double>());
            }
        } catch (const IoError& e) {
            err << "ayarlar okunamadı: " << e.what() << std::endl;
            options = MoverOptions{};
        } catch (const nlohmann::json::exception& e) {
            err << "ayarlar okunamadı: " << e.what() << std::endl;
            options = MoverOptions{};
        }
    }
    // Runs after the error handling, so the buffer folder is filled in for missing, broken and
    // empty settings alike.
    if (options.BufferDir.empty()) options.BufferDir = (fs::path(settingsFolder) / "tampon").string();
    return options;
}

// Ten seconds when all is well, otherwise doubling from 4: failures 1, 2 and 3 give 4, 8 and 16, 7
// gives 256, and 8 or more gives 300. The first retry thus comes sooner than a normal round.
std::int32_t WaitSeconds(std::int32_t failures) {
    if (failures <= 0) return 10;
    return std::min<std::int32_t>(300, 1 << (std::min(failures, kMaxFailures) + 1));
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string folder = SelvanoPaths::Dir();
    try {
        AtomicFile::CreateFolders(folder);
    } catch (const IoError& e) {
        err << e.what() << std::endl;
        return 4;
    }
    const auto has = [&](const char* word) { return std::find(args.begin(), args.end(), word) != args.end(); };
    // Handled before TakeLock because it has to work while a service holds the lock. It also wins
    // over --once if both are given.
    if (has("--status")) return StatusMode(folder, out);
    if (!TakeLock(folder)) {
        err << kAlreadyRunning << std::endl;
        return 3;
    }
    // A failure of no known kind (memory, threads) ends the program with a
    // line instead of an abort, once everything has been unwound and stopped.
    try {
        if (has("--once")) return OnceMode(folder, out, err);
        return ServiceMode(folder, out, err);
    } catch (const std::exception& e) {
        err << "taşıyıcı beklenmeyen bir hatayla durdu: " << e.what() << std::endl;
        return 5;
    }
}

}  // namespace selvano::CarrierProgram
