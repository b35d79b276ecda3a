/*
 * Carries an update from check through download to the start of a helper script, with the progress
 * kept in one state guarded by mutex_. Check, Download and PrepareAndLaunch first take the gate,
 * so their work runs one at a time, and a check can go straight on into DownloadCore without
 * taking it again. Launching needs the Ready phase, which a finished download sets. The background
 * loop uses the same Check as a manual request. Change handlers run after mutex_ has been
 * released, since they may ask for the state.
 */
#include "update/update_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <cxxabi.h>
#include <filesystem>
#include <typeinfo>

#include "archive/file_bytes.h"
#include "core/base/text.h"
#include "core/hash/sha256.h"
#include "update/embedded_roots.h"
#include "update/new_file.h"
#include "update/update_checker.h"
#include "update/update_downloader.h"
#include "update/update_platform.h"

namespace selvano {

namespace fs = std::filesystem;

namespace {

// The error's type and message, for the log.
std::string FullText(const std::exception& e) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string type = status == 0 && name ? name : typeid(e).name();
    // The demangler allocates with malloc, hence free; on failure the pointer is null, which free
    // accepts, and the raw type name is used.
    std::free(name);
    return type + ": " + e.what();
}

// Copies source to target (a new file; whatever was there is removed first,
// a planted link included), checks the copy's SHA-256 and adds the execute
// bits.
void CopyExecutable(const std::string& source, const std::string& target, const std::string& sha256) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw IoError("okunamadı: " + source + ": " + std::strerror(errno));
    std::unique_ptr<int, void (*)(int*)> closer(&in, [](int* f) { ::close(*f); });
    ::unlink(target.c_str());
    NewFile out(target);
    Sha256 hash;
    std::vector<std::uint8_t> block(UpdateDownloader::BlockSize);
    for (;;) {
        ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw IoError("okunamadı: " + source + ": " + std::strerror(errno));
        if (n == 0) break;
        // Hashing the very bytes that are written means a source altered since its last
        // verification is noticed here.
        auto part = std::span(block).first(static_cast<std::size_t>(n));
        hash.Update(part);
        out.Write(part);
    }
    struct stat st {};
    // The mask drops the file type bits and 0111 adds execute for everyone: 0644 becomes 0755.
    if (::fstat(out.Fd(), &st) != 0 || ::fchmod(out.Fd(), (st.st_mode & 07777) | 0111) != 0) {
        throw IoError("izin verilemedi: " + target + ": " + std::strerror(errno));
    }
    out.SyncAndClose();
    // On a mismatch the copy stays on disk; ApplyLinux deletes it when it catches the IoError.
    if (!Text::EqualsIgnoreCase(hash.HexDigest(), sha256)) throw IoError("kopya doğrulanamadı: " + target);
}

}  // namespace

std::string UpdateService::DefaultDownloadPage() { return SELVANO_DOWNLOAD_PAGE; }

UpdateServiceConfig UpdateServiceConfig::Defaults(std::string updateFolder) {
    UpdateServiceConfig c;
    c.UpdateFolder = std::move(updateFolder);
    c.CurrentVersion = UpdatePlatform::CurrentVersion();
    c.PlatformId = UpdatePlatform::CurrentRid();
    // The function is stored, not its result, so CheckCore asks for the address again at each
    // check and a changed environment variable takes effect.
    c.BaseAddress = UpdateChecker::ServiceBaseAddress;
    c.TrustRoot = EmbeddedRoots::CreateRelease;
    c.AutoDownload = [] { return true; };
    c.Log = [](std::string_view) {};
    c.Environment = SelfUpdateEnvironment::Current;
    c.DownloadPage = UpdateService::DefaultDownloadPage();
    return c;
}

// Values given by the caller win; defaults fill just the fields left empty. A ProcessId of 0
// stands for this process, whose id is later handed to the helper script.
UpdateService::UpdateService(UpdateServiceConfig config) : config_(std::move(config)) {
    UpdateServiceConfig d = UpdateServiceConfig::Defaults(config_.UpdateFolder);
    if (config_.CurrentVersion.empty()) config_.CurrentVersion = d.CurrentVersion;
    if (config_.PlatformId.empty()) config_.PlatformId = d.PlatformId;
    if (!config_.BaseAddress) config_.BaseAddress = d.BaseAddress;
    if (!config_.TrustRoot) config_.TrustRoot = d.TrustRoot;
    if (!config_.AutoDownload) config_.AutoDownload = d.AutoDownload;
    if (!config_.Log) config_.Log = d.Log;
    if (!config_.Environment) config_.Environment = d.Environment;
    if (config_.DownloadPage.empty()) config_.DownloadPage = d.DownloadPage;
    if (config_.ProcessId == 0) config_.ProcessId = static_cast<int>(::getpid());
}

// The loop uses this object's members, so it has to end before they are destroyed. The stop
// request wakes a sleeping loop and also reaches a running check through its token.
UpdateService::~UpdateService() {
    if (loop_.joinable()) {
        loop_.request_stop();
        loop_.join();
    }
}

void UpdateService::StartBackground() {
    // The atomic exchange lets one call start the loop, even when several threads call at once.
    if (started_.exchange(true)) return;
    loop_ = std::jthread([this](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        auto sleep = [&](std::chrono::milliseconds d) {
            std::unique_lock lock(m);
            // Nothing notifies cv and the predicate is constantly false, so the wait ends by
            // timeout or by stop. The result is true after the full delay and false once stop was
            // requested.
            return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
        };
        if (!sleep(config_.FirstDelay)) return;
        for (;;) {
            try {
                Check(false, stop);
            } catch (const std::exception& e) {
                // An error during shutdown is most likely the cancellation itself and ends the
                // loop quietly; otherwise it is logged and the next period tries again.
                if (stop.stop_requested()) return;
                Log("güncelleme denetimi: " + std::string(e.what()));
            }
            if (!sleep(config_.Period)) return;
        }
    });
}

std::string UpdateService::Check(bool manual, std::stop_token stop) {
    // A manual check gives a short operation one second to finish, while a background check gives
    // up at once and waits for its next period.
    auto hold = gate_.TryTake(manual ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(0));
    if (!hold) return BusyMessage();
    std::string message = CheckCore(manual, stop);
    {
        std::lock_guard lock(mutex_);
        state_.Message = message;
        state_.LastCheck = DateTimeOffset::Now();
    }
    // mutex_ is free by now, so a handler may call State. The gate is held until return, so a
    // handler must not call Download, which would wait for that same gate.
    RaiseChanged();
    return message;
}

std::string UpdateService::Download(std::stop_token stop) {
    auto hold = gate_.Take(stop);
    // Take waits without limit, so an empty hold can only mean that stop was requested.
    if (!hold) throw OperationCanceledError();
    std::string message = DownloadCore(stop);
    {
        std::lock_guard lock(mutex_);
        state_.Message = message;
    }
    RaiseChanged();
    return message;
}

std::string UpdateService::BusyMessage() const {
    std::lock_guard lock(mutex_);
    // Whoever holds the gate may be checking or downloading; the phase tells which, and
    // DownloadCore sets it after the manifest is known.
    if (state_.Phase == UpdatePhase::Downloading) {
        std::string version = state_.PendingManifest ? state_.PendingManifest->Version : "";
        return "Selvano " + version + " indiriliyor, birazdan hazır olacak.";
    }
    return "Güncellemeler zaten denetleniyor, bir dakika içinde sonuç gelir.";
}

std::string UpdateService::ReadyMessage(const std::string& version) const {
    return "Selvano " + version + " hazır — \"Yeniden başlat ve güncelle\" ile kurabilirsiniz.";
}

std::string UpdateService::CheckCore(bool manual, std::stop_token stop) {
    UpdateCheckResult r;
    try {
        UpdateChecker checker(config_.TrustRoot(), config_.CurrentVersion, config_.PlatformId, config_.BaseAddress(),
                              config_.CheckClient);
        checker.UserAgent = "Selvano/" + config_.CurrentVersion;
        r = checker.Check(stop);
    } catch (const ArgumentError& e) {
        // The checker's constructor throws ArgumentError for a base address it refuses. Treating
        // that as a network result gives the user an ordinary message, while the reason reaches
        // the log through Detail.
        r = {UpdateCheckStatus::Network, {}, {}, e.what()};
    } catch (const InvalidOperationError& e) {
        r = {UpdateCheckStatus::Network, {}, {}, e.what()};
    }
    Log("güncelleme denetimi: " + std::string(UpdateCheckStatusName(r.Status)) + " " +
        (r.Manifest ? r.Manifest->Version : "") + " " + r.Detail.value_or(""));

    switch (r.Status) {
        case UpdateCheckStatus::UpToDate:
        case UpdateCheckStatus::NoRelease: {
            std::lock_guard lock(mutex_);
            // A verified download stays installable even when the server now offers nothing newer;
            // any other phase is cleared.
            if (state_.Phase != UpdatePhase::Ready) SetIdle();
            return "Selvano güncel (sürüm " + config_.CurrentVersion + ").";
        }
        // This and the other failing results below leave the state's release fields alone, so a
        // release found earlier can still be downloaded.
        case UpdateCheckStatus::Network:
            return "Güncelleme sunucusuna şu an ulaşılamadı. İnternet bağlantınız gelince kendiliğinden yeniden "
                   "denenecek.";
        case UpdateCheckStatus::Invalid:
        case UpdateCheckStatus::ForeignUrl:
            return "Güncelleme bilgisi doğrulanamadı; güvenliğiniz için hiçbir şey indirilmedi. Biraz sonra yeniden "
                   "deneyin, sürerse bize yazın.";
        case UpdateCheckStatus::NoFileForPlatform:
            return "Selvano " + (r.Manifest ? r.Manifest->Version : "") +
                   " yayımlandı; bu bilgisayar için paketi çok yakında hazır olacak.";
        case UpdateCheckStatus::Available: break;
    }

    const std::string version = r.Manifest->Version;
    {
        std::lock_guard lock(mutex_);
        std::error_code ec;
        // The same version already downloaded needs no second transfer. Just the file's presence
        // is tested here, because PrepareAndLaunch verifies its contents; if it has vanished, the
        // check goes on and fetches it again.
        if (state_.Phase == UpdatePhase::Ready && state_.PendingManifest && state_.PendingManifest->Version == version &&
            state_.DownloadedPath && fs::exists(*state_.DownloadedPath, ec)) {
            return ReadyMessage(version);
        }
        state_.PendingManifest = r.Manifest;
        state_.PendingFile = r.File;
    }
    // Asked before downloading, since an installation that cannot replace itself would have no use
    // for the file.
    if (auto reason = SelfUpdateBlocker()) {
        {
            std::lock_guard lock(mutex_);
            state_.Phase = UpdatePhase::ManualOnly;
        }
        Log("güncelleme yalnız elle: " + *reason);
        return "Selvano " + version + " yayımlandı. Bu kurulum kendini güncelleyemiyor; yeni sürümü " +
               config_.DownloadPage + " sayfasından indirebilirsiniz.";
    }
    // A manual check downloads whatever the setting says; AutoDownload is consulted for background
    // checks. The caller already holds the gate, so DownloadCore is called directly.
    if (manual || config_.AutoDownload()) return DownloadCore(stop);
    std::lock_guard lock(mutex_);
    state_.Phase = UpdatePhase::Available;
    return "Selvano " + version + " yayımlandı.";
}

std::string UpdateService::DownloadCore(std::stop_token stop) {
    UpdateManifest manifest;
    UpdateFile file;
    {
        std::lock_guard lock(mutex_);
        if (!state_.PendingManifest || !state_.PendingFile) return "İndirilecek güncelleme yok.";
        // Copies are taken so that mutex_ is not held during the transfer and State stays
        // responsive.
        manifest = *state_.PendingManifest;
        file = *state_.PendingFile;
        state_.Phase = UpdatePhase::Downloading;
    }
    // Announces the downloading phase now; the caller raises the event again when the outcome is
    // known.
    RaiseChanged();
    // Whatever ends the download, the phase never stays "downloading": the
    // release is still known and can be fetched again.
    auto failed = [&](const std::string& message) {
        {
            std::lock_guard lock(mutex_);
            state_.Phase = UpdatePhase::Available;
        }
        Log("güncelleme indirilemedi: " + message);
        return "Selvano " + manifest.Version + " indirilemedi (" + message +
               "). Bir sonraki denetimde yeniden denenecek.";
    };
    try {
        UpdateDownloader downloader(config_.DownloadClient);
        downloader.UserAgent = "Selvano/" + config_.CurrentVersion;
        std::string path = downloader.Download(file, config_.UpdateFolder, stop);
        // Runs after the new file is verified, so an older download is not given up for a failed
        // one. It also removes a script or log left in the folder by an earlier attempt.
        UpdateDownloader::Cleanup(config_.UpdateFolder, path);
        {
            std::lock_guard lock(mutex_);
            // Path and phase change under one lock, so a reader who sees Ready also sees the path.
            state_.DownloadedPath = path;
            state_.Phase = UpdatePhase::Ready;
        }
        Log("güncelleme hazır: " + manifest.Version + " " + path);
        return ReadyMessage(manifest.Version);
    } catch (const UpdateDownloadException& e) {
        return failed(e.what());
    } catch (const IoError& e) {
        return failed(e.what());
    } catch (const HttpRequestError& e) {
        return failed(e.what());
    } catch (const fs::filesystem_error& e) {
        return failed(e.what());
    } catch (...) {
        // Cancellation and unexpected errors go on to the caller, but the phase is first taken
        // back from Downloading, or BusyMessage would later report a download that has ended.
        std::lock_guard lock(mutex_);
        state_.Phase = UpdatePhase::Available;
        throw;
    }
}

// No value means the helper was started and the program should now end; a text tells the user why
// nothing was launched.
std::optional<std::string> UpdateService::PrepareAndLaunch() {
    auto hold = gate_.TryTake(std::chrono::milliseconds(1000));
    if (!hold) return BusyMessage();
    std::string path;
    UpdateFile file;
    {
        std::lock_guard lock(mutex_);
        if (state_.Phase != UpdatePhase::Ready || !state_.DownloadedPath || !state_.PendingFile ||
            !state_.PendingManifest) {
            return "Güncelleme henüz hazır değil.";
        }
        path = *state_.DownloadedPath;
        file = *state_.PendingFile;
    }
    // The file may have lain on disk for a long time since its download, so length and digest are
    // checked again right before use.
    if (!UpdateDownloader::Verify(path, file.Size, file.Sha256)) {
        UpdateDownloader::TryDelete(path);
        {
            std::lock_guard lock(mutex_);
            // The pending manifest and file stay, so the next check or Download can fetch the
            // release again.
            state_.Phase = UpdatePhase::Available;
            state_.DownloadedPath.reset();
        }
        RaiseChanged();
        return "İndirilen güncelleme dosyası bozulmuş görünüyor; silindi ve yeniden indirilecek.";
    }
    auto failed = [&](const std::exception& e) {
        Log("güncelleme uygulanamadı: " + FullText(e));
        return "Güncelleme başlatılamadı (" + std::string(e.what()) +
               "). Uygulama olduğu gibi çalışmaya devam ediyor; dilerseniz " + config_.DownloadPage +
               " sayfasından elle kurabilirsiniz.";
    };
    try {
        auto message = ApplyLinux(path, file.Sha256);
        // The script is in the update folder: no check may clean it up
        // before the program has ended.
        if (!message) hold.Keep();
        return message;
    } catch (const IoError& e) {
        return failed(e);
    } catch (const InvalidOperationError& e) {
        return failed(e);
    } catch (const fs::filesystem_error& e) {
        return failed(e);
    }
}

std::optional<std::string> UpdateService::ApplyLinux(const std::string& downloaded, const std::string& sha256) {
    SelfUpdateEnvironment env = config_.Environment();
    if (!env.AppImage || env.AppImage->empty()) throw InvalidOperationError("APPIMAGE yok");
    // Asked again although CheckCore did so, because the environment may have changed since the
    // check.
    if (auto reason = SelfUpdate::Blocker(env)) throw InvalidOperationError(*reason);
    const std::string appImage = *env.AppImage;
    const std::string newFile = appImage + ".yeni";
    try {
        // The copy goes next to the AppImage, so a folder that cannot be written shows up here,
        // while the running program is still untouched.
        CopyExecutable(downloaded, newFile, sha256);
    } catch (const IoError& e) {
        Log("güncelleme: AppImage klasörü yazılamıyor: " + std::string(e.what()));
        UpdateDownloader::TryDelete(newFile);
        return "Güncelleme bu klasöre yazılamadı (uygulama yönetici hesabıyla kurulmuş olabilir). Yeni sürümü " +
               config_.DownloadPage +
               " sayfasından indirip kurabilirsiniz; verileriniz ve ayarlarınız olduğu gibi kalır.";
    }
    try {
        std::string script = SelfUpdate::WriteScript(config_.UpdateFolder, ScriptName, SelfUpdate::ScriptText());
        // The order is the script's interface: process id as $1, then the AppImage, the new file,
        // the log path and the digest in lower case.
        SelfUpdate::StartDetached("/bin/sh",
                                  {script, std::to_string(config_.ProcessId), appImage, newFile,
                                   PathIn(config_.UpdateFolder, ScriptLogName), Text::ToLower(sha256)},
                                  config_.UpdateFolder, env.AppDir);
    } catch (...) {
        // Without a running helper nobody would use the copy, so it is removed before
        // PrepareAndLaunch turns the error into a message.
        UpdateDownloader::TryDelete(newFile);
        throw;
    }
    Log("güncelleme: yardımcı başlatıldı; " + appImage + " değiştirilecek");
    return std::nullopt;
}

std::optional<std::string> UpdateService::SelfUpdateBlocker() const {
    return SelfUpdate::Blocker(config_.Environment());
}

// Takes no lock itself; the caller must hold mutex_.
void UpdateService::SetIdle() {
    state_.Phase = UpdatePhase::Idle;
    state_.PendingManifest.reset();
    state_.PendingFile.reset();
    state_.DownloadedPath.reset();
}

UpdateState UpdateService::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::size_t UpdateService::Subscribe(Handler handler) {
    std::lock_guard lock(handlersMutex_);
    // Ids count up and are not reused, so unsubscribing twice cannot remove someone else's
    // handler.
    handlers_.emplace_back(nextHandler_, std::move(handler));
    return nextHandler_++;
}

void UpdateService::Unsubscribe(std::size_t id) {
    std::lock_guard lock(handlersMutex_);
    std::erase_if(handlers_, [&](const auto& h) { return h.first == id; });
}

void UpdateService::RaiseChanged() {
    // Calling copies outside the lock lets a handler subscribe or unsubscribe without deadlock. A
    // handler removed in the meantime may therefore still be called once more.
    std::vector<Handler> copy;
    {
        std::lock_guard lock(handlersMutex_);
        for (const auto& h : handlers_) copy.push_back(h.second);
    }
    for (const auto& h : copy) h();
}

void UpdateService::Log(const std::string& line) const { config_.Log(line); }

}  // namespace selvano
