#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json/date_time_offset.h"
#include "update/http_client.h"
#include "update/self_update.h"
#include "update/trust_store.h"
#include "update/update_check_result.h"
#include "update/update_gate.h"

namespace selvano {

enum class UpdatePhase : std::int32_t {
    Idle = 0,
    Available = 1,
    Downloading = 2,
    Ready = 3,
    ManualOnly = 4,
};

// What the update service needs of the program around it. Empty members take
// their real defaults (Defaults); the desk program fills at least the folder,
// the auto-download setting and the log. The functions are called on the
// service's working threads, never on the UI thread.
struct UpdateServiceConfig {
    // The settings folder's "guncelleme".
    std::string UpdateFolder;
    std::string CurrentVersion;
    std::string PlatformId;
    // Read before every check (SELVANO_API_URL or the built-in address).
    std::function<std::string()> BaseAddress;
    // A new trust store for every check (the built-in release root).
    std::function<TrustStore()> TrustRoot;
    // The auto_download_updates setting, read at every check that finds a
    // release.
    std::function<bool()> AutoDownload;
    // One log line; must be callable from any thread.
    std::function<void(std::string_view)> Log;
    std::function<SelfUpdateEnvironment()> Environment;
    // None: the shared check and download clients.
    std::shared_ptr<const HttpClient> CheckClient;
    std::shared_ptr<const HttpClient> DownloadClient;
    // Shown in messages for a manual install, without scheme.
    std::string DownloadPage;
    std::chrono::milliseconds FirstDelay = std::chrono::seconds(30);
    std::chrono::milliseconds Period = std::chrono::hours(12);
    // The process the replacement script waits for; 0 is this one.
    int ProcessId = 0;

    // Every member at its real default, for the given update folder.
    static UpdateServiceConfig Defaults(std::string updateFolder);
};

// The state the screens show, copied out under the service's lock.
struct UpdateState {
    UpdatePhase Phase = UpdatePhase::Idle;
    std::optional<UpdateManifest> PendingManifest;
    std::optional<UpdateFile> PendingFile;
    std::optional<std::string> DownloadedPath;
    std::optional<std::string> Message;
    std::optional<DateTimeOffset> LastCheck;
};

// The desk program's side of the software update: background and manual
// checks, the release's phase, the verified download into the update folder
// and the AppImage self-update through a detached script.
//
// Thread-safe. Check, Download and PrepareAndLaunch block (network, disk) and
// belong on worker threads; one gate lets one of them run at a time. State()
// may be read from any thread. Changed handlers run on the working thread
// while the gate is held and must only post work elsewhere. The destructor
// stops the background loop (waiting for a running check to end).
class UpdateService {
public:
    static constexpr const char* ScriptName = "guncelle-linux.sh";
    static constexpr const char* ScriptLogName = "guncelle.log";

    explicit UpdateService(UpdateServiceConfig config);
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // Starts the background loop once (first check after FirstDelay, then
    // every Period); later calls do nothing.
    void StartBackground();

    // The user message. A manual check waits up to 1 s for the gate, an
    // automatic one not at all. Errors other than those the check turns into
    // results pass to the caller after the gate is released.
    std::string Check(bool manual, std::stop_token stop = {});
    // Downloads the pending release; waits for the gate until stop.
    std::string Download(std::stop_token stop = {});
    // None when the replacement script runs and the program must end now
    // (the gate stays taken until then); otherwise the user message.
    std::optional<std::string> PrepareAndLaunch();

    std::optional<std::string> SelfUpdateBlocker() const;
    UpdateState State() const;
    const std::string& CurrentVersion() const { return config_.CurrentVersion; }

    using Handler = std::function<void()>;
    std::size_t Subscribe(Handler handler);
    void Unsubscribe(std::size_t id);

    static std::string DefaultDownloadPage();

private:
    std::string CheckCore(bool manual, std::stop_token stop);
    std::string DownloadCore(std::stop_token stop);
    std::optional<std::string> ApplyLinux(const std::string& downloaded, const std::string& sha256);
    std::string BusyMessage() const;
    std::string ReadyMessage(const std::string& version) const;
    // The caller holds mutex_.
    void SetIdle();
    void RaiseChanged();
    void Log(const std::string& line) const;

    UpdateServiceConfig config_;
    UpdateGate gate_;

    mutable std::mutex mutex_;
    UpdateState state_;

    std::mutex handlersMutex_;
    std::vector<std::pair<std::size_t, Handler>> handlers_;
    std::size_t nextHandler_ = 1;

    std::atomic<bool> started_{false};
    std::jthread loop_;
};

}  // namespace selvano
