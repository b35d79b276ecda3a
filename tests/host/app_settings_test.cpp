/*
 * Checks how the settings are read from a JSON file, rescued from a damaged one and written back,
 * down to exact bytes, log text and file modes. A typical test makes a SettingsEnv, puts a file in
 * its settings folder, calls Load, and compares the fields, the problem text and what then lies in
 * the folder. Damage should cost as little as possible: members that still read are kept, the
 * others go back to their start values, and the original bytes stay beside the new file. The
 * SettingsEnv has to come before Load and Save, which take no path here.
 */
#include "app/host/app_settings.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <sstream>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/services/log.h"
#include "carrier/carrier_program.h"
#include "tests/host/settings_env.h"

namespace selvano {
namespace {

using selvano::testing::PutFile;
using selvano::testing::ReadFile;
using selvano::testing::SettingsEnv;

// Drops the file type bits, so a regular file of mode 0100600 gives 0600. If stat fails, the test
// is marked failed and the zeroed struct yields 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The start values with the folder defaults of env.
AppSettings Defaults(const SettingsEnv& env) {
    AppSettings s;
    s.ArchiveRoot = env.Home() + "/Documents";
    s.BufferDir = env.Settings() + "/tampon";
    s.OutputDir = env.Home() + "/Documents/Selvano/Cikti";
    return s;
}

struct LoadCase {
    // Becomes the suffix of the test name through the lambda at the end of the instantiation, so
    // it has to be unique and hold only letters, digits or underscores.
    const char* Name;
    std::optional<std::string> File;  // none: no file
    bool Logged;                      // "ayarlar okunamadı: " expected
    // Runs before Load, so it may also prepare files that Load will read, as DocumentsFromUserDirs
    // does. Empty when the defaults are expected as they are.
    std::function<void(AppSettings&, const SettingsEnv&)> Expect;  // changes to the defaults
};

class AppSettingsLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(AppSettingsLoadTest, Loads) {
    SettingsEnv env;
    const LoadCase& c = GetParam();
    if (c.File) PutFile(env.File(), *c.File);
    const std::string log = (env.Root() / "log.txt").string();
    Log::Open(log);

    AppSettings want = Defaults(env);
    if (c.Expect) c.Expect(want, env);
    EXPECT_EQ(AppSettings::Load(), want);

    const bool logged = ReadFile(log).find("ayarlar okunamadı: ") != std::string::npos;
    EXPECT_EQ(logged, c.Logged) << ReadFile(log);
}

// Holds a value for every field that FullValues sets, with an escaped quote in lan_key and letters
// outside ASCII. The cut cases depend on its byte layout: substr(0, 60) ends just after the colon
// of buffer_dir.
const std::string kFull =
    R"({"archive_root": "/arsiv", "archive_id": "a1", "buffer_dir": "/tampon", "buffer_policy": "fifo",)"
    R"( "fifo_quota_gb": 12.5, "studio_code": "İST", "hot_folder": "/sıcak", "theme": "dark", "printer": "P",)"
    R"( "output_dir": "/çıktı", "lan_job_numbers": false, "lan_key": "k\"ey", "auto_download_updates": false})";

void FullValues(AppSettings& s, const SettingsEnv&) {
    s.ArchiveRoot = "/arsiv";
    s.ArchiveId = "a1";
    s.BufferDir = "/tampon";
    s.BufferPolicy = BufferPolicy::Fifo;
    s.FifoQuotaGb = 12.5;
    s.StudioCode = "İST";
    s.HotFolder = "/sıcak";
    s.Theme = "dark";
    s.Printer = "P";
    s.OutputDir = "/çıktı";
    s.LanJobNumbers = false;
    s.LanKey = "k\"ey";
    s.AutoDownloadUpdates = false;
}

// What gets logged is text that fails as JSON or whose top level is not an object, such as [1, 2]
// or 42, even when values were rescued from it. A sound object with values of the wrong kind, an
// unknown policy word or a key in other letter case loads in silence, and those fields keep their
// defaults.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppSettingsLoadTest,
    ::testing::Values(
        LoadCase{"Missing", std::nullopt, false, {}},
        LoadCase{"EmptyObject", "{}", false, {}},
        LoadCase{"EmptyFile", "", true, {}},
        // A file that does not read whole keeps every value that reads alone.
        LoadCase{"Truncated", kFull.substr(0, 60), true,
                 [](AppSettings& s, const SettingsEnv&) {
                     // The 60 bytes end in "buffer_dir": with no value after it, so archive_root
                     // and archive_id are whole and the buffer folder keeps its default.
                     s.ArchiveRoot = "/arsiv";
                     s.ArchiveId = "a1";
                 }},
        LoadCase{"NumberOutOfRange", R"({"archive_root": "/arsiv", "fifo_quota_gb": 1e400, "studio_code": "İST"})",
                 true,
                 [](AppSettings& s, const SettingsEnv&) {
                     s.ArchiveRoot = "/arsiv";
                     s.StudioCode = "İST";
                 }},
        LoadCase{"BadUtf8", "{\"archive_root\": \"/arsiv\", \"printer\": \"P\xC3\x28\", \"studio_code\": \"İST\"}", true,
                 [](AppSettings& s, const SettingsEnv&) {
                     // C3 opens a two-byte UTF-8 sequence and 28 cannot continue it, so only the
                     // printer value is lost.
                     s.ArchiveRoot = "/arsiv";
                     s.StudioCode = "İST";
                 }},
        LoadCase{"NulByte", std::string("{\"archive_root\": \"/arsiv\", \"printer\": \"P") + '\0' + "\", \"studio_code\": \"İST\"}", true,
                 [](AppSettings& s, const SettingsEnv&) {
                     // The NUL is added to a std::string as a char; inside a plain literal it
                     // would end the conversion to std::string there and cut off the rest of the
                     // file.
                     s.ArchiveRoot = "/arsiv";
                     s.StudioCode = "İST";
                 }},
        LoadCase{"DeepNesting",
                 "{\"archive_root\": \"/arsiv\", \"theme\": " + std::string(100000, '[') + "}", true,
                 [](AppSettings& s, const SettingsEnv&) { s.ArchiveRoot = "/arsiv"; }},
        LoadCase{"Array", "[1, 2]", true, {}},
        LoadCase{"Number", "42", true, {}},
        LoadCase{"AllKeys", kFull, false, FullValues},
        LoadCase{"ByteOrderMark", "\xEF\xBB\xBF" + kFull, false, FullValues},
        LoadCase{"WrongKinds",
                 R"({"archive_root": 5, "studio_code": null, "lan_job_numbers": "false", "fifo_quota_gb": "12",)"
                 R"( "theme": true, "buffer_policy": 1, "auto_download_updates": 0, "Theme": "dark"})",
                 false,
                 {}},
        LoadCase{"UnknownPolicyWord", R"({"buffer_policy": "FIFO"})", false, {}},
        LoadCase{"RelativeOutputFolder", R"({"output_dir": "cikti", "buffer_dir": "", "archive_root": " "})", false,
                 [](AppSettings& s, const SettingsEnv& env) {
                     // The folder expected is Cikti with a capital C, not the cikti of the file,
                     // which shows a fixed fallback name and not a join with the relative value.
                     // The blank archive_root is kept as it stands.
                     s.OutputDir = env.Settings() + "/Cikti";
                     s.ArchiveRoot = " ";
                 }},
        LoadCase{"DocumentsFromUserDirs", std::nullopt, false,
                 [](AppSettings& s, const SettingsEnv& env) {
                     // Written while the expectation is built, which works because the test body
                     // calls Expect before Load. The $HOME in the value has to be expanded, and
                     // the desktop line passed over.
                     PutFile(env.Home() + "/.config/user-dirs.dirs",
                             "# user dirs\nXDG_DESKTOP_DIR=\"$HOME/Masaüstü\"\nXDG_DOCUMENTS_DIR=\"$HOME/Belgeler\"\n");
                     s.ArchiveRoot = env.Home() + "/Belgeler";
                     s.OutputDir = env.Home() + "/Belgeler/Selvano/Cikti";
                 }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(AppSettingsTest, AnUnreadableFileIsKeptAsideAndReported) {
    SettingsEnv env;
    const std::string broken = kFull.substr(0, 60);
    PutFile(env.File(), broken);
    std::string problem;
    AppSettings s = AppSettings::Load(&problem);
    EXPECT_NE(problem.find("Ayarlar dosyası okunamadı"), std::string::npos) << problem;
    s.Save();
    // The original bytes are still in the settings folder, beside the new file.
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(env.Settings()))
        if (entry.path().filename().string().starts_with("ayarlar-okunamadi-")) {
            EXPECT_EQ(ReadFile(entry.path().string()), broken);
            EXPECT_NE(problem.find(entry.path().string()), std::string::npos) << problem;
            ++kept;
        }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(AppSettings::Load().ArchiveRoot, "/arsiv");

    // A sound file reports nothing and stays where it is.
    problem.clear();
    AppSettings::Load(&problem);
    EXPECT_EQ(problem, "");
}

// A file as Save writes it with one fault put in by hand: every member
// still reads, and the operator is told in Turkish which keys did not.
TEST(AppSettingsTest, AFaultyFileKeepsEveryMemberThatReads) {
    const std::string whole =
        "{\n  \"archive_root\": \"/arsiv\",\n  \"studio_code\": \"IST\",\n  \"output_dir\": \"/cikti\",\n"
        "  \"buffer_dir\": \"/tampon\",\n  \"buffer_policy\": \"kopyalaninca-sil\",\n  \"fifo_quota_gb\": 12.5,\n"
        "  \"theme\": \"dark\",\n  \"lan_job_numbers\": false,\n  \"auto_download_updates\": false,\n"
        "  \"lan_key\": \"gizli\"\n}";
    // Replaces the first match only. If `from` does not occur, the check names it and replace then
    // throws std::out_of_range, so a mistyped case cannot run on an undamaged file.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string text = whole;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const char* Name;
        std::string File;
    };
    // The block comment carries a quoted "x": 1, which must not be taken for a member. Cutting two
    // bytes removes the brace and the line end before it, so the file then stops right after the
    // lan_key value.
    const Case cases[] = {
        {"missing final brace", whole.substr(0, whole.size() - 1)},
        {"missing final brace and line end", whole.substr(0, whole.size() - 2)},
        {"line comment", with("\"studio_code\"", "// kod\n  \"studio_code\"")},
        {"block comment", with("\"output_dir\"", "/* çıktı, \"x\": 1 */ \"output_dir\"")},
        {"double comma", with("\"IST\",", "\"IST\",,")},
        {"missing comma", with("\"IST\",", "\"IST\"")},
        {"missing comma after a number", with("12.5,", "12.5")},
        {"stray bracket", with("\"IST\",", "\"IST\"],")},
        {"trailing comma", with("\"gizli\"\n}", "\"gizli\",\n}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SettingsEnv env;
        PutFile(env.File(), c.File);
        std::string problem;
        const AppSettings s = AppSettings::Load(&problem);
        EXPECT_EQ(s.ArchiveRoot, "/arsiv");
        EXPECT_EQ(s.StudioCode, "IST");
        EXPECT_EQ(s.OutputDir, "/cikti");
        EXPECT_EQ(s.BufferDir, "/tampon");
        EXPECT_EQ(s.BufferPolicy, BufferPolicy::DeleteAfterVerify);
        EXPECT_EQ(s.FifoQuotaGb, 12.5);
        EXPECT_EQ(s.Theme, "dark");
        EXPECT_FALSE(s.LanJobNumbers);
        EXPECT_FALSE(s.AutoDownloadUpdates);
        EXPECT_EQ(s.LanKey, "gizli");
        EXPECT_NE(problem.find("Ayarlar dosyası okunamadı (JSON yazımı bozuk, satır "), std::string::npos) << problem;
        // Not the JSON library's own English text.
        EXPECT_EQ(problem.find("[json."), std::string::npos) << problem;
        EXPECT_EQ(problem.find("parse error"), std::string::npos) << problem;
        EXPECT_EQ(problem.find("Başlangıç değerine dönen"), std::string::npos) << problem;
    }
}

// Every one-byte slip in a file as Save writes it (one member a line): a
// byte lost, or a quotation mark, comma, colon, bracket or brace put in
// anywhere, costs at most the members of the lines it touches.
TEST(AppSettingsTest, AOneByteSlipCostsOnlyTheLinesItTouches) {
    SettingsEnv env;
    PutFile(env.File(), kFull);
    // Loading kFull first gives an object with all members set, so that ToJson also writes a line
    // for keys it leaves out when they are unset, such as archive_id and lan_key.
    const AppSettings full = AppSettings::Load();
    const std::string text = full.ToJson();
    // The member of each line of the file, by its key.
    std::vector<std::string> lineKeys;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        const std::size_t q = line.find('"');
        // For the archive_id line, which starts with two spaces, q is 2 and the closing quote is
        // at 13, so substr(3, 10) gives archive_id. The lines with a lone brace get an empty key.
        lineKeys.push_back(q == std::string::npos ? "" : line.substr(q + 1, line.find('"', q + 1) - q - 1));
        start = end + 1;
    }
    // A member is the same when it is written the same.
    const nlohmann::json want = nlohmann::json::parse(text);
    // Compares written forms, so a field that went back to unset counts as lost because its key is
    // then absent from the output. Brace lines have no member and always pass.
    const auto same = [&](const AppSettings& s, const std::string& key) {
        const nlohmann::json got = nlohmann::json::parse(s.ToJson());
        return key.empty() || (got.contains(key) && got[key] == want[key]);
    };
    const auto lineOf = [&](std::size_t at) {
        return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    };
    int slips = 0;
    const auto check = [&](const std::string& slipped, std::size_t first, std::size_t last, const std::string& what) {
        PutFile(env.File(), slipped);
        const AppSettings s = AppSettings::Load();
        ++slips;
        for (std::size_t l = 0; l < lineKeys.size(); ++l)
            if ((l < first || l > last) && !same(s, lineKeys[l]))
                ADD_FAILURE() << what << " lost " << lineKeys[l] << ":\n" << slipped;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const std::size_t line = lineOf(at);
        check(text.substr(0, at) + text.substr(at + 1), line, text[at] == '\n' ? line + 1 : line,
              "byte " + std::to_string(at) + " lost");
        for (char c : std::string("\",:[]{}")) {
            // Put in before byte `at`: a character at a line's start belongs to it.
            check(text.substr(0, at) + c + text.substr(at), line, line,
                  std::string("'") + c + "' put in at " + std::to_string(at));
        }
    }
    // Each byte gives eight slips, one loss and seven insertions, so passing 1000 takes a text of
    // at least 126 bytes. This catches a run that tested hardly anything because the text came out
    // almost empty.
    EXPECT_GT(slips, 1000);
    for (const auto& entry : std::filesystem::directory_iterator(env.Settings()))
        if (entry.path().filename().string().starts_with("ayarlar-okunamadi-")) std::filesystem::remove(entry.path());
}

// A file that lost its final brace and has a comment in the middle.
const std::string kDamaged =
    "{\n  \"archive_root\": \"/arsiv\",\n  // el ile\n  \"studio_code\": \"IST\",\n"
    "  \"buffer_dir\": \"/tampon\",\n  \"buffer_policy\": \"kopyalaninca-sil\"\n";

std::vector<std::string> KeptCopies(const SettingsEnv& env) {
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(env.Settings()))
        if (entry.path().filename().string().starts_with("ayarlar-okunamadi-")) kept.push_back(entry.path().string());
    return kept;
}

// The rescued values are written back at once: the next start and the
// carrier read them, not the start values; a read-only program writes nothing.
TEST(AppSettingsTest, RescuedValuesAreWrittenBackForTheNextStart) {
    SettingsEnv env;
    PutFile(env.File(), kDamaged);
    ::chmod(env.File().c_str(), 0644);
    std::string problem;

    // The read-only load comes first, because a normal one replaces the file. The mode was set to
    // 0644 beforehand to show that this load does not even tighten permissions, as a normal load
    // does in KeepsTheLanKeyPrivate.
    const AppSettings readOnly = AppSettings::Load(&problem, true);
    EXPECT_EQ(readOnly.StudioCode, "IST");
    EXPECT_NE(problem.find("Ayarlar dosyası okunamadı"), std::string::npos) << problem;
    EXPECT_EQ(ReadFile(env.File()), kDamaged);
    EXPECT_EQ(ModeOf(env.File()), 0644u);
    EXPECT_TRUE(KeptCopies(env).empty());

    problem.clear();
    const AppSettings rescued = AppSettings::Load(&problem);
    EXPECT_EQ(rescued, readOnly);
    EXPECT_NE(problem.find("Ayarlar dosyası okunamadı"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("yazılamadı"), std::string::npos) << problem;
    const auto kept = KeptCopies(env);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFile(kept[0]), kDamaged);

    // The next start.
    problem.clear();
    const AppSettings next = AppSettings::Load(&problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(next, rescued);
    EXPECT_EQ(next.StudioCode, "IST");
    EXPECT_EQ(next.ArchiveRoot, "/arsiv");
    EXPECT_EQ(next.BufferPolicy, BufferPolicy::DeleteAfterVerify);
    EXPECT_EQ(KeptCopies(env).size(), 1u);
    ASSERT_TRUE(std::filesystem::is_regular_file(env.File()));
    EXPECT_EQ(ReadFile(env.File()), rescued.ToJson());
    EXPECT_EQ(ModeOf(env.File()), 0600u);

    std::ostringstream err;
    // The carrier takes the settings folder as an argument and reads the settings on its own, so
    // the rescued folders and policy have to be on disk by now, not just in memory.
    const MoverOptions carrier = CarrierProgram::Load(env.Settings(), err);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(carrier.Root, "/arsiv");
    EXPECT_EQ(carrier.BufferDir, "/tampon");
    EXPECT_EQ(carrier.Policy, BufferPolicy::DeleteAfterVerify);
}

// A write-back that fails is said in Turkish and loses nothing: the damaged
// file and its copy stay, and the next start rescues the same values.
TEST(AppSettingsTest, AFailedWriteBackLosesNothing) {
    SettingsEnv env;
    PutFile(env.File(), kDamaged);
    const std::string log = (env.Root() / "log.txt").string();
    Log::Open(log);
    std::string problem;
    AppSettings rescued;
    {
        // Files may not grow past one byte: the copy (a link) is made, the
        // new file cannot be written.
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit tight = old;
        // Only the soft limit is lowered. With the hard limit unchanged, an ordinary process may
        // raise it back afterwards.
        tight.rlim_cur = 1;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
        rescued = AppSettings::Load(&problem);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);
    }
    EXPECT_EQ(rescued.StudioCode, "IST");
    EXPECT_NE(problem.find(" Okunabilen ayarlar ayarlar.json dosyasına yazılamadı ("), std::string::npos) << problem;
    ASSERT_TRUE(std::filesystem::is_regular_file(env.File()));
    EXPECT_EQ(ReadFile(env.File()), kDamaged);
    const auto kept = KeptCopies(env);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFile(kept[0]), kDamaged);
    for (const auto& entry : std::filesystem::directory_iterator(env.Settings()))
        EXPECT_TRUE(entry.path().string() == env.File() || entry.path() == kept[0]) << "leftover " << entry.path();

    problem.clear();
    EXPECT_EQ(AppSettings::Load(&problem), rescued);
    EXPECT_EQ(problem.find("yazılamadı"), std::string::npos) << problem;
    ASSERT_TRUE(std::filesystem::is_regular_file(env.File()));
    EXPECT_EQ(ReadFile(env.File()), rescued.ToJson());
}

TEST(AppSettingsTest, TheErrorBarNamesTheKeysThatFellBack) {
    SettingsEnv env;
    // buffer_policy has a bare word, studio_code is null, the file ends
    // inside a number; printer and the folders were never in the file.
    PutFile(env.File(), "{\"archive_root\": \"/arsiv\", \"theme\": \"dark\", \"buffer_policy\": fifo, \"studio_code\": "
                        "null, \"lan_job_numbers\": false, \"fifo_quota_gb\": 12");
    std::string problem;
    const AppSettings s = AppSettings::Load(&problem);
    EXPECT_EQ(s.ArchiveRoot, "/arsiv");
    EXPECT_EQ(s.Theme, "dark");
    EXPECT_EQ(s.StudioCode, "TST");
    // The file ends in 12, which might be the start of 120 or 12.5, so the number is not taken and
    // the default of 500 stands.
    EXPECT_EQ(s.FifoQuotaGb, 500);
    EXPECT_FALSE(s.LanJobNumbers);
    // The keys are listed by name, not by place: in the file studio_code comes before
    // fifo_quota_gb. A null counts as fallen back here, though in a sound file, as in WrongKinds,
    // it is not even logged.
    EXPECT_NE(problem.find("Başlangıç değerine dönen ayarlar: buffer_policy, fifo_quota_gb, studio_code."),
              std::string::npos)
        << problem;
    EXPECT_EQ(problem.find("printer"), std::string::npos) << problem;
}

TEST(AppSettingsTest, SavesTheFixedKeyOrderAndReadsItBack) {
    SettingsEnv env;
    AppSettings s = AppSettings::Load();
    s.ArchiveRoot = "/arşiv <&>";
    s.Printer = "Canon\n1";
    s.FifoQuotaGb = 500;
    s.Save();
    // A whole quota is written as 500, not 500.0, and keys without a value, such as archive_id and
    // lan_key, are left out.
    EXPECT_EQ(ReadFile(env.File()),
              "{\n"
              "  \"archive_root\": \"/arşiv <&>\",\n"
              "  \"studio_code\": \"TST\",\n"
              "  \"output_dir\": \"" + env.Home() + "/Documents/Selvano/Cikti\",\n"
              "  \"buffer_dir\": \"" + env.Settings() + "/tampon\",\n"
              "  \"buffer_policy\": \"ikiz\",\n"
              "  \"fifo_quota_gb\": 500,\n"
              "  \"printer\": \"Canon\\n1\",\n"
              "  \"lan_job_numbers\": true,\n"
              "  \"auto_download_updates\": true\n"
              "}");
    EXPECT_EQ(AppSettings::Load(), s);

    SettingsEnv other;
    PutFile(other.File(), kFull);
    AppSettings full = AppSettings::Load();
    full.Save();
    EXPECT_EQ(AppSettings::Load(), full);
    EXPECT_LT(ReadFile(other.File()).find("\"archive_id\""), ReadFile(other.File()).find("\"buffer_dir\""));
}

TEST(AppSettingsTest, KeepsTheLanKeyPrivate) {
    SettingsEnv env;
    std::filesystem::remove_all(env.Settings());
    AppSettings s = AppSettings::Load();
    s.LanKey = "gizli";
    s.Save();
    EXPECT_EQ(ModeOf(env.Settings()), 0700u);
    EXPECT_EQ(ModeOf(env.File()), 0600u);

    ::chmod(env.File().c_str(), 0644);
    ::chmod(env.Settings().c_str(), 0755);
    // Load alone has to put back the private modes; no Save runs after the chmod calls.
    EXPECT_EQ(AppSettings::Load().LanKey, "gizli");
    EXPECT_EQ(ModeOf(env.File()), 0600u);
    EXPECT_EQ(ModeOf(env.Settings()), 0700u);
}

TEST(AppSettingsTest, ConcurrentSavesEachLeaveAWholeFile) {
    SettingsEnv env;
    AppSettings a = AppSettings::Load();
    AppSettings b = a;
    a.Printer = std::string(5000, 'a');
    b.Theme = "dark";
    b.LanKey = std::string(3000, 'b');
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0;
    // Saved before the reader starts, so that it finds a whole file from its first pass. From here
    // on the test does not change a or b, which the threads share without a lock.
    a.Save();
    std::thread reader([&] {
        while (!stop) {
            const std::string text = ReadFile(env.File());
            if (text != a.ToJson() && text != b.ToJson()) ++torn;
        }
    });
    std::thread ta([&] {
        for (int i = 0; i < 200; ++i) a.Save();
    });
    std::thread tb([&] {
        for (int i = 0; i < 200; ++i) b.Save();
    });
    ta.join();
    tb.join();
    // Set after both writers are done, so the reader runs throughout the saves.
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    const AppSettings last = AppSettings::Load();
    EXPECT_TRUE(last == a || last == b);
    for (const auto& e : std::filesystem::directory_iterator(env.Settings()))
        EXPECT_EQ(e.path().filename(), "ayarlar.json") << "leftover file";
}

TEST(AppSettingsTest, AFailedSaveIsLoggedNotThrown) {
    SettingsEnv env;
    const std::string log = (env.Root() / "log.txt").string();
    Log::Open(log);
    std::filesystem::remove_all(env.Settings());
    // A plain file in the folder's place makes the folder impossible to create, for root as well,
    // where taking away permissions would not help.
    PutFile(env.Settings(), "bir dosya, klasör değil");
    AppSettings().Save();
    EXPECT_NE(ReadFile(log).find("ayarlar yazılamadı: "), std::string::npos);
}

TEST(AppSettingsTest, BomNeedsMoreThanTwoBytes) {
    // EF BB BF is the whole UTF-8 mark, so nothing is left after it; two bytes are too few for a
    // mark and come back untouched.
    const std::vector<std::uint8_t> three{0xEF, 0xBB, 0xBF};
    EXPECT_TRUE(AppSettings::Bom(three).empty());
    const std::vector<std::uint8_t> two{0xEF, 0xBB};
    EXPECT_EQ(AppSettings::Bom(two).size(), 2u);
}

}  // namespace
}  // namespace selvano
