#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/host/app_settings.h"
#include "app/host/event.h"
#include "archive/index/job_archive.h"
#include "archive/job_number.h"
#include "network/guid.h"
#include "network/job_number_node.h"
#include "network/lan_message.h"
#include "network/udp_multicast_transport.h"

namespace selvano {

// What a LAN start needs besides the settings; tests point it elsewhere.
struct LanServiceStartup {
    // The settings folder: pc-kimligi.txt and dizin/is-no-ag.json.
    std::string SettingsDir;
    // The open job index, none while there is none.
    std::function<std::shared_ptr<JobArchive>()> Archive;
    UdpTransportOptions Transport;
    std::chrono::milliseconds RetryEvery{10'000};
    std::chrono::milliseconds ReserveLimit{10'000};
};

// The desk program's side of the LAN job numbering: the job-number node
// started from the settings, numbers reserved over the LAN and recorded in
// the index, commits and announcements of output jobs, releases of
// cancelled ones, other computers' announced jobs added to the index and
// renumberings applied to it.
//
// Thread-safe. Reserve blocks its caller up to 10 s; Committed and Released
// send at once. Announcements and renumberings arrive on the node's threads,
// the retry of unreadable announced folders runs on a thread of its own,
// which also raises Changed when Short's text changes (computers come and
// go). Changed and Notice are raised on those threads.
class LanService {
public:
    struct Started {
        std::shared_ptr<LanService> Service;
        std::optional<std::string> Message;
    };

    static constexpr const char* PcIdFileName = "pc-kimligi.txt";
    // The studio's LAN key on the archive root, for computers that share one.
    static constexpr const char* SharedKeyFileName = ".selvano-ag-anahtari";

    // Starts the service, or says why not. An empty lan_key is taken from
    // the archive root when another computer left one there, else made and
    // left there for the others; either way it is saved in the settings.
    static Started TryStart(AppSettings& settings, const LanServiceStartup& startup);

    // The key as the settings window shows it, to be typed on the other
    // computers; none without a key.
    static std::optional<std::string> KeyText(const AppSettings& settings);
    // Takes a typed key (blanks and line breaks ignored) into the settings
    // and saves them; ArgumentError "iç ağ anahtarı geçersiz ..." when the
    // text is not the Base64 of 32 bytes. Takes effect at the next start.
    static void SetKeyText(AppSettings& settings, const std::string& text);

    LanService(std::shared_ptr<JobNumberNode> node, std::shared_ptr<UdpMulticastTransport> transport, Guid pcId,
               std::string studio, LanServiceStartup startup);
    ~LanService();
    LanService(const LanService&) = delete;
    LanService& operator=(const LanService&) = delete;

    // The number agreed over the LAN for the week of `at` (now by default),
    // recorded in the index. Failures of the allocation (cancelled after
    // 10 s, refused, disposed) and of the index reach the caller.
    JobNumber Reserve(JobArchive& archive, std::optional<TimeStamp> at = std::nullopt);
    void Committed(const std::string& jobNo, const std::string& relFolder, const std::optional<std::string>& archiveId);
    void Released(const std::string& jobNo);

    // "İç ağ: tek bilgisayar" or "İç ağ: n bilgisayar", with the key
    // warning while packets of this studio fail their signature.
    std::string Short();
    std::string Describe();
    std::vector<std::string> PeerLines() const;
    void Dispose();

    std::optional<std::string> LastWarning() const;
    std::int32_t IndexedFromLan() const { return indexedFromLan_; }
    std::size_t PendingCount() const;
    const Guid& PcId() const { return pcId_; }

    Event<> Changed;
    Event<std::string> Notice;

    // Tries every pending announcement once (the timer does this every 10 s).
    void RetryPending();
    // The node's renumbering: moves the job in the index and tells the
    // operator, also when the move fails.
    void OnRenumbered(const RenumberInfo& info);

    static constexpr const char* KeyWarning =
        "İç ağ anahtarı farklı bir bilgisayar var: imzası tutmayan paketler geliyor — iç ağ anahtarını "
        "Ayarlar'dan diğer bilgisayarlarınkiyle aynı yapın.";

private:
    struct Pending {
        JobSavedAnnouncement Announcement;
        std::chrono::steady_clock::time_point Expires;
    };

    void Warn(const std::string& text);
    void OnAnnounce(const JobSavedAnnouncement& announcement);
    // Raises the key warning once when packets with a bad signature arrived
    // since the last look; true while such packets keep arriving.
    bool CheckBadMac();

    std::shared_ptr<JobNumberNode> node_;
    std::shared_ptr<UdpMulticastTransport> transport_;
    Guid pcId_;
    std::string studio_;
    LanServiceStartup startup_;

    mutable std::mutex lock_;
    std::map<std::string, Pending> pending_;
    std::optional<std::string> lastWarning_;
    std::int64_t badMacSeen_ = 0;
    std::optional<std::chrono::steady_clock::time_point> badMacAt_;
    std::atomic<std::int32_t> indexedFromLan_ = 0;

    std::mutex timerLock_;
    std::condition_variable timerWake_;
    bool stopping_ = false;
    std::thread timer_;
};

}  // namespace selvano
