/*
 * Prints through a real scheduler and checks what comes back from lp and what the queue writes.
 * The suite starts the scheduler once, reads its settings from a file and puts the server address
 * in the environment, so it must be running before a backend starts a tool. If the start fails,
 * the reason is kept and each test skips itself with it. The tests share this one queue and its
 * output folder, while each sheet is drawn into a temporary folder of its own.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/print/cups_backend.h"
#include "core/print/layout_engine.h"
#include "core/print/sheet_renderer.h"
#include "print_test_support.h"

// Printing through a real CUPS scheduler: scripts/cups-start runs a private
// cupsd with a cups-pdf queue for this suite, and scripts/cups-stop ends it.

namespace selvano {
namespace {

namespace fs = std::filesystem;

class CupsQueueTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        const ProcessOutput r = CupsBackend::Run(std::string(SELVANO_SCRIPTS_DIR) + "/cups-start",
                                                 {dir_->Path().string()});
        if (r.ExitCode != 0) {
            std::string why = r.Err;
            while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
            // Only the reason is stored here; SetUp turns it into a skip before each test, so no
            // test runs without a scheduler.
            skip_ = "the CUPS scheduler cannot start here (" + why + ")";
            return;
        }
        std::ifstream env(*dir_ / "env");
        std::string line;
        // Each line is split at its first equals sign, so a value may contain further ones. Lines
        // without one are ignored.
        while (std::getline(env, line))
            if (const auto eq = line.find('='); eq != std::string::npos) vars_[line.substr(0, eq)] = line.substr(eq + 1);
        // The tools started by the backend inherit these: they talk to our
        // scheduler only, and in English, which the checks below read.
        ::setenv("CUPS_SERVER", vars_["CUPS_SERVER"].c_str(), 1);
        ::setenv("LC_ALL", "C", 1);
    }

    static void TearDownTestSuite() {
        // The scheduler is stopped while its folder still exists, because the stop script is given
        // that path; the folder is deleted afterwards.
        CupsBackend::Run(std::string(SELVANO_SCRIPTS_DIR) + "/cups-stop", {dir_->Path().string()});
        ::unsetenv("CUPS_SERVER");
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    static std::string Queue() { return vars_["QUEUE"]; }

    // A real sheet: four photos on 10x15.
    static std::string SheetPdf(const fs::path& folder) {
        const PhotoSize bio{"tr-biometric", "B", 50, 60};
        const SheetLayout l = LayoutEngine::Compute(Presets::PaperById("10x15"), {{bio, 4}});
        // The photo's 50 x 60 mm at 300 dpi: 50 / 25.4 * 300 = 590.6 and 60 / 25.4 * 300 = 708.7,
        // rounded to 591 x 709 pixels.
        Bitmap px(591, 709, ColorType::Rgba8888, AlphaType::Opaque);
        px.Pixels.assign(px.Pixels.size(), 180);
        const SheetImagePtr photo = SheetImage::FromJpeg(SheetImage::EncodeJpeg(px, 90));
        const std::string pdf = (folder / "biyo4_10x15_1x.pdf").string();
        SheetRenderer::WritePdf(
            pdf, l.Paper,
            [&](cairo_t* cr) { SheetRenderer::Draw(cr, l, [&](const Cell&) { return photo; }, {}); }, 300, "T");
        return pdf;
    }

    static inline test::TempDir* dir_ = nullptr;
    static inline std::string skip_;
    static inline std::map<std::string, std::string> vars_;
};

TEST_F(CupsQueueTest, ListsTheQueueAndItsPaperForms) {
    CupsBackend b;
    const std::vector<PrinterInfo> printers = b.ListPrinters();
    // Exactly one printer shows that the tools reached the private scheduler and not one already
    // set up on the machine.
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].Name, Queue());
    EXPECT_FALSE(printers[0].IsDefault);

    const std::vector<PaperForm> forms = b.ListForms(Queue());
    bool a4 = false;
    for (const PaperForm& f : forms) a4 = a4 || (f.Key == "A4" && f.WidthMm == 210 && f.HeightMm == 297);
    EXPECT_TRUE(a4) << forms.size() << " forms";
    EXPECT_TRUE(b.ListForms("SelvanoNoSuchQueue").empty());
}

TEST_F(CupsQueueTest, PrintsTheSheetAndTheQueueWritesAPdf) {
    test::TempDir work;
    const std::string pdf = SheetPdf(work.Path());
    CupsBackend b;
    const PrintResult r = b.Print({Queue(), pdf, Presets::PaperById("10x15"), 1, "Selvano ABC-2501-01"});
    ASSERT_TRUE(r.Ok) << r.Detail;
    EXPECT_EQ(r.Backend, "cups");
    // The job number after the dash is not fixed, so only the text before it is compared.
    EXPECT_EQ(r.Detail.rfind("request id is " + Queue() + "-", 0), 0u) << r.Detail;
    EXPECT_EQ(r.Command.back(), pdf);

    // cups-pdf writes the job into the queue's folder once the filters ran;
    // the file is there before ghostscript has finished it.
    const fs::path out = vars_["OUT"];
    std::string pages;
    int files = 0;
    // Waits up to 300 rounds of 100 ms, about 30 seconds plus the time of the checks, and ends as
    // soon as a page count has been read.
    for (int i = 0; i < 300 && pages.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Reset in each round, so the count describes the folder at the last look and is not a sum
        // over rounds.
        files = 0;
        for (const auto& e : fs::directory_iterator(out)) {
            if (e.path().extension() != ".pdf") continue;
            ++files;
            // A file still being written is not accepted: pdfinfo must exit with 0 and print a
            // page count, otherwise the next round tries again.
            const ProcessOutput info = CupsBackend::Run("pdfinfo", {e.path().string()});
            if (const auto at = info.Out.find("Pages:"); info.ExitCode == 0 && at != std::string::npos)
                pages = info.Out.substr(at, info.Out.find('\n', at) - at);
        }
    }
    // This counts the whole folder, so it relies on no earlier test having left a PDF there.
    EXPECT_EQ(files, 1) << out;
    EXPECT_EQ(pages, "Pages:           1") << "no complete PDF from the queue in " << out;
}

TEST_F(CupsQueueTest, AMissingDestinationComesBackAsLpsOwnError) {
    test::TempDir work;
    const std::string pdf = SheetPdf(work.Path());
    CupsBackend b;
    const PrintResult r = b.Print({"SelvanoNoSuchQueue", pdf, Presets::PaperById("10x15"), 1, "T"});
    EXPECT_FALSE(r.Ok);
    // lp itself ran and refused the job, hence exit 1 and not the 127 of a program that cannot be
    // started.
    EXPECT_EQ(r.Detail.rfind("lp çıkış 1: ", 0), 0u) << r.Detail;
    EXPECT_NE(r.Detail.find("does not exist"), std::string::npos) << r.Detail;
}

TEST_F(CupsQueueTest, OddPrinterNamesAndTitlesStaySingleArguments) {
    test::TempDir work;
    const std::string pdf = SheetPdf(work.Path());
    const std::string marker = (work / "ran").string();
    // The name starts like an option and goes on like a shell command, so both kinds of misreading
    // would show.
    const std::string printer = "-x; touch " + marker;
    // If the title were split at its blanks, -n 99 would reach lp as a copy count.
    const std::string title = "İş \"ABC\" 'x' $(touch " + marker + ") -n 99";

    // lp takes the name after -d as a destination, not as its own option.
    CupsBackend b;
    const PrintResult r = b.Print({printer, pdf, Presets::PaperById("10x15"), 1, title});
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Detail.find("does not exist"), std::string::npos) << r.Detail;
    // Command holds lp, -d, the printer, -n, the count, -t and the title, which puts the two odd
    // strings at indices 2 and 6.
    EXPECT_EQ(r.Command[2], printer);
    EXPECT_EQ(r.Command[6], title);

    // The same argument vector, shown by printf instead of lp, arrives unchanged.
    CupsBackend echo([](const std::string& program, const std::vector<std::string>& args) {
        // Only lp is replaced, so the form query still goes to the real tool.
        if (program != "lp") return CupsBackend::Run(program, args);
        std::vector<std::string> shown{"%s\\n"};
        shown.insert(shown.end(), args.begin(), args.end());
        return CupsBackend::Run("printf", shown);
    });
    const PrintResult e = echo.Print({printer, pdf, Presets::PaperById("10x15"), 1, title});
    ASSERT_TRUE(e.Ok) << e.Detail;
    std::string expected;
    // Starts at 1 because Command[0] is lp, which printf never receives. Newlines go between the
    // arguments and not after the last, as the detail comes back without its final line break.
    for (std::size_t i = 1; i < e.Command.size(); ++i) expected += (i > 1 ? "\n" : "") + e.Command[i];
    EXPECT_EQ(e.Detail, expected);

    // A title with quotes and blanks prints on the real queue.
    EXPECT_TRUE(b.Print({Queue(), pdf, Presets::PaperById("10x15"), 1, title}).Ok);
    // Checked last, so it covers the refused print, the echoed one and the real one together.
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace selvano
