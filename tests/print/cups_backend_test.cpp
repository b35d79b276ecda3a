/*
 * Tests the CUPS printing layer from the parsing of tool output up to the real process runner.
 * Backend tests inject a fake runner, so the answers of lpstat, lpoptions and lp come from a table
 * and the calls can be inspected. A print asks for the printer's paper forms, picks one close to
 * the wanted paper and builds the lp arguments from that choice. The last tests start real
 * programs and check that arguments, exit codes, both output streams and the time limit come
 * through.
 */
#include "core/print/cups_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/print/paper.h"
#include "print_test_support.h"

namespace selvano {
namespace {

using Args = std::vector<std::string>;

// Answers each (program, first argument) from a table and records every call.
struct FakeTools {
    // The key is the program, a blank and the first argument, such as "lpstat -e"; later arguments
    // do not take part in the lookup.
    std::map<std::string, ProcessOutput> Answers;
    std::vector<std::pair<std::string, Args>> Calls;

    // The returned function holds this object by pointer, so FakeTools must outlive the backend
    // and stay where it is. In return, a test can change Answers between two calls and the same
    // backend sees the new text.
    ProcessRunner Runner() {
        return [this](const std::string& program, const Args& args) {
            Calls.emplace_back(program, args);
            const auto it = Answers.find(program + " " + (args.empty() ? "" : args[0]));
            // A call without a table entry looks like a program that could not be started, the
            // same 127 the real runner gives, so a forgotten answer shows up as a failure.
            return it == Answers.end() ? ProcessOutput{127, "", "missing"} : it->second;
        };
    }
};

TEST(CupsBackendTest, ListsPrintersWithTheDefault) {
    FakeTools t;
    // The line holding only blanks must not become a printer.
    t.Answers["lpstat -e"] = {0, "Printer_A\n  \nPrinter_B\n", ""};
    t.Answers["lpstat -d"] = {0, "system default destination: Printer_B\n", ""};
    CupsBackend b(t.Runner());
    EXPECT_EQ(b.ListPrinters(), (std::vector<PrinterInfo>{{"Printer_A", false, {}}, {"Printer_B", true, {}}}));

    t.Answers["lpstat -d"] = {0, "no system default destination\n", ""};
    for (const PrinterInfo& p : b.ListPrinters()) EXPECT_FALSE(p.IsDefault) << p.Name;
}

// The failed listing still prints a name, which must be ignored because the exit code is 1. The
// default is then not asked for, so just one call is recorded.
TEST(CupsBackendTest, FailingLpstatGivesNoPrintersAndNoSecondRun) {
    FakeTools t;
    t.Answers["lpstat -e"] = {1, "Printer_A\n", "lpstat: error"};
    t.Answers["lpstat -d"] = {0, "system default destination: Printer_A\n", ""};
    CupsBackend b(t.Runner());
    EXPECT_TRUE(b.ListPrinters().empty());
    EXPECT_EQ(t.Calls.size(), 1u);
}

TEST(CupsBackendTest, ParsesPageSizeAndMediaChoices) {
    const std::string text =
        "Resolution/Output Resolution: 150dpi *300dpi\n"
        "PageSize/Media Size: Letter *A4 w288h432 Custom.WIDTHxHEIGHT\n"
        "\n"
        "media-type/Type: **Glossy\n"
        "PageRegion Letter\n";
    // Four choices remain from two lines: Letter, A4 and w288h432, then Glossy. Leading asterisks
    // are stripped, the Custom.WIDTHxHEIGHT template is dropped, and the PageRegion line adds
    // nothing.
    const std::vector<PaperForm> forms = CupsBackend::ParsePageSizes(text);
    ASSERT_EQ(forms.size(), 4u);
    EXPECT_EQ(forms[0], (PaperForm{"Letter", 215.9, 279.4, "Letter"}));
    EXPECT_EQ(forms[1], (PaperForm{"A4", 210, 297, "A4"}));
    EXPECT_EQ(forms[2].Key, "w288h432");
    // The w and h numbers are points, 72 to the inch: 288 / 72 * 25.4 = 101.6 mm and 432 / 72 *
    // 25.4 = 152.4 mm.
    EXPECT_NEAR(forms[2].WidthMm, 101.6, 1e-9);
    EXPECT_NEAR(forms[2].HeightMm, 152.4, 1e-9);
    // A media-type line is taken too; its choice has no size.
    EXPECT_EQ(forms[3], (PaperForm{"Glossy", 0, 0, "Glossy"}));
}

struct SizeCase {
    std::string Keyword;
    double W, H;
};

class KnownSizeTable : public testing::TestWithParam<SizeCase> {};

TEST_P(KnownSizeTable, Recognises) {
    const auto [w, h] = CupsBackend::KnownSize(GetParam().Keyword);
    EXPECT_NEAR(w, GetParam().W, 1e-9);
    EXPECT_NEAR(h, GetParam().H, 1e-9);
}

// A size of 0 by 0 means the keyword was not recognised. Units may be in either case, so 10X15CM
// gives 100 by 150 mm, and 4x6.FullBleed without a unit is read as inches. A failed start does not
// end the search: in custom_7x_3x4mm no number follows 7x, so the later 3x4mm is taken. Cases are
// named by index because test names cannot hold characters such as the dots in these keywords.
INSTANTIATE_TEST_SUITE_P(Keywords, KnownSizeTable,
                         testing::Values(SizeCase{"w288h432", 101.6, 152.4},
                                         SizeCase{"W288h432", 0, 0},  // points form is case-sensitive
                                         SizeCase{"w288.5h432x", 0, 0},
                                         SizeCase{"na_index-4x6_4x6in", 101.6, 152.4},
                                         SizeCase{"iso_a4_210x297mm", 210, 297},
                                         SizeCase{"na_letter_8.5x11IN", 215.9, 279.4},
                                         SizeCase{"10X15CM", 100, 150},
                                         SizeCase{"4x6.FullBleed", 101.6, 152.4},
                                         SizeCase{"5.5X8.5In", 139.7, 215.9},
                                         SizeCase{"1.5.3x2mm", 5.3, 2},  // the first place that matches
                                         SizeCase{"custom_7x_3x4mm", 3, 4},
                                         SizeCase{"EnvDL", 0, 0}),
                         [](const testing::TestParamInfo<SizeCase>& i) { return "case" + std::to_string(i.index); });

TEST(PrintBackendsTest, MatchFormTakesTheNearestWithinTwoMillimetres) {
    const Paper p10 = Presets::PaperById("10x15");
    const PaperForm f4x6{"4x6", 101.6, 152.4, "4x6"};
    const PaperForm f10{"10x15cm", 100, 150, "10x15cm"};
    const PaperForm landscape{"L", 150, 100, "L"};
    const PaperForm unsized{"X", 0, 0, "X"};
    EXPECT_EQ(PrintBackends::MatchForm({f4x6, f10}, p10), f10);
    // Against 100 x 150 mm the 4x6 form is off by 1.6 mm in width but 2.4 mm in height, and one
    // side beyond two millimetres is enough to refuse it.
    EXPECT_EQ(PrintBackends::MatchForm({f4x6, unsized}, p10), std::nullopt);
    // The sides are compared without regard to orientation, so 150 x 100 is as exact a match as
    // 100 x 150.
    EXPECT_EQ(PrintBackends::MatchForm({landscape, f10}, p10), landscape);  // equal distance: first
    EXPECT_EQ(PrintBackends::MatchForm({f4x6}, Presets::PaperById("4x6in")), f4x6);

    // A size too large for a double is no failure, and matches nothing.
    const std::string huge = "w" + std::string(400, '9') + "h432";
    // Four hundred nines exceed the range of a double, so converting them must not throw. The
    // entry is still listed, and the usable form after it is still found.
    const std::vector<PaperForm> forms = CupsBackend::ParsePageSizes("PageSize/S: " + huge + " 10x15cm\n");
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(PrintBackends::MatchForm(forms, p10), forms[1]);
}

TEST(CupsBackendTest, BuildsLpArguments) {
    test::TempDir dir;
    const auto cwd = std::filesystem::current_path();
    // The job names its file by a relative path, so the working directory decides the absolute
    // path that is expected at the end of the arguments.
    std::filesystem::current_path(dir.Path());
    // Zero copies are asked for, and the expected list below shows them raised to 1.
    const PrintJob job{"P", "sheet.pdf", Presets::PaperById("10x15"), 0, "T"};
    const Args args = CupsBackend::BuildArgs(job, std::nullopt);
    // Restored before the check, so later tests do not run from inside a temporary folder.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(args, (Args{"-d", "P", "-n", "1", "-t", "T", "-o", "media=Custom.100x150mm", "-o",
                          "print-scaling=none", "-o", "fit-to-page=false", "-o", "scaling=100", "-o",
                          "orientation-requested=3", (dir.Path() / "sheet.pdf").string()}));

    const PrintJob four{"P", "/x/s.pdf", Presets::PaperById("4x6in"), 3, "T"};
    // Index 7 is the media option and index 3 the copy count, so these checks depend on the
    // argument order compared in full above.
    EXPECT_EQ(CupsBackend::BuildArgs(four, std::nullopt)[7], "media=Custom.101.6x152.4mm");
    // A chosen form is passed by its own key; the Custom size is the fallback when there is none.
    EXPECT_EQ(CupsBackend::BuildArgs(four, PaperForm{"4x6", 101.6, 152.4, "4x6"})[7], "media=4x6");
    EXPECT_EQ(CupsBackend::BuildArgs(four, std::nullopt)[3], "3");
}

TEST(CupsBackendTest, PrintChoosesTheFormAndReportsLp) {
    FakeTools t;
    t.Answers["lpoptions -p"] = {0, "PageSize/Size: 4x6 *10x15cm A4\n", ""};
    t.Answers["lp -d"] = {0, "request id is P-7 (1 file(s))\n", ""};
    CupsBackend b(t.Runner());
    const PrintJob job{"P", "/tmp/s.pdf", Presets::PaperById("10x15"), 2, "Selvano ABC"};
    const PrintResult r = b.Print(job);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Backend, "cups");
    EXPECT_EQ(r.Detail, "request id is P-7 (1 file(s))");
    ASSERT_TRUE(r.Form);
    EXPECT_EQ(r.Form->Key, "10x15cm");
    // Command starts with the program name, so each index is one higher than in BuildArgs: media
    // moves from 7 to 8.
    Args command{"lp"};
    for (const std::string& a : CupsBackend::BuildArgs(job, r.Form)) command.push_back(a);
    EXPECT_EQ(r.Command, command);
    // The forms are queried before lp is started, since the chosen form goes into its arguments.
    EXPECT_EQ(t.Calls[0], (std::pair<std::string, Args>{"lpoptions", {"-p", "P", "-l"}}));

    // A failed form query does not stop the print: lp is still run with the Custom size, and it is
    // lp's own error that reaches the result.
    t.Answers["lpoptions -p"] = {1, "", "no such printer"};
    t.Answers["lp -d"] = {1, "", "lp: Error - The printer or class does not exist.\n"};
    const PrintResult refused = b.Print(job);
    EXPECT_FALSE(refused.Ok);
    EXPECT_EQ(refused.Detail, "lp çıkış 1: lp: Error - The printer or class does not exist.");
    EXPECT_EQ(refused.Form, std::nullopt);
    EXPECT_EQ(refused.Command[8], "media=Custom.100x150mm");
}

// The operator reads a Turkish reason first; lp's own text follows.
TEST(CupsBackendTest, RefusalsReadInTurkish) {
    // The first four rows are told apart by lp's wording and the fifth is the case where lp could
    // not be started. The last row has text that fits none of them and gets the general reason.
    const std::pair<const char*, const char*> rows[] = {
        {"lp çıkış 1: lp: Error - The printer or class does not exist.", "yazıcı bulunamadı"},
        {"lp çıkış 1: lp: Destination \"P\" is not accepting jobs.", "yazıcı iş kabul etmiyor (durdurulmuş)"},
        {"lp çıkış 1: lp: Error - Scheduler not responding.", "yazdırma hizmeti (CUPS) yanıt vermiyor"},
        {"lp çıkış 1: lp: Forbidden", "yazdırma izni yok"},
        {"lp çıkış 127: lp başlatılamadı: No such file or directory", "yazdırma programı (lp) çalıştırılamadı"},
        {"lp çıkış 1: kapalı", "yazıcı işi kabul etmedi"},
    };
    for (const auto& [detail, reason] : rows)
        EXPECT_EQ(CupsBackend::FailureText(detail), std::string(reason) + " — " + detail);
}

// ------------------------------------------------------------ the real runner

TEST(CupsRunTest, PassesEveryArgumentUnchangedWithoutAShell) {
    test::TempDir dir;
    const std::string marker = (dir / "ran").string();
    const Args odd = {"-d", "a b", "it's \"quoted\"", "$(touch " + marker + ")", "; touch " + marker, "`id`", ""};
    // printf itself expands the backslash and n and repeats the format for each argument. The bar
    // marks where an argument ends, so the empty last one still shows as a line of its own.
    Args args{"%s|\\n"};
    args.insert(args.end(), odd.begin(), odd.end());
    const ProcessOutput r = CupsBackend::Run("printf", args);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    std::string expected;
    for (const std::string& a : odd) expected += a + "|\n";
    EXPECT_EQ(r.Out, expected);
    // If a shell had read the arguments, one of the touch commands would have created this file.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(CupsRunTest, ReportsExitCodeAndBothStreams) {
    const ProcessOutput r = CupsBackend::Run("sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r, (ProcessOutput{3, "out\n", "err\n"}));
    EXPECT_EQ(CupsBackend::Run("true", {}).ExitCode, 0);
}

TEST(CupsRunTest, MissingProgramIs127WithTheReason) {
    const ProcessOutput r = CupsBackend::Run("selvano-no-such-tool", {"x"});
    EXPECT_EQ(r.ExitCode, 127);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("selvano-no-such-tool"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("No such file"), std::string::npos) << r.Err;

    // Through the backend the missing lp becomes the operator's message.
    CupsBackend b([](const std::string& p, const Args& a) {
        // Only lp is swapped for a missing name; other tools still run under their own names.
        return CupsBackend::Run(p == "lp" ? "selvano-no-such-tool" : p, a);
    });
    const PrintResult pr = b.Print({"P", "/tmp/s.pdf", Presets::PaperById("a4"), 1, "T"});
    EXPECT_FALSE(pr.Ok);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(pr.Detail.rfind("lp çıkış 127: ", 0), 0u) << pr.Detail;
}

TEST(CupsRunTest, StopsWaitingAtTheLimit) {
    const auto start = std::chrono::steady_clock::now();
    // The child would sleep for 20 seconds but the limit is 300 ms, so returning within 5 seconds
    // proves that Run gave up waiting. The exit code is 127 as for a missing program; the error
    // text tells the two apart.
    const ProcessOutput r = CupsBackend::Run("sleep", {"20"}, std::chrono::milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.ExitCode, 127);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("bitmedi"), std::string::npos) << r.Err;
    EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace selvano
