/*
 * Checks how work folders are named and where Processor stops when a run cannot go on, using the
 * real model files. The fixture builds a Processor from the shared model folder and skips its
 * tests when that folder is absent, so the test bodies use the pointer unchecked. The tests of
 * Process read a result from two sides: what the run had filled in before it stopped, and what it
 * must not have written to the output folder. Par::Threads is shared state that building a
 * Processor changes.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <string>

#include "core/analyze/yunet_detector.h"
#include "core/imaging/par.h"
#include "core/import/importer.h"
#include "core/json/core_json.h"
#include "tests/pipeline/pipeline_test_support.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct FolderCase {
    const char* Name;
    const char* Source;
    const char* Folder;
};

class WorkFolderCases : public testing::TestWithParam<FolderCase> {};

TEST_P(WorkFolderCases, StaysInsideTheOutputFolder) {
    const FolderCase& c = GetParam();
    const fs::path folder = Processor::WorkFolder("/out/calisma/12", c.Source);
    EXPECT_EQ(folder, fs::path("/out/calisma/12") / c.Folder);
    EXPECT_EQ(folder.parent_path(), fs::path("/out/calisma/12"));
    // Normalising catches what the plain parent check cannot: a folder named .. would still have
    // /out/calisma/12 as its textual parent, but would normalise to /out/calisma.
    EXPECT_EQ(folder.lexically_normal().parent_path(), fs::path("/out/calisma/12"));
}

// The last extension is cut before the rest is cleaned, so ...jpg leaves the stem .. and becomes
// two underscores, while the single dot inside IMG.0042 stays. On the backslash row the seven
// characters between a and b become one underscore each. A trailing slash gives an empty file
// name, which still gets a folder, named with one underscore.
INSTANTIATE_TEST_SUITE_P(
    Names, WorkFolderCases,
    testing::Values(FolderCase{"Plain", "/kart/DCIM/IMG_0042.JPG", "IMG_0042"},
                    FolderCase{"TwoDots", "/kart/IMG.0042.jpg", "IMG.0042"},
                    FolderCase{"NoExtension", "/kart/kare", "kare"},
                    FolderCase{"DotDotStem", "/kart/...jpg", "__"},
                    FolderCase{"OneDotStem", "/kart/..jpg", "_"},
                    FolderCase{"DotDotName", "/kart/..", "__"},
                    FolderCase{"Backslash", "/kart/a\\..\\..\\b.jpg", "a_______b"},
                    FolderCase{"ControlChar", "/kart/a\nb.jpg", "a_b"},
                    FolderCase{"TrailingSlash", "/kart/", "_"}),
    [](const auto& info) { return std::string(info.param.Name); });

ProcessOptions Options(const fs::path& out, std::vector<std::string> specs = {"tr-biometric"}) {
    ProcessOptions o;
    o.Specs = std::move(specs);
    o.OutDir = out.string();
    return o;
}

class ProcessorTest : public testing::Test {
protected:
    void SetUp() override {
        auto store = test::RealStore();
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so no body meets a
        // null processor_.
        if (!store) GTEST_SKIP() << "shared model folder absent: " << test::ModelsDir();
        processor_ = std::make_unique<Processor>(std::move(*store), 3);
    }
    std::unique_ptr<Processor> processor_;
    TempDir dir_;
};

TEST_F(ProcessorTest, ConstructorSetsTheWorkerBudget) {
    EXPECT_EQ(Par::Threads, 3);
    auto store = test::RealStore();
    // A budget of 0 is raised to 1. The value belongs to the Processor built last, although the
    // fixture's own one, built with 3, is still alive.
    Processor one(std::move(*store), 0);
    EXPECT_EQ(Par::Threads, 1);
}

// The card's detector keeps the memory of its runs in the runtime's arena
// (tens of MiB for 640 x 640) until its sessions are opened again.
TEST_F(ProcessorTest, ReopenedCardModelsHandBackWhatTheirRunsKept) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's allocator keeps no glibc counts";
#endif
#endif
    OrtPool& card = processor_->CardPool();
    YuNetDetector detector(card);
    // Called before the baseline is read, so what getting the model allocates does not count as
    // growth from the runs.
    card.Get("yunet");
    const Rgb image(640, 480);
    const auto inUse = [] {
        // Large blocks are mapped outside the heap and counted in hblkhd, so uordblks alone would
        // miss them. The fields are unsigned; the signed cast lets a later difference fall below
        // zero.
        const struct mallinfo2 m = mallinfo2();
        return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
    };
    const std::int64_t before = inUse();
    for (int i = 0; i < 2; ++i) detector.Detect(image, 0.5f, 0.3f);
    EXPECT_GT(inUse() - before, std::int64_t{8} << 20) << "the arena holds the runs' tensors";
    card.Reopen();
    // The runs had to add more than 8 MiB and less than 4 MiB may remain, so passing both checks
    // means that over 4 MiB went back.
    EXPECT_LT(inUse() - before, std::int64_t{4} << 20);
    EXPECT_TRUE(detector.Detect(image, 0.5f, 0.3f).empty()) << "the model is ready again";
}

// The first specification is accepted elsewhere, so one unknown entry is enough to refuse the
// whole run. The output folder exists beforehand here, so the test asks that it stay empty, not
// that it be absent.
TEST_F(ProcessorTest, UnknownSpecificationFailsBeforeImport) {
    const ProcessResult r = processor_->Process(test::Photo("maxfe_neutral.jpeg").string(), nullptr,
                                                Options(dir_.Path(), {"tr-biometric", "xx-yok"}));
    EXPECT_EQ(r.Summary.Status, "error");
    ASSERT_TRUE(r.Summary.Error);
    EXPECT_TRUE(r.Summary.Error->starts_with("Bilinmeyen ölçü: xx-yok")) << *r.Summary.Error;
    EXPECT_EQ(r.Summary.Input, "maxfe_neutral.jpeg");
    EXPECT_TRUE(r.Summary.TimingsMs.empty());
    EXPECT_FALSE(r.Analysis);
    EXPECT_TRUE(fs::is_empty(dir_.Path()));
}

TEST_F(ProcessorTest, MissingSourceIsAnErrorWithTheImportMessage) {
    const std::string path = (dir_.Path() / "yok.jpg").string();
    const ProcessResult r = processor_->Process(path, nullptr, Options(dir_.Path() / "out"));
    EXPECT_EQ(r.Summary.Status, "error");
    ASSERT_TRUE(r.Summary.Error);
    // The message carries the file name alone, without its folder.
    EXPECT_EQ(*r.Summary.Error, std::string(Importer::kUndecodablePrefix) + "yok.jpg");
    EXPECT_FALSE(fs::exists(dir_.Path() / "out"));
}

TEST_F(ProcessorTest, NoFaceWritesNothing) {
    const ImportResult preloaded = Importer::Load(test::Photo("maxfe_non_face.jpg").string());
    // The preloaded frame is used; the path only names the input.
    const ProcessResult r =
        processor_->Process("/yok/kart/logo.jpg", &preloaded, Options(dir_.Path() / "out"));
    EXPECT_EQ(r.Summary.Status, "no-face");
    EXPECT_FALSE(r.Summary.Error);
    EXPECT_EQ(r.Summary.Input, "logo.jpg");
    EXPECT_EQ(r.Summary.Format, "jpeg");
    EXPECT_EQ(r.Summary.SourcePx,
              (std::vector<std::int32_t>{preloaded.Image.Width(), preloaded.Image.Height()}));
    // Decoding done ahead is reported under its own key, and the plain decode key stays absent
    // because the preloaded frame took its place.
    EXPECT_TRUE(r.Summary.TimingsMs.Find("decode_bg"));
    EXPECT_FALSE(r.Summary.TimingsMs.Find("decode"));
    EXPECT_TRUE(r.Summary.Outputs.empty());
    // The analysis is returned even without a face; the results that would build on it stay unset.
    ASSERT_TRUE(r.Analysis);
    EXPECT_FALSE(r.Analysis->HasFace());
    EXPECT_FALSE(r.Recipe);
    EXPECT_FALSE(r.Master);
    EXPECT_FALSE(r.EditBase);
    EXPECT_TRUE(r.Composed.empty());
    EXPECT_TRUE(r.Reports.empty());
    EXPECT_FALSE(fs::exists(dir_.Path() / "out"));
    EXPECT_GE(r.Summary.TotalMs, 0);

    const std::string json = CoreJson::Write(r.Summary);
    // Members in order; the null error and gate are left out.
    std::size_t at = 0;
    // Each search starts at the previous hit, so a member that is present but written too early is
    // not found and fails the test.
    for (const char* member : {"\"input\": \"logo.jpg\"", "\"status\": \"no-face\"", "\"format\"",
                               "\"source_px\"", "\"head_px\"", "\"timings_ms\"", "\"total_ms\""}) {
        const std::size_t next = json.find(member, at);
        ASSERT_NE(next, std::string::npos) << member << " in " << json;
        at = next;
    }
    EXPECT_EQ(json.find("\"error\""), std::string::npos);
    EXPECT_EQ(json.find("\"gate\""), std::string::npos);
}

TEST_F(ProcessorTest, MissingMattingModelIsAnError) {
    // A model folder holding only the analysis models.
    const fs::path models = dir_.Path() / "models";
    fs::create_directories(models);
    // Links give the store the real analysis models without copying them, and leave modnet as the
    // gap.
    for (const char* sub : {"yunet", "face_landmarker"})
        fs::create_directory_symlink(test::ModelsDir() / sub, models / sub);
    Processor processor(ModelStore(models.string(), ModelManifest::LoadEmbedded()), 2);
    ProcessOptions o = Options(dir_.Path() / "out");
    const ProcessResult r = processor.Process(test::Photo("tf_grace_hopper.jpg").string(), nullptr, o);
    EXPECT_EQ(r.Summary.Status, "error");
    ASSERT_TRUE(r.Summary.Error);
    EXPECT_TRUE(r.Summary.Error->starts_with("model eksik: modnet")) << *r.Summary.Error;
    EXPECT_TRUE(r.Recipe);
    EXPECT_FALSE(r.Master);
    // A develop timing without a crown timing places the failure between those stages: the recipe
    // is already made and stays in the result, the master is not.
    EXPECT_TRUE(r.Summary.TimingsMs.Find("develop"));
    EXPECT_FALSE(r.Summary.TimingsMs.Find("crown"));
    EXPECT_FALSE(fs::exists(dir_.Path() / "out"));
}

}  // namespace
}  // namespace selvano
