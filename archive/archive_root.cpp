/*
 * Finds, creates and tests an archive below a root folder. A base folder counts as an archive only
 * when its identity file parses, so Init and Resolve both go through ReadIdentity and
 * ArchiveIdentity::Parse. Resolve tries the given root first and then walks the list from Volumes,
 * which finds a disk mounted elsewhere by its id. Test writes real files through AtomicFile in a
 * throwaway folder and turns the outcome into lines. No state is kept between calls; disk and
 * mount table are read afresh.
 */
#include "archive/archive_root.h"

#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "archive/atomic_file.h"
#include "archive/mount_table.h"
#include "core/json/json_writer.h"
#include "archive/storage_check.h"
#include "core/base/errors.h"
#include "core/base/regular_file.h"

namespace selvano {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop advances
// by what came and repeats on EINTR. With n of 0 it returns at once.
void RandomBytes(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        const ssize_t got = getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw IoError(std::string("getrandom: ") + std::strerror(errno));
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
}

// Two digits for each byte, high half first: 0x4F gives "4f", so the text has 2n characters.
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
    return out;
}

// A random (version 4) identifier, 8-4-4-4-12 lower-case hex.
std::string NewId() {
    std::uint8_t b[16];
    RandomBytes(b, sizeof b);
    // The high half of byte 6 carries the version: 0xB7 is masked to 0x07 and becomes 0x47.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 carry the variant, binary 10, so the fourth group starts with 8,
    // 9, a or b: 0xF3 is masked to 0x33 and becomes 0xB3.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    const std::string h = Hex(b, sizeof b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20);
}

std::string ShortHostName() {
    char name[256] = {};
    // gethostname need not terminate a name it cuts; the zeroed array and the length one short of
    // it keep a final null.
    if (gethostname(name, sizeof name - 1) != 0) return "";
    std::string host(name);
    // Without a dot find gives npos and the whole name stays; "atlas.local" gives "atlas".
    return host.substr(0, host.find('.'));
}


std::string Join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

// A read without a value and one that throws IoError both give false and leave out as it was.
bool ReadWholeFile(const std::string& path, std::string& out) {
    try {
        auto bytes = RegularFile::Read(path);
        if (!bytes) return false;
        out = std::move(*bytes);
        return true;
    } catch (const IoError&) {
        return false;
    }
}

// Subfolders of a folder, sorted; a failure while listing ends the list there.
std::vector<std::string> SubFolders(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error_code the iteration does not throw; a folder that cannot be opened gives an
    // empty list.
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) out.push_back(it->path().string());
    }
    // Directory order is unspecified. Sorting makes the order of Volumes repeatable, and with it
    // Resolve's choice when several places match.
    std::sort(out.begin(), out.end());
    return out;
}

// The message of an I/O or access failure; other exceptions pass.
template <typename Body>
bool CatchIo(Body body, std::string& message) {
    // What body did before it threw stays done, so Test keeps the lines gathered up to the
    // failure.
    try {
        body();
        return true;
    } catch (const IoError& e) {
        message = e.what();
    } catch (const fs::filesystem_error& e) {
        message = e.code().message() + ": " + e.path1().string();
    }
    return false;
}

long long RoundAway(double v) { return std::llround(v); }

}  // namespace

// Parse looks the keys up by name and does not read "schema", so neither their order nor that
// value decides whether a file is accepted.
std::string ArchiveIdentity::ToJson() const {
    JsonWriter w(JsonWriter::Archive(true, JsonWriter::Letters::AsciiEscaped));
    w.BeginObject();
    w.Key("schema").String("selvano.arsiv");
    w.Key("id").String(Id);
    w.Key("studio").String(Studio);
    w.Key("created").String(Created.ToIso());
    w.Key("created_by").String(CreatedBy);
    w.EndObject();
    return w.Text();
}

std::optional<ArchiveIdentity> ArchiveRoot::ReadIdentity(const std::string& baseFolder) {
    std::string bytes;
    if (!ReadWholeFile(Join(baseFolder, IdentityFileName), bytes)) return std::nullopt;
    return ArchiveIdentity::Parse(bytes);
}

std::optional<ArchiveIdentity> ArchiveIdentity::Parse(std::string_view json) {
    try {
        // The last argument turns a syntax error into a discarded value instead of an exception.
        const Json doc = Json::parse(json.begin(), json.end(), nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
        const auto id = doc.find("id");
        const auto studio = doc.find("studio");
        const auto created = doc.find("created");
        const auto createdBy = doc.find("created_by");
        // Only created_by may be absent; CreatedBy is then empty.
        if (id == doc.end() || studio == doc.end() || created == doc.end()) return std::nullopt;

        ArchiveIdentity identity;
        // A null id or studio reads as empty; any other kind spoils the file.
        for (auto [it, target] : {std::pair{id, &identity.Id}, std::pair{studio, &identity.Studio}}) {
            if (it->is_string())
                *target = it->template get<std::string>();
            else if (!it->is_null())
                return std::nullopt;
        }
        // Unlike id and studio, a null created spoils the file, as does a text that ParseIso
        // rejects.
        if (!created->is_string()) return std::nullopt;
        const auto when = TimeStamp::ParseIso(created->get<std::string>());
        if (!when) return std::nullopt;
        identity.Created = *when;
        if (createdBy != doc.end()) {
            if (createdBy->is_string())
                identity.CreatedBy = createdBy->get<std::string>();
            else if (!createdBy->is_null())
                return std::nullopt;
        }
        return identity;
    } catch (...) {
        // Whatever is still thrown, such as a failed allocation, also reads as no identity.
        return std::nullopt;
    }
}

ArchiveIdentity ArchiveRoot::Init(const std::string& root, const std::string& studio) {
    const std::string base = Join(root, BaseName);
    AtomicFile::CreateFolders(base);
    // An archive already here keeps its id and studio, and the studio argument is ignored; a
    // second Init returns the first one's identity.
    if (auto existing = ReadIdentity(base)) return *existing;
    ArchiveIdentity identity;
    identity.Id = NewId();
    identity.Studio = studio;
    identity.Created = TimeStamp::Now();
    identity.CreatedBy = ShortHostName();
    // The new identity is returned only after its bytes were read back and matched.
    AtomicFile::WriteVerified(Join(base, IdentityFileName), std::string_view(identity.ToJson()));
    return identity;
}

bool ArchiveRoot::SafeExists(const std::string& folder) {
    std::error_code ec;
    // is_directory follows symbolic links, so a link to a folder counts; a regular file does not.
    return fs::is_directory(folder, ec);
}

// The leading slashes must go because joining an absolute path to a volume would discard the
// volume. "/data/arsiv" gives "data/arsiv" and "/" gives "".
std::string ArchiveRoot::RelativeToVolume(const std::optional<std::string>& root) {
    if (!root || root->empty()) return "";
    std::string full = fs::absolute(*root).string();
    while (!full.empty() && full.front() == '/') full.erase(full.begin());
    return full;
}

std::optional<std::string> ArchiveRoot::Resolve(const std::optional<std::string>& root,
                                                const std::optional<std::string>& archiveId) {
    const bool hasId = archiveId && !archiveId->empty();
    // Without an id, any identity that parses will do. With one the ids must be equal, so another
    // archive at the same place is passed over.
    auto holds = [&](const std::string& base) {
        if (!SafeExists(base)) return false;
        const auto identity = ReadIdentity(base);
        return identity && (!hasId || identity->Id == *archiveId);
    };
    if (root && !root->empty()) {
        const std::string base = Join(*root, BaseName);
        if (holds(base)) return base;
    }
    // Without an id nothing could tell one archive from another on the volumes, so only the root
    // itself is tried.
    if (!hasId) return std::nullopt;
    const std::string relative = RelativeToVolume(root);
    // Each volume is tried in two places before the next one. For root "/arsiv" and volume
    // "/mnt/disk" these are "/mnt/disk/arsiv/Selvano" and then "/mnt/disk/Selvano".
    for (const auto& volume : Volumes()) {
        if (!relative.empty()) {
            const std::string moved = Join(Join(volume, relative), BaseName);
            if (holds(moved)) return moved;
        }
        const std::string top = Join(volume, BaseName);
        if (holds(top)) return top;
    }
    return std::nullopt;
}

std::vector<std::string> ArchiveRoot::Volumes() {
    std::vector<std::string> out;
    auto add = [&](const std::string& folder) {
        // The first occurrence keeps its place, so mount table entries stay ahead of the same
        // folders found below.
        if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
    };
    // An unreadable mount table is no failure here; the fixed folders below still give candidates.
    try {
        for (const auto& m : MountTable::Read())
            if (SafeExists(m.MountPoint)) add(m.MountPoint);
    } catch (const IoError&) {
    }
    // Any subfolder counts here, whether or not something is mounted on it.
    for (const char* folder : {"/Volumes", "/mnt"})
        if (SafeExists(folder))
            for (const auto& sub : SubFolders(folder)) add(sub);
    // Disks lie one level deeper here, below a folder for each user.
    for (const char* folder : {"/media", "/run/media"})
        if (SafeExists(folder))
            for (const auto& user : SubFolders(folder))
                for (const auto& disk : SubFolders(user)) add(disk);
    return out;
}

std::int64_t ArchiveRoot::FreeBytes(const std::string& path) {
    const std::string full = fs::absolute(path).string();
    const auto mounts = MountTable::Read();
    const MountEntry* best = nullptr;
    // The longest mount point is the innermost: for "/mnt/disk/x", "/mnt/disk" beats "/mnt" and
    // "/". At equal length the later entry wins.
    for (const auto& m : mounts)
        if (MountHolds(m.MountPoint, full) && (best == nullptr || m.MountPoint.size() >= best->MountPoint.size()))
            best = &m;
    if (best == nullptr) return -1;
    struct statvfs st {};
    if (statvfs(best->MountPoint.c_str(), &st) != 0)
        throw IoError(best->MountPoint + ": " + std::strerror(errno));
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 2000000 blocks of
    // 4096 bytes give 8192000000. Casting before multiplying keeps the product in 64 bits.
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

std::vector<RootCheck> ArchiveRoot::Test(const std::string& root) {
    std::vector<RootCheck> lines;
    // Four random bytes give eight hex digits, which keep tests running at the same time in
    // separate folders.
    std::uint8_t tag[4];
    RandomBytes(tag, sizeof tag);
    const std::string base = Join(root, BaseName);
    const std::string folder = Join(base, ".sv-test-" + Hex(tag, sizeof tag));

    std::string message;
    // Without a folder to write in, none of the later trials could run, so this line is the only
    // one.
    if (!CatchIo([&] { AtomicFile::CreateFolders(folder); }, message)) {
        lines.push_back({"Yazma izni", "fail", message});
        return lines;
    }
    lines.push_back({"Yazma izni", "ok", "klasör oluşturuldu"});

    const bool finished = CatchIo(
        [&] {
            std::string type;
            if (StorageCheck::IsNetworkPath(root, type))
                lines.push_back({"Depolama türü", "info",
                                 "ağ paylaşımı (" + type + ") — SMB3 önerilir; dizin (SQLite) bu bilgisayarda kalır"});
            else
                lines.push_back({"Depolama türü", "info", type.empty() ? "yerel disk" : "yerel disk (" + type + ")"});

            // A failed query and an unknown mount both leave a negative value, which drops the
            // line without ending the test.
            std::int64_t free = -1;
            try {
                free = FreeBytes(base);
            } catch (const IoError&) {
            }
            if (free >= 0) {
                // Decimal gigabytes, compared before rounding: 19.6 is shown as 20 GB and still
                // gives "warn".
                const double gb = static_cast<double>(free) / 1e9;
                lines.push_back({"Boş alan", gb < 20 ? "warn" : "ok",
                                 std::to_string(RoundAway(gb)) + " GB (iş başı ≈ 40–70 MB; günde 50 iş ≈ 2–3 GB)"});
            }

            using Clock = std::chrono::steady_clock;
            auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
            // 1 << 20 is 1048576 bytes. Random content keeps compressing storage from shortening
            // the measured time.
            std::string payload(1 << 20, '\0');
            std::mt19937_64 random(std::random_device{}());
            for (auto& c : payload) c = static_cast<char>(random());
            const std::string big = Join(folder, "a.bin");
            auto start = Clock::now();
            // The time covers the write, the flush to disk, the rename and the hashing read back.
            AtomicFile::WriteVerified(big, std::string_view(payload));
            const double t1 = ms(Clock::now() - start);
            start = Clock::now();
            for (int i = 0; i < 5; ++i)
                AtomicFile::WriteVerified(Join(folder, "k" + std::to_string(i) + ".txt"),
                                          "selvano " + std::to_string(i));
            // The mean of five small files. Both limits are exclusive: a mean of exactly 300 ms is
            // still "ok".
            const double avg = ms(Clock::now() - start) / 5;
            lines.push_back({"Gecikme", t1 > 1500 || avg > 300 ? "warn" : "ok",
                             "1 MB yaz+doğrula " + std::to_string(RoundAway(t1)) + " ms, küçük dosya " +
                                 std::to_string(RoundAway(avg)) + " ms"});

            // Replaces the 1 MiB file with four bytes. Reading back exactly "yeni" shows that
            // nothing of the old content remained.
            AtomicFile::WriteVerified(big, std::string_view("yeni"));
            std::string back;
            if (!ReadWholeFile(big, back)) throw IoError(big + ": " + std::strerror(errno));
            bool leftover = false;
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().ends_with(AtomicFile::TempSuffix)) leftover = true;
            if (back == "yeni" && !leftover)
                lines.push_back({"Atomik yeniden adlandırma", "ok", "var olan dosyanın üstüne yazma atomik"});
            else
                lines.push_back({"Atomik yeniden adlandırma", "fail", "geçici dosya kaldı ya da içerik yanlış"});

            // Creates "Aa.txt" and then asks for "aA.txt", which exists only where the file system
            // ignores case.
            const std::string probe = Join(folder, "Aa.txt");
            {
                std::ofstream out(probe, std::ios::binary | std::ios::trunc);
                out << "x";
                // Closing flushes the stream first, so the check after it also sees a write that
                // failed late.
                out.close();
                if (!out) throw IoError(probe + ": " + std::strerror(errno));
            }
            if (fs::exists(Join(folder, "aA.txt")))
                lines.push_back({"Büyük/küçük harf", "info", "duyarsız (Windows/macOS gibi)"});
            else
                lines.push_back(
                    {"Büyük/küçük harf", "info", "duyarlı (Linux/NFS) — iş klasörleri büyük harf, sorun değil"});
        },
        message);
    if (!finished) lines.push_back({"Deneme yazımı", "fail", message});

    // This also runs after a failed trial. Its own errors are ignored so that the lines still
    // reach the caller.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return lines;
}

}  // namespace selvano
