/*
 * Exercises how an archive root is marked with an identity, checked for use and found again on
 * another volume, together with the mount table those steps consult. FakeMounts writes a mountinfo
 * file and makes it the table's source, so lookups see chosen mount points and types while the
 * archive folders are real ones in a TempDir. The resolving tests create archives with Init and
 * then look them up by id on the listed volumes. Self-test cases mount a tmpfs of a set size and
 * are skipped where mounting fails. The table's source is shared by the whole process, so a test
 * that changes it must reset it before the next one runs.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "archive/archive_root.h"
#include "archive/mount_table.h"
#include "archive/storage_check.h"
#include "core/base/errors.h"
#include "tests/archive/temp_dir.h"
#include "tests/archive/tmpfs_mount.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::TmpfsMount;
using testing::PutFile;

// Points the mount table at a fabricated mountinfo for one test.
class FakeMounts {
public:
    // Each pair becomes one line, in the given order. A first pair of /mnt/nas and cifs gives "20
    // 1 0:20 / /mnt/nas rw,relatime shared:1 - cifs src20 rw". Points are written without
    // escaping, so they must hold no spaces.
    FakeMounts(std::initializer_list<std::pair<std::string, std::string>> mounts) {
        std::string text;
        int id = 20;
        for (const auto& [point, type] : mounts) {
            text += std::to_string(id) + " 1 0:" + std::to_string(id) + " / " + point +
                    " rw,relatime shared:1 - " + type + " src" + std::to_string(id) + " rw\n";
            ++id;
        }
        PutFile(file_ / "mountinfo", text);
        MountTable::SetSource(file_ / "mountinfo");
    }
    // The destructor body runs before file_ is destroyed, so the table stops naming the file while
    // it still exists.
    ~FakeMounts() { MountTable::SetSource(""); }

private:
    TempDir file_;
};

// --- mount table -----------------------------------------------------------------

TEST(MountTable, ParsesKernelLines) {
    // Six lines give four entries: the garbage line and the one with nothing after its dash are
    // dropped. The optional fields before the dash number one, two or none, so the type has to be
    // found from the dash and not by position. An octal escape takes exactly three digits: \0401
    // is a space followed by 1, and \134 is a backslash. The last line counts although no newline
    // ends it.
    const auto mounts = MountTable::Parse(
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
        "40 22 8:17 / /media/studio/DISK\\0401 rw,nosuid master:3 shared:9 - vfat /dev/sdb1 rw,uid=1000\n"
        "41 22 0:50 / /mnt/nas rw - cifs //nas/ar\\134siv rw,vers=3.0\n"
        "garbage line\n"
        "42 22 0:51 / /mnt/odd rw -\n"
        "43 22 0:52 / /home/u/uzak rw - fuse.sshfs u@host:/srv rw");
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[0], (MountEntry{"/", "ext4", "/dev/sda1"}));
    EXPECT_EQ(mounts[1], (MountEntry{"/media/studio/DISK 1", "vfat", "/dev/sdb1"}));
    EXPECT_EQ(mounts[2], (MountEntry{"/mnt/nas", "cifs", "//nas/ar\\siv"}));
    EXPECT_EQ(mounts[3], (MountEntry{"/home/u/uzak", "fuse.sshfs", "u@host:/srv"}));
}

TEST(MountTable, ReadsTheProcessTable) {
    // No fake table is in place here, so only the root mount is expected; the other entries depend
    // on the machine.
    const auto mounts = MountTable::Read();
    ASSERT_FALSE(mounts.empty());
    EXPECT_TRUE(std::any_of(mounts.begin(), mounts.end(), [](const MountEntry& m) { return m.MountPoint == "/"; }));
}

// --- network check ---------------------------------------------------------------

struct NetCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    const char* path;
    bool network;
    // The type as the table spells it, so CIFS stays in capitals; a path that starts with two
    // slashes or backslashes reports UNC instead.
    const char* type;
};

class IsNetworkPath : public ::testing::TestWithParam<NetCase> {};

TEST_P(IsNetworkPath, ByMountType) {
    // The nested and repeated points matter: yerel is a local disk inside a share, and /mnt/over
    // appears twice, where the later entry covers the earlier one.
    FakeMounts mounts({{"/", "ext4"},
                       {"/media/studio/DISK", "vfat"},
                       {"/mnt/nas", "cifs"},
                       {"/mnt/nas/yerel", "ext4"},
                       {"/mnt/nfs", "nfs4"},
                       {"/home/u/uzak", "fuse.sshfs"},
                       {"/mnt/ust", "CIFS"},
                       {"/mnt/over", "cifs"},
                       {"/mnt/over", "ext4"}});
    const auto& c = GetParam();
    // A leftover value shows that the call sets the type even when its answer is false.
    std::string type = "stale";
    EXPECT_EQ(StorageCheck::IsNetworkPath(c.path, type), c.network);
    EXPECT_EQ(type, c.type);
}

// The deepest mount point that matches whole folder names decides. /mnt/nas/yerel/x lies under /,
// /mnt/nas and /mnt/nas/yerel, so it takes the last one's ext4. /mnt/nasX/Selvano shares letters
// with /mnt/nas but not a complete folder name, so it falls back to /.
INSTANTIATE_TEST_SUITE_P(
    Paths, IsNetworkPath,
    ::testing::Values(NetCase{"Cifs", "/mnt/nas/Selvano", true, "cifs"},
                      NetCase{"CifsMountFolderItself", "/mnt/nas/", true, "cifs"},
                      NetCase{"LocalDiskInsideShare", "/mnt/nas/yerel/x", false, "ext4"},
                      NetCase{"SiblingNameIsNotInside", "/mnt/nasX/Selvano", false, "ext4"},
                      NetCase{"Nfs4", "/mnt/nfs/a/b", true, "nfs4"},
                      NetCase{"Sshfs", "/home/u/uzak/arsiv", true, "fuse.sshfs"},
                      NetCase{"TypeCaseIgnored", "/mnt/ust/a", true, "CIFS"},
                      NetCase{"UsbDisk", "/media/studio/DISK/Selvano", false, "vfat"},
                      NetCase{"Ext4", "/srv/arsiv", false, "ext4"},
                      NetCase{"MountedOverShowsTopmost", "/mnt/over/a", false, "ext4"},
                      NetCase{"UncSlashes", "//nas/arsiv", true, "UNC"},
                      NetCase{"UncBackslashes", "\\\\nas\\arsiv", true, "UNC"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IsNetworkPathFailures, NoMountOrNoTableGivesFalse) {
    {
        // Without an entry for / in the table, /srv/arsiv lies on no mount, and the stale type
        // must still be cleared.
        FakeMounts mounts({{"/mnt/nas", "cifs"}});
        std::string type = "stale";
        EXPECT_FALSE(StorageCheck::IsNetworkPath("/srv/arsiv", type));
        EXPECT_EQ(type, "");
    }
    // A table that cannot be opened also means "not network" and throws nothing. The fake's scope
    // has ended by now, so its destructor cannot overwrite this source.
    MountTable::SetSource("/nonexistent/mountinfo");
    std::string type;
    EXPECT_FALSE(StorageCheck::IsNetworkPath("/mnt/nas", type));
    EXPECT_EQ(type, "");
    MountTable::SetSource("");
}

// --- identity --------------------------------------------------------------------

const std::regex kId("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST(ArchiveIdentity, InitCreatesOnceAndKeepsTheFile) {
    TempDir root;
    const ArchiveIdentity made = ArchiveRoot::Init(root / "arsiv", "İstanbul Foto");
    EXPECT_TRUE(std::regex_match(made.Id, kId)) << made.Id;
    EXPECT_EQ(made.Studio, "İstanbul Foto");
    EXPECT_EQ(made.CreatedBy.find('.'), std::string::npos);

    const std::string file = root / "arsiv/Selvano/.selvano-arsiv";
    const std::string bytes = ReadFile(file);
    EXPECT_EQ(bytes, "{\n  \"schema\": \"selvano.arsiv\",\n  \"id\": \"" + made.Id +
                         "\",\n  \"studio\": \"\\u0130stanbul Foto\",\n  \"created\": \"" + made.Created.ToIso() +
                         "\",\n  \"created_by\": \"" + made.CreatedBy + "\"\n}");
    EXPECT_EQ(ArchiveRoot::ReadIdentity(root / "arsiv/Selvano"), made);

    // The second Init passes another studio name and must still return the stored identity. The
    // time is compared too, because a rewrite with identical bytes would otherwise go unnoticed.
    const auto stamp = fs::last_write_time(file);
    EXPECT_EQ(ArchiveRoot::Init(root / "arsiv", "Başka Stüdyo"), made);
    EXPECT_EQ(ReadFile(file), bytes);
    EXPECT_EQ(fs::last_write_time(file), stamp);
}

// Broken JSON counts as no identity, so Init writes a fresh one where it would have kept a
// readable one. Init takes the root, while ReadIdentity takes the Selvano folder below it.
TEST(ArchiveIdentity, UnreadableIdentityIsReplaced) {
    TempDir root;
    PutFile(root / "Selvano/.selvano-arsiv", "{bozuk");
    const ArchiveIdentity made = ArchiveRoot::Init(root.Path().string(), "");
    EXPECT_EQ(ArchiveRoot::ReadIdentity(root / "Selvano"), made);
}

TEST(ArchiveIdentity, ReadToleratesNullsAndRefusesWrongKinds) {
    const std::string good =
        R"({"schema":"selvano.arsiv","id":"abc","studio":"S","created":"2024-03-05T14:07:09.1234567+03:00","created_by":"pc1"})";
    // The first occurrence of from is replaced by to, and an empty from leaves the text as it is.
    // A from that does not occur in good makes replace throw out_of_range, so edit both together.
    struct Case {
        std::string from, to;
        bool valid;
    };
    // Null is accepted for id, studio and created_by, but a number is not accepted for id or
    // created_by. The schema's value may even be a number. created_by may be absent, studio may
    // not, and created must hold a time that parses. The last case cuts off the closing brace.
    const Case cases[] = {
        {"", "", true},
        {R"("studio":"S")", R"("studio":null)", true},
        {R"(,"created_by":"pc1")", "", true},
        {R"("created_by":"pc1")", R"("created_by":null)", true},
        {R"("id":"abc")", R"("id":null)", true},
        {R"("schema":"selvano.arsiv")", R"("schema":1)", true},
        {R"("id":"abc")", R"("id":5)", false},
        {R"("created":"2024-03-05T14:07:09.1234567+03:00")", R"("created":null)", false},
        {R"("created":"2024-03-05T14:07:09.1234567+03:00")", R"("created":"bugün")", false},
        {R"("studio":"S",)", "", false},
        {R"("created_by":"pc1")", R"("created_by":5)", false},
        {"}", "", false},
    };
    TempDir base;
    for (const Case& c : cases) {
        std::string text = good;
        if (!c.from.empty()) text.replace(text.find(c.from), c.from.size(), c.to);
        PutFile(base / ".selvano-arsiv", text);
        const auto id = ArchiveRoot::ReadIdentity(base.Path().string());
        ASSERT_EQ(id.has_value(), c.valid) << text;
        if (id) {
            // The time must come back with all seven fraction digits and its own +03:00 offset,
            // not converted to another zone.
            EXPECT_EQ(id->Created.ToIso(), "2024-03-05T14:07:09.1234567+03:00");
        }
    }
    EXPECT_FALSE(ArchiveRoot::ReadIdentity(base / "yok").has_value());
}

// --- resolving the archive base ---------------------------------------------------

class Resolve : public ::testing::Test {
protected:
    std::string Archive(const std::string& root) { return ArchiveRoot::Init(root, "").Id; }
    TempDir dir;
};

TEST_F(Resolve, RootWithoutIdentityAndNoIdGivesNone) {
    // The Selvano folder exists but holds no identity file, and the folder alone is not enough to
    // count as an archive.
    fs::create_directories(dir / "arsiv/Selvano");
    EXPECT_EQ(ArchiveRoot::Resolve(dir / "arsiv", std::nullopt), std::nullopt);
    EXPECT_EQ(ArchiveRoot::Resolve(dir / "arsiv", ""), std::nullopt);
    EXPECT_EQ(ArchiveRoot::Resolve(std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(Resolve, RootThatHoldsTheArchive) {
    const std::string id = Archive(dir / "arsiv");
    // Without an id, whichever archive the root holds is accepted; with one, the identity has to
    // match.
    EXPECT_EQ(ArchiveRoot::Resolve(dir / "arsiv", std::nullopt), dir / "arsiv/Selvano");
    EXPECT_EQ(ArchiveRoot::Resolve(dir / "arsiv", id), dir / "arsiv/Selvano");
}

TEST_F(Resolve, ArchiveMovedToAnotherMount) {
    const std::string other = Archive(dir / "arsiv");
    const std::string wanted = Archive(dir / "media/studio/DISK");
    // With equal ids the configured root would match at once and the disk would never be tried.
    ASSERT_NE(other, wanted);
    FakeMounts mounts({{"/", "ext4"}, {dir / "media/studio/DISK", "vfat"}});

    // The configured root holds a different archive: the disk's top wins.
    EXPECT_EQ(ArchiveRoot::Resolve(dir / "arsiv", wanted), dir / "media/studio/DISK/Selvano");
    // No root configured: only the volumes' own Selvano folders are tried.
    EXPECT_EQ(ArchiveRoot::Resolve(std::nullopt, wanted), dir / "media/studio/DISK/Selvano");
    EXPECT_EQ(ArchiveRoot::Resolve("", wanted), dir / "media/studio/DISK/Selvano");
    // An id found nowhere.
    EXPECT_EQ(ArchiveRoot::Resolve(dir / "arsiv", "00000000-0000-4000-8000-000000000000"), std::nullopt);
}

TEST_F(Resolve, RootsPlaceOnAnotherVolume) {
    // The root's path without its leading slash is tried on each volume: srv/studio/arsiv under
    // vol leads to the folder that holds the wanted id.
    const std::string vol = dir / "vol";
    const std::string id = Archive(vol + "/srv/studio/arsiv");
    Archive(vol);  // a different archive at the volume's top, tried second
    FakeMounts mounts({{"/", "ext4"}, {vol, "ext4"}});
    EXPECT_EQ(ArchiveRoot::Resolve("/srv/studio/arsiv", id), vol + "/srv/studio/arsiv/Selvano");
}

TEST(ArchiveRootPaths, RelativeToVolumeAndVolumes) {
    EXPECT_EQ(ArchiveRoot::RelativeToVolume("/srv/arsiv"), "srv/arsiv");
    EXPECT_EQ(ArchiveRoot::RelativeToVolume(""), "");
    EXPECT_EQ(ArchiveRoot::RelativeToVolume(std::nullopt), "");
    // A relative path is made absolute against the working folder before its leading slash is
    // dropped.
    EXPECT_EQ(ArchiveRoot::RelativeToVolume("rel"), (fs::current_path() / "rel").string().substr(1));

    TempDir dir;
    fs::create_directories(dir / "b");
    // Of these four entries the missing folder is skipped and the repeated one is listed once,
    // with the table's order kept.
    FakeMounts mounts({{"/", "ext4"}, {dir / "b", "vfat"}, {dir / "gone", "vfat"}, {dir / "b", "vfat"}});
    const auto volumes = ArchiveRoot::Volumes();
    ASSERT_GE(volumes.size(), 2u);
    EXPECT_EQ(volumes[0], "/");
    EXPECT_EQ(volumes[1], dir / "b");
    EXPECT_EQ(std::count(volumes.begin(), volumes.end(), dir / "b"), 1);
    EXPECT_EQ(std::count(volumes.begin(), volumes.end(), dir / "gone"), 0);
}

// --- free space and the self-test --------------------------------------------------

std::vector<std::string> Names(const std::vector<RootCheck>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.Name);
    return out;
}

// Looks at direct children only. With the error_code form a base that cannot be opened gives an
// empty range, so the answer is then false as well.
bool TestFolderLeft(const std::string& base) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(base, ec))
        if (e.path().filename().string().starts_with(".sv-test-")) return true;
    return false;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and inside a helper
// it would leave only the helper.
#define MOUNT_OR_SKIP(m) \
    if (!(m).Mounted()) GTEST_SKIP() << (m).Error()

TEST(RootSelfTest, HealthyLocalRootWithLittleSpace) {
    // The size of a tmpfs is a limit, not a reservation, so 15 GB costs no memory until files are
    // written.
    TmpfsMount disk("size=15000000000");
    MOUNT_OR_SKIP(disk);
    const auto free = ArchiveRoot::FreeBytes(disk.Path());
    // The size is rounded up to whole pages. With 4096-byte pages, 15,000,000,000 bytes become
    // 3,662,110 pages or 15,000,002,560 bytes, slightly more than asked for.
    EXPECT_GT(free, 14'900'000'000);
    EXPECT_LE(free, 15'000'004'096);  // whole pages

    const auto lines = ArchiveRoot::Test(disk.Path());
    ASSERT_EQ(Names(lines), (std::vector<std::string>{"Yazma izni", "Depolama türü", "Boş alan", "Gecikme",
                                                      "Atomik yeniden adlandırma", "Büyük/küçük harf"}));
    EXPECT_EQ(lines[0], (RootCheck{"Yazma izni", "ok", "klasör oluşturuldu"}));
    EXPECT_EQ(lines[1], (RootCheck{"Depolama türü", "info", "yerel disk (tmpfs)"}));
    // Gigabytes are counted as 10^9 bytes; in units of 2^30 the figure would be about 14. This
    // amount gives a warning, while 30 GB in the next test is ok, so the threshold lies between
    // them.
    EXPECT_EQ(lines[2], (RootCheck{"Boş alan", "warn", "15 GB (iş başı ≈ 40–70 MB; günde 50 iş ≈ 2–3 GB)"}));
    EXPECT_TRUE(std::regex_match(lines[3].Detail, std::regex("1 MB yaz\\+doğrula [0-9]+ ms, küçük dosya [0-9]+ ms")))
        << lines[3].Detail;
    EXPECT_EQ(lines[4], (RootCheck{"Atomik yeniden adlandırma", "ok", "var olan dosyanın üstüne yazma atomik"}));
    EXPECT_EQ(lines[5],
              (RootCheck{"Büyük/küçük harf", "info", "duyarlı (Linux/NFS) — iş klasörleri büyük harf, sorun değil"}));

    // The self-test creates the Selvano folder on the empty disk and leaves it there; only its
    // trial folder is removed.
    EXPECT_TRUE(fs::is_directory(disk.Path() + "/Selvano"));
    EXPECT_FALSE(TestFolderLeft(disk.Path() + "/Selvano"));
}

TEST(RootSelfTest, EnoughSpaceOnAShare) {
    TmpfsMount disk("size=30000000000");
    MOUNT_OR_SKIP(disk);
    // The table calls this memory disk cifs, so the type line reports a share while the free space
    // is still that of the real file system.
    FakeMounts mounts({{"/", "ext4"}, {disk.Path(), "cifs"}});
    const auto lines = ArchiveRoot::Test(disk.Path());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1].Detail, "ağ paylaşımı (cifs) — SMB3 önerilir; dizin (SQLite) bu bilgisayarda kalır");
    EXPECT_EQ(lines[2], (RootCheck{"Boş alan", "ok", "30 GB (iş başı ≈ 40–70 MB; günde 50 iş ≈ 2–3 GB)"}));
}

TEST(RootSelfTest, ReadOnlyRootGivesOneFailLine) {
    TmpfsMount disk("size=1m", MS_RDONLY);
    MOUNT_OR_SKIP(disk);
    // The arsiv folder does not exist and cannot be created, so the first check fails and the
    // later ones are not run. Init reports the same condition by throwing.
    const auto lines = ArchiveRoot::Test(disk.Path() + "/arsiv");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Name, "Yazma izni");
    EXPECT_EQ(lines[0].Level, "fail");
    EXPECT_NE(lines[0].Detail.find("Read-only"), std::string::npos) << lines[0].Detail;
    EXPECT_THROW(ArchiveRoot::Init(disk.Path(), ""), IoError);
}

TEST(RootSelfTest, FullDiskEndsWithAFailedTrialWrite) {
    // The disk has room for a folder but not for the 1 MB trial file. The run gets past the first
    // three checks, and a failed write takes the place of the remaining lines.
    TmpfsMount disk("size=256k");
    MOUNT_OR_SKIP(disk);
    const auto lines = ArchiveRoot::Test(disk.Path());
    ASSERT_EQ(Names(lines),
              (std::vector<std::string>{"Yazma izni", "Depolama türü", "Boş alan", "Deneme yazımı"}));
    // 256 KiB is about 0.0003 GB and shows as 0. The space after GB is part of the comparison, so
    // a figure with decimals would not match.
    EXPECT_EQ(lines[2].Detail.substr(0, 5), "0 GB ");
    EXPECT_EQ(lines[3].Level, "fail");
    EXPECT_FALSE(lines[3].Detail.empty());
    EXPECT_FALSE(TestFolderLeft(disk.Path() + "/Selvano"));
}

TEST(FreeBytes, NoMountHoldsThePath) {
    // With no entry for / the first path has no mount at all. The result -1 keeps "unknown" apart
    // from 0, a full disk.
    FakeMounts mounts({{"/mnt/nas", "cifs"}});
    EXPECT_EQ(ArchiveRoot::FreeBytes("/srv/arsiv"), -1);
    // A longer folder name beside the mount is not on it.
    EXPECT_EQ(ArchiveRoot::FreeBytes("/mnt/nasX/arsiv"), -1);
}

}  // namespace
}  // namespace selvano
