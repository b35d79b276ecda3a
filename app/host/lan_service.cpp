/*
 * Shares job numbers and news of saved jobs with other computers on the local network, and keeps
 * the local archive in step with what arrives. TryStart settles the key and this computer's id,
 * builds transport, store and node, and starts the node once the service has hooked its handlers.
 * A job then takes its number through Reserve and ends in Committed or Released. Announcements
 * that cannot be indexed yet wait in a list that the timer thread retries. lock_ guards that list
 * and the warning state, timerLock_ only the stop flag; events are raised with neither held.
 */
#include "app/host/lan_service.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <future>
#include <system_error>

#include "app/services/log.h"
#include "archive/archive_root.h"
#include "archive/atomic_file.h"
#include "archive/file_bytes.h"
#include "core/base/errors.h"
#include "core/base/text.h"
#include "network/job_number_store.h"

namespace selvano {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kKeyBytes = 32;

std::string Base64(std::span<const std::uint8_t> bytes) {
    // Every started group of 3 bytes takes 4 characters: 32 key bytes make 11 groups and 44
    // characters. The NUL that EVP_EncodeBlock appends falls on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The 32 key bytes of a Base64 text; FormatError for anything else.
std::vector<std::uint8_t> DecodeKey(const std::string& text) {
    const auto bad = [] { return FormatError("iç ağ anahtarı geçerli bir Base64 metni değil"); };
    if (text.empty() || text.size() % 4 != 0) throw bad();
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') throw bad();
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) throw bad();
    // EVP_DecodeBlock counts padding as decoded bytes: the 44 characters of a 32-byte key give 33,
    // and the loop takes one off for the single "=" at the end.
    std::size_t size = static_cast<std::size_t>(n);
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --size;
    out.resize(size);
    if (out.size() != kKeyBytes) throw FormatError("iç ağ anahtarı 32 bayt olmalı (" + std::to_string(out.size()) + " bayt)");
    return out;
}

std::string NewKey() {
    std::vector<std::uint8_t> key(kKeyBytes);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw IoError("rastgele anahtar üretilemedi");
    return Base64(key);
}

// The hyphenated form, braces or parentheses around it, or 32 bare digits.
std::optional<Guid> ParseAnyGuid(std::string text) {
    // The wrapping goes first, so 32 bare digits inside braces are accepted too. The digits are
    // then cut 8-4-4-4-12 to give Guid::Parse the hyphenated form.
    if (text.size() >= 2 && ((text.front() == '{' && text.back() == '}') || (text.front() == '(' && text.back() == ')')))
        text = text.substr(1, text.size() - 2);
    if (text.size() == 32 && text.find('-') == std::string::npos)
        text = text.substr(0, 8) + "-" + text.substr(8, 4) + "-" + text.substr(12, 4) + "-" + text.substr(16, 4) + "-" +
               text.substr(20);
    return Guid::Parse(text);
}

// The key on the archive root: the one found there, else ours, put there
// only when no other computer was first (a hard link never replaces).
std::optional<std::string> SharedKey(const AppSettings& settings) {
    const auto base = ArchiveRoot::Resolve(settings.ArchiveRoot.empty() ? std::nullopt
                                                                        : std::optional<std::string>(settings.ArchiveRoot),
                                           settings.ArchiveId);
    if (!base) return std::nullopt;
    const std::string file = (fs::path(*base) / LanService::SharedKeyFileName).string();
    // Tells a missing file from a bad one: no file gives nullopt and lets a new key be written,
    // while a text that is no valid key throws FormatError, so the file found there is never
    // replaced.
    const auto read = [&]() -> std::optional<std::string> {
        const auto text = ReadFileBytes(file);
        if (!text) return std::nullopt;
        const std::string key(Text::Trim(*text));
        DecodeKey(key);
        return key;
    };
    if (auto found = read()) return found;
    const std::string key = NewKey();
    const std::string temp = AtomicFile::TempPathFor(file);
    AtomicFile::WriteAllBytes(temp, std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), 0660);
    // link creates the final name in one step and fails with EEXIST when it is taken, so other
    // computers see either no key file or a whole one. Temporary and final name must lie on the
    // same file system for this.
    const int linked = ::link(temp.c_str(), file.c_str());
    // Saved before unlink, which may overwrite errno.
    const int error = errno;
    ::unlink(temp.c_str());
    if (linked != 0 && error != EEXIST) throw IoError("iç ağ anahtarı arşive yazılamadı: " + file);
    AtomicFile::FsyncDirectory(*base);
    // Reads the file again instead of returning our own key: after EEXIST the key in force is the
    // other computer's.
    return read();
}

std::string JoinedInterfaces(const UdpMulticastTransport& transport) {
    std::string text;
    for (const std::string& name : transport.JoinedInterfaces()) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string LocalClock(std::chrono::sys_time<std::chrono::milliseconds> at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

std::optional<std::string> LanService::KeyText(const AppSettings& settings) {
    if (!settings.LanKey || settings.LanKey->empty()) return std::nullopt;
    return *settings.LanKey;
}

// Drops all white space first, so a key pasted with line breaks or in groups is accepted. The
// check comes before the assignment: on ArgumentError the settings keep their former key and
// nothing is saved.
void LanService::SetKeyText(AppSettings& settings, const std::string& text) {
    std::string key;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) key += c;
    try {
        DecodeKey(key);
    } catch (const FormatError& e) {
        throw ArgumentError(std::string("iç ağ anahtarı geçersiz: ") + e.what());
    }
    settings.LanKey = key;
    settings.Save();
}

// Failures come back as a null service with a message for the user, not as exceptions. What was
// saved before a failure, such as a new key or the id file, stays for the next start.
LanService::Started LanService::TryStart(AppSettings& settings, const LanServiceStartup& startup) {
    if (!settings.LanJobNumbers) return {nullptr, "İç ağ numara paylaşımı kapalı (Ayarlar)."};
    try {
        if (!settings.LanKey || settings.LanKey->empty()) {
            std::optional<std::string> key;
            try {
                key = SharedKey(settings);
            } catch (const IoError& e) {
                Log::Write(std::string("iç ağ anahtarı arşivden alınamadı: ") + e.what());
            } catch (const FormatError& e) {
                Log::Write(std::string("arşivdeki iç ağ anahtarı okunamadı: ") + e.what());
            }
            // Reached with no key when no archive root resolves or when reading or writing the
            // shared key failed; a key is then made here. Saving it means later starts no longer
            // look at the archive for one.
            settings.LanKey = key ? *key : NewKey();
            settings.Save();
        }

        const fs::path idFile = fs::path(startup.SettingsDir) / PcIdFileName;
        std::optional<Guid> pc;
        std::error_code ec;
        const bool idExists = fs::exists(idFile, ec);
        if (idExists)
            if (const auto text = ReadFileBytes(idFile.string())) pc = ParseAnyGuid(std::string(Text::Trim(*text)));
        // Covers a missing id file as well as one that does not parse. Only a missing file is
        // written below; an existing one is left as it is, and the new id then serves this run
        // alone.
        if (!pc) pc = Guid::New();
        if (!idExists) {
            fs::create_directories(startup.SettingsDir);
            AtomicFile::WriteAllText(idFile.string(), pc->ToString());
        }

        JobNumberNodeOptions options;
        options.Studio = settings.StudioCode;
        options.LanKey = DecodeKey(*settings.LanKey);
        options.PcId = *pc;
        auto transport = std::make_shared<UdpMulticastTransport>(startup.Transport);
        fs::create_directories(fs::path(startup.SettingsDir) / "dizin");
        auto store = std::make_shared<FileJobNumberStore>(fs::path(startup.SettingsDir) / "dizin" / "is-no-ag.json",
                                                          [](const std::string& line) { Log::Write(line); });
        auto node = std::make_shared<JobNumberNode>(std::move(options), transport, store);
        // The constructor registers the node's handlers, so the service has to exist before Start;
        // otherwise early messages would find nobody listening.
        auto service = std::make_shared<LanService>(node, transport, *pc, settings.StudioCode, startup);
        node->Start();
        Log::Write("iç ağ: PC " + pc->ToString() + ", arayüzler " + JoinedInterfaces(*transport));
        return {service, std::nullopt};
    } catch (const std::exception& e) {
        // A studio code the node refuses or an unreadable number table: no
        // service, numbering stays local.
        const std::string m = std::string("İç ağ başlatılamadı: ") + e.what() + " — numaralar yalnız bu bilgisayarda verilir.";
        Log::Write(m);
        return {nullptr, m};
    }
}

LanService::LanService(std::shared_ptr<JobNumberNode> node, std::shared_ptr<UdpMulticastTransport> transport, Guid pcId,
                       std::string studio, LanServiceStartup startup)
    : node_(std::move(node)),
      transport_(std::move(transport)),
      pcId_(pcId),
      studio_(std::move(studio)),
      startup_(std::move(startup)) {
    // The handlers and the timer thread capture this, so both must be stopped before the object
    // goes; the destructor does that through Dispose.
    node_->OnNetworkWarning([this](const std::string& text) { Warn(text); });
    node_->OnJobSavedReceived([this](const JobSavedAnnouncement& a) { OnAnnounce(a); });
    node_->OnRenumbered([this](const RenumberInfo& info) { OnRenumbered(info); });
    timer_ = std::thread([this] {
        // The status line follows computers that come and go.
        std::string line;
        std::unique_lock guard(timerLock_);
        // With a predicate, wait_for returns false on a timeout and true once stopping_ is set.
        // The first pass therefore comes one RetryEvery after construction, and Dispose ends the
        // wait early.
        while (!timerWake_.wait_for(guard, startup_.RetryEvery, [this] { return stopping_; })) {
            // Released during the work, so Dispose can set stopping_ meanwhile, even from a
            // Changed handler on this very thread, which would otherwise lock timerLock_ twice.
            guard.unlock();
            try {
                RetryPending();
                if (std::string now = Short(); now != line) {
                    line = std::move(now);
                    Changed.Raise();
                }
            } catch (const std::exception& e) {
                // An exception leaving a thread function would terminate the whole process; logged
                // here, it costs one pass and the next one runs as usual.
                Log::Write(std::string("iç ağ yeniden deneme hatası: ") + e.what());
            }
            guard.lock();
        }
    });
}

LanService::~LanService() { Dispose(); }

void LanService::Dispose() {
    {
        // Setting the flag under the lock keeps the timer from checking it, missing the
        // notification and then sleeping a full period.
        std::lock_guard guard(timerLock_);
        stopping_ = true;
    }
    timerWake_.notify_all();
    // On the timer thread itself the join is skipped, since a thread cannot wait for its own end.
    // The node is disposed after the join, so in the usual case no retry pass is still using it.
    if (timer_.joinable() && timer_.get_id() != std::this_thread::get_id()) timer_.join();
    node_->Dispose();
}

JobNumber LanService::Reserve(JobArchive& archive, std::optional<TimeStamp> at) {
    const std::string week = JobNumber::WeekOf(at ? *at : TimeStamp::Now());
    // One deadline for the whole loop: a number asked for again has only the time the earlier
    // rounds left over.
    const auto deadline = std::chrono::steady_clock::now() + startup_.ReserveLimit;
    AllocatedNumber number;
    for (;;) {
        std::stop_source cancel;
        std::future<AllocatedNumber> pending = node_->AllocateAsync(week, cancel.get_token());
        // A timeout only requests cancellation. get() still waits until the node answers, and
        // rethrows if the allocation failed.
        if (pending.wait_until(deadline) != std::future_status::ready) cancel.request_stop();
        number = pending.get();
        // A number whose folder exists here belongs to a job the table lost
        // (its index or table was deleted): keep it taken and ask again.
        if (!archive.NumberInUse(JobNumber{archive.Studio(), number.Week, number.Seq})) break;
        Log::Write("iş numarası klasörüyle kullanımda, yeniden soruluyor: " + number.Week + "-" +
                   std::to_string(number.Seq));
        node_->Commit(number.Week, number.Seq);
    }
    // Only the stored warning changes for a temporary number; Notice is not raised, and the
    // Changed below tells listeners to look again.
    if (number.Temporary) {
        std::lock_guard guard(lock_);
        lastWarning_ = "Ağ yok — diğer bilgisayarlar görünmüyor; iş no geçici, bağlantı dönünce gerekirse değişir.";
    }
    Changed.Raise();
    return archive.ReserveExact(number.Week, number.Seq);
}

void LanService::Committed(const std::string& jobNo, const std::string& relFolder,
                           const std::optional<std::string>& archiveId) {
    // Cuts the job number before its third hyphen, so "a-b-c-d" becomes "a-b-c" and a shorter text
    // stays whole. What is committed is thus the shared number, while the announcement carries the
    // full jobNo.
    std::string top = jobNo;
    if (const auto first = jobNo.find('-'); first != std::string::npos)
        if (const auto second = jobNo.find('-', first + 1); second != std::string::npos)
            if (const auto third = jobNo.find('-', second + 1); third != std::string::npos) top = jobNo.substr(0, third);
    JobNumber number;
    // A text that is no job number ends here: nothing is committed and nothing announced.
    if (!JobNumber::TryParse(top, number)) return;
    node_->Commit(number.Week, number.Seq);
    JobSavedAnnouncement a;
    a.JobNo = jobNo;
    a.RelativePath = relFolder;
    a.ArchiveId = archiveId.value_or("");
    a.UpdatedAt = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    node_->AnnounceJobSaved(a);
}

void LanService::Released(const std::string& jobNo) {
    JobNumber number;
    // Exactly two hyphens are required. A number with a further part, such as "a-b-c-d", shares
    // its first three parts with "a-b-c", and releasing it would free a number still held there.
    if (!JobNumber::TryParse(jobNo, number) || std::count(jobNo.begin(), jobNo.end(), '-') != 2) return;
    node_->Release(number.Week, number.Seq);
    Log::Write("iç ağ numarası bırakıldı: " + jobNo);
}

void LanService::Warn(const std::string& text) {
    {
        // The lock ends before the events, because a handler may call LastWarning or PendingCount,
        // which take the same non-recursive mutex.
        std::lock_guard guard(lock_);
        lastWarning_ = text;
    }
    Log::Write("iç ağ uyarısı: " + text);
    Notice.Raise(text);
    Changed.Raise();
}

std::optional<std::string> LanService::LastWarning() const {
    std::lock_guard guard(lock_);
    return lastWarning_;
}

std::size_t LanService::PendingCount() const {
    std::lock_guard guard(lock_);
    return pending_.size();
}

// Returns whether the count of bad signatures rose within the last 120 s, and warns only at the
// start of such a spell. Rises noticed at 0, 100 and 200 s warn once, as each gap is within the
// limit; the next at 330 s comes 130 s later and warns again.
bool LanService::CheckBadMac() {
    const std::int64_t badMac = node_->Stats().BadMac;
    const auto now = std::chrono::steady_clock::now();
    bool first = false, recent = false;
    {
        std::lock_guard guard(lock_);
        if (badMac > badMacSeen_) {
            first = !badMacAt_ || now - *badMacAt_ > 120s;
            // Updated before Warn runs, so a Changed handler that asks for the status line, and so
            // comes back here, does not see the same rise as new and warn again.
            badMacSeen_ = badMac;
            badMacAt_ = now;
        }
        recent = badMacAt_ && now - *badMacAt_ <= 120s;
    }
    if (first) Warn(KeyWarning);
    return recent;
}

void LanService::OnAnnounce(const JobSavedAnnouncement& announcement) {
    const std::shared_ptr<JobArchive> archive = startup_.Archive ? startup_.Archive() : nullptr;
    if (!archive) return;
    // Ids are compared only when both sides have one; an announcement without an id, or an archive
    // without an identity, passes on.
    if (const auto identity = archive->Identity();
        identity && !announcement.ArchiveId.empty() && announcement.ArchiveId != identity->Id)
        return;
    const std::string& rel = announcement.RelativePath;
    // Takes relative paths only. ".." is refused anywhere in the text, so a folder named "a..b" is
    // turned away as well.
    if (rel.empty() || rel.front() == '/' || rel.find("..") != std::string::npos) {
        Log::Write("iç ağ duyurusu reddedildi (yol): " + announcement.JobNo);
        return;
    }
    if (archive->TryIndexFolder(announcement.RelativePath)) {
        ++indexedFromLan_;
        Log::Write("iç ağ duyurusu dizine eklendi: " + announcement.JobNo);
        Changed.Raise();
        return;
    }
    std::lock_guard guard(lock_);
    // Keyed by job number: a newer announcement of the same job replaces the older one and starts
    // a fresh 30 minutes.
    pending_[announcement.JobNo] = {announcement, std::chrono::steady_clock::now() + 30min};
}

void LanService::RetryPending() {
    const std::shared_ptr<JobArchive> archive = startup_.Archive ? startup_.Archive() : nullptr;
    if (!archive) return;
    std::vector<std::pair<std::string, Pending>> entries;
    {
        std::lock_guard guard(lock_);
        // Works on a copy, so the archive calls below do not hold up announcements and status
        // queries that need lock_.
        entries.assign(pending_.begin(), pending_.end());
    }
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [jobNo, entry] : entries) {
        const bool indexed = archive->TryIndexFolder(entry.Announcement.RelativePath);
        // The attempt comes before the expiry check, so an expired entry still gets one last try
        // and is then dropped whatever the outcome.
        if (!indexed && entry.Expires > now) continue;
        {
            std::lock_guard guard(lock_);
            // A newer announcement of the same job replaced this one meanwhile.
            const auto it = pending_.find(jobNo);
            if (it != pending_.end() && it->second.Expires == entry.Expires) pending_.erase(it);
        }
        if (indexed) {
            ++indexedFromLan_;
            Changed.Raise();
        }
    }
}

void LanService::OnRenumbered(const RenumberInfo& info) {
    const std::shared_ptr<JobArchive> archive = startup_.Archive ? startup_.Archive() : nullptr;
    // Without an open archive the studio code from the start is used, so the user still learns
    // both numbers.
    const std::string studio = archive ? archive->Studio() : studio_;
    const std::string oldNo = JobNumber{studio, info.Week, info.OldSeq}.ToString();
    const std::string newNo = JobNumber{studio, info.Week, info.NewSeq}.ToString();
    std::string message = "İş numarası değişti: " + oldNo + " → " + newNo +
                          " (iç ağ bölünmesi; aynı numarayı başka bilgisayar önce kaydetti). Fişteki eski numara "
                          "aramada bulunur.";
    if (archive) {
        try {
            // The folder moves only if this archive holds the old number. The new number is
            // reserved first, so it is taken before Renumber uses it.
            if (archive->Get(oldNo)) {
                archive->ReserveExact(info.Week, info.NewSeq);
                archive->Renumber(oldNo, newNo, "iç ağ bölünmesi");
            }
        } catch (const IoError& e) {
            // A failed move is added to the message instead of thrown: the warning below must go
            // out either way, since the number has already changed on the network.
            message += std::string(" (arşivde taşınamadı: ") + e.what() + ")";
        } catch (const KeyNotFoundError& e) {
            message += std::string(" (arşivde taşınamadı: ") + e.what() + ")";
        } catch (const fs::filesystem_error& e) {
            message += std::string(" (arşivde taşınamadı: ") + e.what() + ")";
        }
    }
    Warn(message);
}

std::string LanService::Short() {
    const auto now = std::chrono::system_clock::now();
    int live = 0;
    for (const PeerInfo& peer : node_->Peers())
        if (now - peer.LastSeen < 120s) ++live;
    std::string text = live == 0 ? "İç ağ: tek bilgisayar" : "İç ağ: " + std::to_string(live) + " bilgisayar";
    // Asking for this line can itself raise Notice and Changed, as CheckBadMac may warn. The
    // timer's regular call is also what notices a key mismatch when nobody asks.
    if (CheckBadMac()) text += " · anahtar uyuşmuyor (Ayarlar)";
    return text;
}

std::string LanService::Describe() {
    const LanStats s = node_->Stats();
    std::string text = "Bu bilgisayar " + pcId_.ToString().substr(0, 8) + " · UDP " +
                       transport_->Options().MulticastGroup + ":" + std::to_string(transport_->Options().Port) +
                       " · arayüzler " + JoinedInterfaces(*transport_) + " · görülen " +
                       std::to_string(node_->Peers().size()) + " bilgisayar · duyurudan dizine eklenen " +
                       std::to_string(indexedFromLan_) + " iş · gönderilen " + std::to_string(s.Sent) + ", kabul " +
                       std::to_string(s.Accepted) + ", reddedilen (yabancı stüdyo " + std::to_string(s.ForeignStudio) +
                       ", imza " + std::to_string(s.BadMac) + ", tekrar " + std::to_string(s.Replayed) + ", eski " +
                       std::to_string(s.Stale) + ")";
    if (CheckBadMac()) text += " · " + std::string(KeyWarning);
    return text;
}

std::vector<std::string> LanService::PeerLines() const {
    std::vector<std::string> lines;
    for (const PeerInfo& peer : node_->Peers()) {
        std::string address = peer.Address;
        // Pads short addresses so that the times line up: one of 15 characters gets 7 spaces.
        // Longer ones are kept whole.
        if (address.size() < 22) address.resize(22, ' ');
        lines.push_back(peer.PcId.ToString().substr(0, 8) + "  " + address + " son görülme " + LocalClock(peer.LastSeen));
    }
    return lines;
}

}  // namespace selvano
