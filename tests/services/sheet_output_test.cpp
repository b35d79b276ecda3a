// The job service's output and the archive operations over real processed
// jobs: sheet PDFs, files in the output folder, reprints, thumbnails and
// digital delivery files.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "app/services/archive_service.h"
#include "app/services/job_service.h"
#include "archive/atomic_file.h"
#include "archive/index/delivery_log.h"
#include "core/base/errors.h"
#include "core/compose/compliance_report.h"
#include "app/services/auto_archive.h"
#include "core/import/importer.h"
#include "core/json/core_json.h"
#include "core/master/master_image.h"
#include "core/master/recipe.h"
#include "core/print/cups_backend.h"
#include "core/print/sheet_image.h"
#include "tests/archive/temp_dir.h"
#include "tests/services/job_test_support.h"
#include "tests/services/quick_engine_suite.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) { return selvano::testing::ReadFile(p.string()); }

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file,
// so a reader in the next line sees the whole text.
void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Records print requests and answers with Ok.
struct FakeBackend : IPrintBackend {
    std::vector<PrinterInfo> ListPrinters() override { return {}; }
    std::vector<PaperForm> ListForms(const std::string&) override { return {}; }
    PrintResult Print(const PrintJob& job) override {
        // The job is recorded before the answer is chosen, so a refused request is found in Jobs
        // as well.
        Jobs.push_back(job);
        PrintResult r;
        r.Ok = Ok;
        // The service puts this text behind its own sentence, so the tests expect it at the end of
        // the operator's message.
        r.Detail = Ok ? "request id is q-1" : "lp çıkış 1: kapalı";
        return r;
    }
    bool Ok = true;
    std::vector<PrintJob> Jobs;
};

// Gives each test its own scratch folder and job world around the engine the suite shares, with
// the fake printer in place. Members are destroyed in reverse order, so world_ goes first and the
// folder it works in goes last.
class SheetOutputTest : public test::QuickEngineSuite {
protected:
    void SetUp() override {
        QuickEngineSuite::SetUp();
        // A skip in the base class returns only from the base's SetUp. Without this check the
        // world would be built around a null engine.
        if (IsSkipped()) return;
        world_ = std::make_unique<test::JobWorld>(dir_.Path(), engine_);
        world_->Backend = backend_;
        fs::create_directories(dir_.Path() / "kart");
    }
    // Opens one job on a fixed photo, processes it and hands it back ready for output. The photo
    // is copied to kart once, so a second call in the same test finds it there. Process reports
    // trouble in job.Error, which is thrown here so that a test stops at the cause and not later
    // at an absent file.
    JobContext Processed(const std::string& package) {
        const fs::path card = dir_.Path() / "kart" / "DSC_0001.jpg";
        if (!fs::exists(card)) fs::copy_file(test::Photo("tf_grace_hopper.jpg"), card);
        JobService jobs = world_->Service();
        JobContext job = jobs.Open(world_->Package(package), 1, card.string(), std::nullopt, std::nullopt);
        jobs.Process(job, nullptr);
        if (job.Error) throw std::runtime_error(*job.Error);
        return job;
    }
    // Asks the archive again on each call, so the row shows what was last written and not what the
    // JobContext remembers. The result is dereferenced unchecked: the job must already be in the
    // archive.
    JobRow Row(const JobContext& job) { return *world_->Archive->Get(job.No); }
    ArchiveService Archive() { return ArchiveService(world_->Parts()); }
    fs::path OutDir() const { return dir_.Path() / "cikis"; }

    test::ScratchDir dir_;
    // Shared with the world, so a test can switch Ok or read Jobs while the service prints through
    // the same object.
    std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
    std::unique_ptr<test::JobWorld> world_;
};

// Joins both output streams, so a tool's complaint also reaches the text that is searched or
// shown. The exit code is not looked at; a failed tool shows itself by the expected text being
// absent.
std::string Tool(const std::string& program, const std::vector<std::string>& args) {
    const ProcessOutput out = CupsBackend::Run(program, args);
    return out.Out + out.Err;
}

// The size in millimetres of every image of a PDF, from pdfimages' pixel
// size and resolution.
std::vector<std::pair<double, double>> PdfImageSizesMm(const fs::path& pdf) {
    std::vector<std::pair<double, double>> sizes;
    std::istringstream lines(Tool("pdfimages", {"-list", pdf.string()}));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::vector<std::string> cols{std::istream_iterator<std::string>(f), std::istream_iterator<std::string>()};
        // Index 13 is the last one read, so a row needs 14 columns. The heading has "type" in the
        // third column, the ruler is a single word, and transparency masks are listed as "smask",
        // so none of them is counted as a photo.
        if (cols.size() < 14 || cols[2] != "image") continue;
        const double w = std::stod(cols[3]), h = std::stod(cols[4]);
        const double xppi = std::stod(cols[12]), yppi = std::stod(cols[13]);
        // Pixels divided by pixels per inch give inches of 25.4 mm: 591 pixels at 300 are 1.97
        // inches, or 50.04 mm.
        sizes.emplace_back(w / xppi * 25.4, h / yppi * 25.4);
    }
    return sizes;
}

// One file kind with the texts expected from it: Ext ends the file name, Upper stands in the
// delivery record, and Name labels the test case.
struct FileCase {
    const char* Name;
    OutputKind Kind;
    const char* Ext;
    const char* Upper;
};

// gtest treats this as a suite of its own, so the engine is built and torn down for it separately
// from the SheetOutputTest cases.
class SheetFileOutput : public SheetOutputTest, public ::testing::WithParamInterface<FileCase> {};

// Saves the same job as one file kind per run and then follows its traces: the file in the output
// folder, the PDF sheet in the job folder, the record, the archive row, the delivery log, the
// nudge and the commit. The sheet in baski is a PDF whatever kind was asked for, so the
// measurements are taken there.
TEST_P(SheetFileOutput, WritesTheSheetAtThreeHundredDpi) {
    const FileCase& c = GetParam();
    JobContext job = Processed("biyo4");
    // The padded name and the blank phone test the clean-up of typed text: the record further down
    // must hold "Ada Yılmaz" without spaces and no phone at all.
    const OutputResult r =
        world_->Service().Output(job, c.Kind, std::nullopt, std::string("  Ada Yılmaz "), std::string("   "), true, true);
    ASSERT_TRUE(r.Ok) << r.Message;
    const fs::path file = OutDir() / (job.No + "_biyo4_10x15_1x" + c.Ext);
    EXPECT_EQ(r.File, file.string());
    EXPECT_EQ(r.Message, "İş " + job.No + " dosyaya kaydedildi: " + file.filename().string() + " (1:1, 300 dpi) · " +
                             OutDir().string());
    ASSERT_TRUE(fs::exists(file));

    const fs::path sheet = fs::path(job.Folder) / "baski" / "biyo4_10x15_1x.pdf";
    ASSERT_TRUE(fs::exists(sheet));
    // A PDF point is 1/72 inch, so 10x15 cm paper is 100 / 25.4 * 72 = 283.465 by 150 / 25.4 * 72
    // = 425.197 points.
    EXPECT_NE(Tool("pdfinfo", {sheet.string()}).find("Page size:       283.465 x 425.197 pts"), std::string::npos)
        << Tool("pdfinfo", {sheet.string()});
    const auto photos = PdfImageSizesMm(sheet);
    ASSERT_EQ(photos.size(), 4u);
    const SizeMm want = world_->Specs->Get("tr-biometric").Size;
    // One pixel at 300 dpi is 0.085 mm, so a tolerance of 0.1 mm allows for rounding to whole
    // pixels but not for a sheet scaled to fit.
    for (const auto& [w, h] : photos) {
        EXPECT_NEAR(w, want.W, 0.1);
        EXPECT_NEAR(h, want.H, 0.1);
    }
    // A raster file tells its size on paper through the density in its header, so that is read
    // back with an outside tool. The PDF kind needs no such check, because it must equal the
    // measured sheet byte for byte.
    if (c.Kind == OutputKind::Jpeg) {
        EXPECT_NE(Tool("file", {file.string()}).find("density 300x300"), std::string::npos);
    } else if (c.Kind == OutputKind::Tiff) {
        EXPECT_NE(Tool("tiffinfo", {file.string()}).find("Resolution: 300, 300 pixels/inch"), std::string::npos);
    } else {
        EXPECT_EQ(AtomicFile::Sha256File(file), AtomicFile::Sha256File(sheet));
    }

    const JobTarif saved = JobTarif::Load(job.Folder).Record;
    EXPECT_EQ(saved.State, "dosyalandi");
    EXPECT_EQ(saved.CustomerName, "Ada Yılmaz");
    EXPECT_EQ(saved.Phone, std::nullopt);
    EXPECT_EQ(world_->Archive->Get(job.No)->State, "dosyalandi");
    const auto deliveries = DeliveryLog::Read(job.Folder);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].Kind, "dosya");
    EXPECT_EQ(deliveries[0].Detail, job.Package.Name + " · " + c.Upper + " · 1 kâğıt");
    EXPECT_EQ(world_->Nudges, 1);
    // Comparing the whole vector also catches a second commit for the same output.
    EXPECT_EQ(world_->Committed, std::vector<std::string>{job.No + " " + JobArchive::RelFolder(saved)});
    // The working folder under calisma must not outlive the output.
    EXPECT_FALSE(fs::exists(world_->Settings / "calisma" / (job.No + "-baski")));
}

// The lambda makes the case names readable, ending in /Pdf, /Jpeg and /Tiff. gtest accepts only
// letters, digits and underscores there, so Name must stay a plain word.
INSTANTIATE_TEST_SUITE_P(Kinds, SheetFileOutput,
                         ::testing::Values(FileCase{"Pdf", OutputKind::Pdf, ".pdf", "PDF"},
                                         FileCase{"Jpeg", OutputKind::Jpeg, ".jpg", "JPEG"},
                                         FileCase{"Tiff", OutputKind::Tiff, ".tif", "TIFF"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Once the sheet is printed and the state stored, later trouble may only add warnings to the
// message; turning the result into a failure would invite a second print. Two steps are made to
// fail together, which also shows that the first does not keep the second from being tried. A
// folder under the log's own file name blocks writing for any user, which a read-only flag would
// not do for root.
TEST_F(SheetOutputTest, FailuresAfterTheSaveLeaveTheOutputDone) {
    JobContext job = Processed("biyo4");
    // The two copies must arrive in three places: the stored package, the print request and the
    // sheet's name, biyo4_10x15_2x.pdf.
    job.Copies = 2;
    // The delivery log cannot be written and the LAN refuses the commit.
    fs::create_directories(fs::path(job.Folder) / DeliveryLog::FileName);
    world_->LanRefuses = true;
    const OutputResult r =
        world_->Service().Output(job, OutputKind::Print, std::string("Kuyruk"), std::nullopt, std::nullopt, false, false);
    ASSERT_TRUE(r.Ok) << r.Message;
    // rfind with position 0 can match only at the very start, so this tests a prefix and leaves
    // room for the warnings behind it.
    EXPECT_EQ(r.Message.rfind("İş " + job.No + " yazıcıya gönderildi: Kuyruk · 10×15", 0), 0u) << r.Message;
    EXPECT_NE(r.Message.find("uyarı: teslim kaydı yazılamadı"), std::string::npos) << r.Message;
    EXPECT_NE(r.Message.find("uyarı: iç ağa duyurulamadı"), std::string::npos) << r.Message;
    EXPECT_EQ(world_->Archive->Get(job.No)->State, "basildi");
    EXPECT_EQ(JobTarif::Load(job.Folder).Record.Package->Copies, 2);
    ASSERT_EQ(backend_->Jobs.size(), 1u);
    EXPECT_EQ(backend_->Jobs[0].Copies, 2);
    EXPECT_EQ(backend_->Jobs[0].Title, "Selvano " + job.No);
    EXPECT_TRUE(fs::exists(fs::path(job.Folder) / "baski" / "biyo4_10x15_2x.pdf"));
    EXPECT_EQ(r.File, std::nullopt);
    // The nudge still comes, once, although the log and the commit both failed.
    EXPECT_EQ(world_->Nudges, 1);
}

// The sheet is stored before the printer is asked, so its PDF is the one trace a refusal leaves.
// State, delivery log, nudge and commit belong to a finished output and must stay untouched, so
// the operator can simply try again.
TEST_F(SheetOutputTest, ARefusedPrintKeepsStateAndDeliveriesButTheSheet) {
    JobContext job = Processed("karisik");
    job.Images.erase("tr-vesikalik");  // its cells stay empty
    backend_->Ok = false;
    const OutputResult r =
        world_->Service().Output(job, OutputKind::Print, std::nullopt, std::string("Ada"), std::nullopt, true, true);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Message, "Yazdırılamadı: yazıcı işi kabul etmedi — lp çıkış 1: kapalı");
    EXPECT_EQ(world_->Archive->Get(job.No)->State, "islendi");
    EXPECT_TRUE(DeliveryLog::Read(job.Folder).empty());
    EXPECT_TRUE(fs::exists(fs::path(job.Folder) / "baski" / "karisik_13x18_1x.pdf"));
    // The working folder has to go on the refused path too, not just after a success.
    EXPECT_FALSE(fs::exists(world_->Settings / "calisma" / (job.No + "-baski")));
    EXPECT_EQ(world_->Nudges, 0);
    EXPECT_TRUE(world_->Committed.empty());
}

// Printing through the private CUPS scheduler with its cups-pdf queue.
TEST_F(SheetOutputTest, PrintsThroughThePrivateCupsQueue) {
    test::ScratchDir cups;
    // The script gets the scratch folder as its place and leaves a file named env there, with
    // NAME=value lines for the server, the queue and the folder the PDFs arrive in. Where it
    // cannot start, the test is skipped and not failed.
    const ProcessOutput started = CupsBackend::Run(std::string(SELVANO_SCRIPTS_DIR) + "/cups-start", {cups.Path().string()});
    if (started.ExitCode != 0) GTEST_SKIP() << "the CUPS scheduler cannot start here: " << started.Err;
    std::map<std::string, std::string> vars;
    {
        // Each line is cut at its first equals sign, so a value may contain more of them; a line
        // without one is passed over.
        std::ifstream env(cups.Path() / "env");
        std::string line;
        while (std::getline(env, line))
            if (const auto eq = line.find('='); eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    ::setenv("CUPS_SERVER", vars["CUPS_SERVER"].c_str(), 1);
    ::setenv("LC_ALL", "C", 1);
    // Replaces the fake printer for this test. CUPS_SERVER is set before this point, so the CUPS
    // client programs talk to the private scheduler and not to the machine's own.
    world_->Backend = std::shared_ptr<IPrintBackend>(PrintBackends::ForCurrentOs());
    JobContext job = Processed("biyo4");
    const OutputResult r =
        world_->Service().Output(job, OutputKind::Print, vars["QUEUE"], std::nullopt, std::nullopt, true, true);
    bool printed = false;
    // The queue goes on working after Output has returned, so the folder is polled up to 300 times
    // at 100 ms, about 30 seconds. A PDF counts only when pdfinfo can read its page count, which
    // passes over a file still being written. A failed output ends the loop at once.
    for (int i = 0; i < 300 && r.Ok && !printed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto& e : fs::directory_iterator(vars["OUT"]))
            printed = printed || (e.path().extension() == ".pdf" &&
                                  Tool("pdfinfo", {e.path().string()}).find("Pages:           1") != std::string::npos);
    }
    // Stopped before the first ASSERT below, since a failing ASSERT leaves the test at once and
    // the scheduler would go on running.
    CupsBackend::Run(std::string(SELVANO_SCRIPTS_DIR) + "/cups-stop", {cups.Path().string()});
    ::unsetenv("CUPS_SERVER");
    ASSERT_TRUE(r.Ok) << r.Message;
    EXPECT_TRUE(printed) << "no PDF from the queue in " << vars["OUT"];
    EXPECT_EQ(world_->Archive->Get(job.No)->State, "basildi");
    EXPECT_EQ(DeliveryLog::Read(job.Folder).at(0).Kind, "baski");
}

// ---- archive operations ----

TEST(ArchiveServiceNumbers, OnlyExactlyWrittenNumbersNameFiles) {
    // The refused texts include near misses: lower case, one digit too many, a zero leading the
    // suffix, a letter in place of a digit. ABC-2501-01/../x begins with a good number, so a check
    // that matched only the start would let a path through; the whole text has to match.
    const std::map<std::string, bool> cases = {
        {"ABC-2501-01", true},      {"ABC-2501-01-2", true},   {"ABC-2501-01-12", true},
        {"abc-2501-01", false},     {"ABC-2501-001", false},   {"ABC-2501-01-02", false},
        {"../../abc2501xy", false}, {"ABC-2501-0i", false},    {"ABC-2501-01/../x", false},
        {"", false},                {"ABC-2501-01-", false},   {"ABC-2501-01-1x", false},
    };
    for (const auto& [text, safe] : cases) EXPECT_EQ(ArchiveService::SafeJobNo(text), safe) << text;
}

// A report on file for spec with PrintAllowed as given.
void SetReport(const JobContext& job, const std::string& spec, bool allowed) {
    // Starts from the report that processing wrote and changes one flag, so the other fields keep
    // real values. The file must exist already, because the parsed result is dereferenced
    // unchecked.
    const fs::path file = fs::path(job.Folder) / "cikti" / (spec + "_uyum.json");
    ComplianceReport report = *CoreJson::Read<ComplianceReport>(ReadText(file));
    report.PrintAllowed = allowed;
    WriteText(file, CoreJson::Write(report));
}

// Leaves cikti holding both names of the photo, as an older program did.
void BothNames(const JobContext& job, const std::string& spec) {
    const fs::path cikti = fs::path(job.Folder) / "cikti";
    const fs::path plain = cikti / (spec + ".jpg"), preview = cikti / (spec + "_ONIZLEME.jpg");
    // Whichever name is absent is copied from the other, so both hold the same picture. At least
    // one must be there, or copy_file throws.
    if (!fs::exists(plain)) fs::copy_file(preview, plain);
    if (!fs::exists(preview)) fs::copy_file(plain, preview);
}

// Both file names lie in cikti during both calls, so the flag in the report is all that differs
// between the refused and the accepted reprint.
TEST_F(SheetOutputTest, ReprintTakesThePhotoOfTheCurrentReport) {
    const JobContext job = Processed("biyo4");
    BothNames(job, "tr-biometric");
    // A later run blocked the photo: the old plain file must not print.
    SetReport(job, "tr-biometric", false);
    // EXPECT_THROW would not show the message, hence the handler. FAIL leaves the test, so the
    // part below runs only after the expected refusal.
    try {
        Archive().Prepare(Row(job), world_->Package("biyo4"), 1);
        FAIL() << "a blocked photo was prepared";
    } catch (const InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "Bu işte resmî baskı engelliydi (çözünürlük yetersiz).");
    }
    // Allowed again: the plain photo is taken as it is, nothing re-cut.
    SetReport(job, "tr-biometric", true);
    // Taken before the second call: a photo cut again would show as a changed hash or an extra
    // entry in the list.
    const auto before = JobTarif::Load(job.Folder).Record.Outputs;
    const JobContext ready = Archive().Prepare(Row(job), world_->Package("biyo4"), 3);
    EXPECT_EQ(ready.Copies, 3);
    ASSERT_TRUE(ready.Images.contains("tr-biometric"));
    EXPECT_EQ(ready.Tarif.Outputs, before);
    // The path leads to the job's own copy in kaynak and not to the card in kart, which may be
    // long gone when a reprint is wanted.
    EXPECT_EQ(ready.SourcePath, (fs::path(job.Folder) / "kaynak" / "DSC_0001.jpg").string());
}

// Three reprints of one job follow each other: printed, refused by the printer, and written to a
// file. The delivery log and the nudge count carry over from one to the next, so the later checks
// look at back() and not at the first entry.
TEST_F(SheetOutputTest, ReprintCutsANewSpecificationFromTheMaster) {
    const JobContext job = Processed("biyo4");
    const ArchiveService archive = Archive();
    const OutputResult r = archive.Reprint(Row(job), world_->Package("ves6"), 2, false, std::string("Kuyruk"));
    ASSERT_TRUE(r.Ok) << r.Message;
    EXPECT_EQ(r.Message, "İş " + job.No + " tekrar basıldı: Kuyruk · 2 kâğıt");
    EXPECT_EQ(r.File, std::nullopt);
    ASSERT_EQ(backend_->Jobs.size(), 1u);
    EXPECT_EQ(backend_->Jobs[0].Title, "Selvano " + job.No + " (tekrar)");
    EXPECT_EQ(backend_->Jobs[0].Copies, 2);

    const fs::path photo = fs::path(job.Folder) / "cikti" / "tr-vesikalik.jpg";
    ASSERT_TRUE(fs::exists(photo));
    const JobTarif saved = JobTarif::Load(job.Folder).Record;
    // A reprint leaves the state alone. A first output would have made it "basildi".
    EXPECT_EQ(saved.State, "islendi");
    // Both counters must end at exactly one: zero means the record does not know the file, two
    // that it lists it twice.
    int listed = 0, sheets = 0;
    for (const JobOutput& o : saved.Outputs) {
        if (o.File == "cikti/tr-vesikalik.jpg") {
            ++listed;
            EXPECT_EQ(o.Sha256, AtomicFile::Sha256File(photo));
        }
        // The name ends in a time stamp of eight and six digits, which the test cannot know
        // beforehand, so it is matched by pattern. The 2x is the number of copies.
        if (o.Kind == "baski" && std::regex_match(o.File, std::regex("baski/ves6_13x18_2x_tekrar-\\d{8}-\\d{6}\\.pdf"))) {
            ++sheets;
            EXPECT_EQ(o.Sha256, AtomicFile::Sha256File(fs::path(job.Folder) / o.File));
        }
    }
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(sheets, 1);
    const auto deliveries = DeliveryLog::Read(job.Folder);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].Kind, "tekrar-baski");
    EXPECT_EQ(deliveries[0].Status, "tamam");
    EXPECT_EQ(deliveries[0].Detail, world_->Package("ves6").Name + " · Kuyruk · 2 kâğıt");
    EXPECT_EQ(world_->Nudges, 1);
    EXPECT_FALSE(fs::exists(world_->Settings / "calisma" / (job.No + "-tekrar")));

    // Refused by the printer: its PDF stays, the delivery says "hata".
    backend_->Ok = false;
    const OutputResult refused = archive.Reprint(Row(job), world_->Package("ves6"), 1, false, std::nullopt);
    EXPECT_FALSE(refused.Ok);
    EXPECT_EQ(refused.Message, "Yazdırılamadı: yazıcı işi kabul etmedi — lp çıkış 1: kapalı");
    EXPECT_EQ(DeliveryLog::Read(job.Folder).back().Status, "hata");
    // Still the one nudge of the first reprint. A refused reprint is written to the delivery log,
    // unlike a refused first output, but it is not announced.
    EXPECT_EQ(world_->Nudges, 1);
    int pdfs = 0;
    // The comparison adds 1 for a PDF and 0 for anything else.
    for (const auto& e : fs::directory_iterator(fs::path(job.Folder) / "baski")) pdfs += e.path().extension() == ".pdf";
    EXPECT_GE(pdfs, 1);

    // To a file.
    const OutputResult toFile = archive.Reprint(Row(job), world_->Package("ves6"), 1, true, std::nullopt);
    ASSERT_TRUE(toFile.Ok);
    EXPECT_EQ(toFile.Message.rfind("İş " + job.No + " tekrar baskı PDF'i kaydedildi: " + job.No + "_ves6_13x18_1x_tekrar-", 0),
              0u);
    EXPECT_EQ(DeliveryLog::Read(job.Folder).back().Detail, world_->Package("ves6").Name + " · PDF · 1 kâğıt");
}

TEST_F(SheetOutputTest, ReprintRefusesTheRedGateAndForeignNumbers) {
    const JobContext job = Processed("biyo4");
    const fs::path recipeFile = fs::path(job.Folder) / "ana.tarif.json";
    // The stored recipe is read, one field is changed and the file is written back, so the reprint
    // meets the red gate as it would in an archived job. Gate may be empty, hence the ASSERT
    // before it is written through.
    Recipe recipe = Recipe::FromJson(ReadText(recipeFile));
    ASSERT_TRUE(recipe.Analysis.Gate);
    recipe.Analysis.Gate->Level = "red";
    WriteText(recipeFile, recipe.ToJson());
    const PhotoSpec& schengen = world_->Specs->Get("schengen-visa");
    ASSERT_TRUE(schengen.Biometric);
    try {
        Archive().Reprint(Row(job), world_->Package("schengen8"), 1, true, std::nullopt);
        FAIL() << "the red gate was not refused";
    } catch (const InvalidOperationError& e) {
        // The expected text takes the name from the specification itself, so a new Turkish name
        // there does not break this test.
        EXPECT_EQ(std::string(e.what()), schengen.NameTr() + ": kaynak çözünürlüğü resmî baskıya yetmiyor (KIRMIZI kapı).");
    }
    EXPECT_TRUE(DeliveryLog::Read(job.Folder).empty());

    // A row whose number came from a foreign record never names a folder.
    JobRow foreign = Row(job);
    foreign.JobNo = "../../abc2501xy";
    EXPECT_THROW(Archive().Reprint(foreign, world_->Package("biyo4"), 1, true, std::nullopt), InvalidDataError);
    EXPECT_THROW(Archive().PrepareDigital(foreign, "tr-biometric", DigitalQuality::Hq, false, "d"), InvalidDataError);
    // Thumbnail answers a bad number with no picture where the two calls above throw.
    EXPECT_EQ(Archive().Thumbnail(foreign), std::nullopt);
    // From kucuk the text ../../ climbs past the settings folder, so a picture cached under this
    // number would land beside it. Both lines name that same file; the first also finds it when
    // kucuk does not exist.
    EXPECT_FALSE(fs::exists(world_->Settings.parent_path() / "abc2501xy.jpg"));
    EXPECT_FALSE(fs::exists(world_->Settings / "kucuk" / "../../abc2501xy.jpg"));
}

TEST_F(SheetOutputTest, DigitalFilesInTheirQualities) {
    const JobContext job = Processed("biyo4");
    const ArchiveService archive = Archive();
    const MasterImage master = MasterImage::LoadPng((fs::path(job.Folder) / "ana.png").string());

    // With the flag set there are two files: a JPEG in the master's full size and a PNG that must
    // be a byte copy of ana.png. The calls further down pass false and get one file.
    const auto super = archive.PrepareDigital(Row(job), "tr-biometric", DigitalQuality::Super, true, "teslim1");
    ASSERT_EQ(super.size(), 2u);
    const fs::path out = fs::path(job.Folder) / "dijital" / "teslim1";
    EXPECT_EQ(super[0].Label, "Süper · bel üstü");
    EXPECT_EQ(super[0].Path, (out / (job.No + "_bel-ustu.jpg")).string());
    EXPECT_EQ(super[0].W, master.Width());
    EXPECT_EQ(super[0].H, master.Height());
    EXPECT_EQ(super[0].Bytes, static_cast<std::int64_t>(fs::file_size(super[0].Path)));
    EXPECT_EQ(super[1].Label, "Süper · transparan PNG");
    EXPECT_EQ(AtomicFile::Sha256File(super[1].Path), AtomicFile::Sha256File(fs::path(job.Folder) / "ana.png"));

    const auto standard = archive.PrepareDigital(Row(job), "us-passport-visa", DigitalQuality::Standard, false, "teslim1");
    ASSERT_EQ(standard.size(), 1u);
    EXPECT_EQ(standard[0].Path, (out / (job.No + "_us-passport-visa_standart.jpg")).string());
    EXPECT_EQ(standard[0].W, 600);
    EXPECT_EQ(standard[0].H, 600);
    // The upper bound comes to 245,760 bytes, and the 600 x 600 pixels checked above must be kept
    // within it.
    EXPECT_LE(standard[0].Bytes, 240 * 1024);

    const auto hq = archive.PrepareDigital(Row(job), "tr-biometric", DigitalQuality::Hq, false, "teslim1");
    ASSERT_EQ(hq.size(), 1u);
    // 50 mm at 600 dpi are 50 / 25.4 * 600, about 1181 pixels.
    EXPECT_EQ(hq[0].W, SheetRenderer::Pixels(50, 600));
    // The last argument becomes a folder below dijital. With ".." the files would land in the job
    // folder itself, so the name is refused.
    EXPECT_THROW(archive.PrepareDigital(Row(job), "tr-biometric", DigitalQuality::Hq, false, ".."), ArgumentError);
}

// The automatic run's reprints and delivery files touch a job matching
// "deneme" only when the same run made it.
TEST_F(SheetOutputTest, AutomaticRunTouchesOnlyItsOwnJobs) {
    JobContext job = Processed("biyo4");
    // Stores the customer name that makes this job match "deneme". The output is a PDF, so the
    // fake printer has no request from it.
    world_->Service().Output(job, OutputKind::Pdf, std::nullopt, std::string("Deneme Müşteri"), std::nullopt, true, true);
    // A photo allowed for official printing, as a sharp frame gives; the
    // visa package still refuses the small source, which is only logged.
    BothNames(job, "tr-biometric");
    SetReport(job, "tr-biometric", true);
    const ArchiveService archive = Archive();
    const fs::path own = fs::path(job.Folder) / "dijital" / "otomatik";

    // The name matches but the number is not in the run's list, so the answer is false and the
    // delivery folder must not even be created.
    EXPECT_FALSE(AutoArchive::Exercise(archive, *world_->Catalog, {"ABC-2651-99"}));
    EXPECT_FALSE(fs::exists(own));
    // Counted before the run that does the work, so any print request it made would show as a
    // difference.
    const std::size_t printed = backend_->Jobs.size();

    EXPECT_TRUE(AutoArchive::Exercise(archive, *world_->Catalog, {"ABC-2651-99", job.No}));
    EXPECT_TRUE(fs::exists(own / (job.No + "_tr-biometric_standart.jpg")));
    // Reprints go to files, never to a printer.
    EXPECT_EQ(backend_->Jobs.size(), printed);
}

TEST(ArchiveServiceOpenFolder, StartsTheOpenerWithoutWaiting) {
    test::ScratchDir dir;
    const fs::path bin = dir.Path() / "bin";
    fs::create_directories(bin);
    const fs::path seen = dir.Path() / "seen";
    // This fake opener sleeps for three seconds before it writes down its arguments, so a call
    // that waited for it would miss the two-second limit below. sleep is called by its full path
    // because PATH will hold nothing but bin.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\n/bin/sleep 3\nprintf '%s' \"$*\" > " << seen.string() << "\n";
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    const std::string oldPath = ::getenv("PATH");
    ::setenv("PATH", bin.string().c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    // Through a shell, the semicolon would end the command and start a second one. The whole text
    // must reach the opener as written, which the last line of the test compares.
    ArchiveService::OpenFolder("/iş klasörü/ABC-2501-01; rm -rf x");
    const auto took = std::chrono::steady_clock::now() - start;
    // Without the opener only a log line is left.
    ::setenv("PATH", (dir.Path() / "bos").string().c_str(), 1);
    EXPECT_NO_THROW(ArchiveService::OpenFolder("/yok"));
    ::setenv("PATH", oldPath.c_str(), 1);
    // Checked after PATH is back in place.
    EXPECT_LT(took, std::chrono::seconds(2));
    // Waits up to 500 times 20 ms, ten seconds in all, for a script that needs about three.
    for (int i = 0; i < 500 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ReadText(seen), "/iş klasörü/ABC-2501-01; rm -rf x");
}

// A job folder with only the pictures a thumbnail reads.
JobRow BareJob(JobArchive& archive, const std::vector<std::string>& photos, bool master) {
    const JobNumber no = archive.Reserve();
    const auto [record, folder] = archive.CreateJob(no.ToString(), std::nullopt, std::nullopt);
    fs::create_directories(fs::path(folder) / "cikti");
    Bitmap px(30, 60, ColorType::Rgba8888, AlphaType::Opaque);
    for (std::size_t i = 0; i < photos.size(); ++i) {
        // Photo i is filled with 40 + 100 * i, so the first is 40 and the second 140, and one
        // pixel of a thumbnail tells which file it came from. Three photos are the most that fit a
        // byte, since a fourth would wrap from 340 to 84.
        px.Pixels.assign(px.Pixels.size(), static_cast<std::uint8_t>(40 + 100 * i));
        const auto bytes = SheetImage::EncodeJpeg(px, 95);
        std::ofstream(fs::path(folder) / "cikti" / photos[i], std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    if (master) {
        Rgb rgb(60, 120);
        FloatMap alpha(60 * 120, 0.0f);  // fully transparent: white on the thumbnail
        MasterImage(std::move(rgb), std::move(alpha)).SavePng((fs::path(folder) / "ana.png").string());
    }
    // Read back from the archive, so the row carries the stored update time that the cache test
    // below compares with.
    return *archive.Get(no.ToString());
}

TEST_F(SheetOutputTest, ThumbnailsComeFromTheFirstPhotoOrTheMasterAndAreCached) {
    const ArchiveService archive = Archive();
    const JobRow two = BareJob(*world_->Archive, {"tr-vesikalik.jpg", "tr-biometric_ONIZLEME.jpg"}, false);
    const auto thumb = archive.Thumbnail(two);
    ASSERT_TRUE(thumb);
    // The source is 30 x 60, so the thumbnail is scaled up to a height of 240 with its proportions
    // kept. The 60 x 120 master below ends at the same height.
    EXPECT_EQ(thumb->Width, 120);
    EXPECT_EQ(thumb->Height, 240);
    // tr-biometric_ONIZLEME.jpg (grey 140) sorts before tr-vesikalik.jpg.
    EXPECT_NEAR(thumb->Pixels[0], 140, 3);
    const fs::path cache = world_->Settings / "kucuk" / (two.JobNo + ".jpg");
    EXPECT_TRUE(fs::exists(cache));

    const JobRow bare = BareJob(*world_->Archive, {}, true);
    const auto flat = archive.Thumbnail(bare);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->Height, 240);
    EXPECT_EQ(flat->Pixels[0], 255);

    // A tiny cached picture tells whether the cache was used.
    Bitmap tiny(8, 8, ColorType::Rgba8888, AlphaType::Opaque);
    // Real thumbnails here are 120 wide, so a width of 8 can only come from this file.
    const auto tinyJpeg = SheetImage::EncodeJpeg(tiny, 90);
    // The first value is how many seconds the cached file is older than the row's last update.
    // Three seconds still count as current and ten do not, so the allowance lies somewhere between
    // them.
    for (const auto& [age, cached] : std::vector<std::pair<int, bool>>{{3, true}, {10, false}}) {
        // Written anew in both rounds, and before the time is set, because writing gives the file
        // the present time.
        AtomicFile::WriteAllBytes(cache.string(), tinyJpeg);
        // The file clock may count from another starting point than the system clock, so the row's
        // UTC time is converted before it is used as a file time.
        const auto rowTime = std::chrono::file_clock::from_sys(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(two.Updated.Utc));
        fs::last_write_time(cache, rowTime - std::chrono::seconds(age));
        const auto got = archive.Thumbnail(two);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->Width == 8, cached) << "updated " << age << " s after the cache";
    }
}

}  // namespace
}  // namespace selvano
