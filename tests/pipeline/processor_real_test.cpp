#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "core/compose/composer.h"
#include "core/edit/master_editor.h"
#include "core/imaging/par.h"
#include "core/import/importer.h"
#include "core/hash/sha256.h"
#include "core/master/master_image.h"
#include "core/print/preview_mark.h"
#include "tests/pipeline/pipeline_test_support.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Real photos through the real models; the matting stand-in takes seconds
// per run.
class ProcessorRealTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        auto store = test::RealStore();
        if (store && fs::exists(store->PathOf("modnet-int8")))
            processor_ = new Processor(std::move(*store), 4);
    }
    static void TearDownTestSuite() {
        delete processor_;
        processor_ = nullptr;
    }
    void SetUp() override {
        if (!processor_) GTEST_SKIP() << "shared model folder absent: " << test::ModelsDir();
    }
    ProcessOptions Options(std::vector<std::string> specs) const {
        ProcessOptions o;
        o.Specs = std::move(specs);
        o.OutDir = (dir_.Path() / "calisma").string();
        // As the job service asks: the hair stage only when its model is there.
        o.Matte = MatteOptions{};
        o.Matte->HairPlusAuto = fs::exists(processor_->Pool().Store().PathOf("vitmatte-s"));
        return o;
    }

    static Processor* processor_;
    TempDir dir_;
};

Processor* ProcessorRealTest::processor_ = nullptr;

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Share of the master's top three rows above half alpha.
double TopRowsShare(const MasterImage& m) {
    int count = 0;
    for (int i = 0; i < 3 * m.Width(); ++i) count += m.Alpha()[static_cast<std::size_t>(i)] > 0.5f;
    return static_cast<double>(count) / (3 * m.Width());
}

ImportResult CropTop(const ImportResult& whole, int rows) {
    ImportResult cut = whole;
    const int w = whole.Image.Width(), h = whole.Image.Height() - rows;
    PixelVector<std::uint8_t> px(whole.Image.Rgba8().begin() + static_cast<std::ptrdiff_t>(rows) * w * 4,
                                 whole.Image.Rgba8().end());
    cut.Image = SourceImage(w, h, std::move(px));
    return cut;
}

class ProcessorRealPhotos : public ProcessorRealTest, public testing::WithParamInterface<const char*> {};

TEST_P(ProcessorRealPhotos, WritesMasterPhotosReportsAndRecipe) {
    const fs::path source = test::Photo(GetParam());
    const ProcessResult r =
        processor_->Process(source.string(), nullptr, Options({"tr-biometric", "us-passport-visa"}));
    ASSERT_EQ(r.Summary.Status, "ok") << r.Summary.Error.value_or("");
    const fs::path folder = dir_.Path() / "calisma" / source.stem();

    std::vector<std::string> expected = {(folder / "ana_kopya.png").string()};
    for (const char* id : {"tr-biometric", "us-passport-visa"}) {
        const std::string verdict = *r.Summary.Compliance.Find(id);
        const bool blocked = verdict.ends_with(",print-blocked");
        EXPECT_EQ(blocked, !r.Reports.at(id).PrintAllowed);
        const std::string photo = std::string(id) + (blocked ? "_ONIZLEME.jpg" : ".jpg");
        expected.push_back((folder / photo).string());
        EXPECT_TRUE(fs::exists(folder / (std::string(id) + "_uyum.json")));
        EXPECT_TRUE(fs::exists(folder / (std::string(id) + "_uyum.txt")));
        EXPECT_TRUE(r.Summary.TimingsMs.Find("compose_" + std::string(id)));
        EXPECT_TRUE(r.Summary.TimingsMs.Find("write_" + std::string(id)));
    }
    EXPECT_EQ(r.Reports.at("tr-biometric").Spec, "tr-biometric");
    // Hair off the photo's top edge is reported; on maxfe_neutral the bun,
    // whole in the source, stays inside the photo wherever the eye line
    // leaves room (not on the US photo, whose eye line sits high).
    for (const char* id : {"tr-biometric", "us-passport-visa"}) {
        const ComplianceReport& report = r.Reports.at(id);
        const double share = r.Composed.at(id).TopEdgeSubjectFrac;
        const bool warned = std::any_of(report.Items.begin(), report.Items.end(),
                                        [](const ComplianceItem& i) { return i.Id == "framing_crown"; });
        EXPECT_EQ(warned, share > 0.02 && !r.Recipe->Geometry.HeadClippedTop) << id << " " << share;
    }
    if (source.stem() == "maxfe_neutral") {
        EXPECT_EQ(r.Composed.at("tr-biometric").TopEdgeSubjectFrac, 0);
    }
    // The bun, whole in the source, is whole in the master: the master grew
    // above the usual 0.3 head heights and its top rows hold no person; a
    // head with room above keeps the usual frame.
    ASSERT_TRUE(r.Master && r.Recipe);
    EXPECT_LE(TopRowsShare(*r.Master), 0.01);
    const double topHeads = r.Recipe->Geometry.FrameBoxHeadUnits.at(0);
    if (source.stem() == "maxfe_neutral") {
        EXPECT_GT(topHeads, 0.32);
        EXPECT_LT(topHeads, 0.4);
    } else {
        EXPECT_EQ(topHeads, 0.3);
    }
    for (const char* id : {"tr-biometric", "us-passport-visa"}) EXPECT_EQ(r.Composed.at(id).TopCutSubjectFrac, 0) << id;
    expected.push_back((folder / "tarif.json").string());
    EXPECT_EQ(r.Summary.Outputs, expected);
    for (const std::string& p : expected) EXPECT_GT(fs::file_size(p), 0u) << p;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 8);

    // The recipe on disk is the one returned and reads back.
    ASSERT_TRUE(r.Recipe && r.Master);
    const std::string tarif = ReadText(folder / "tarif.json");
    EXPECT_EQ(tarif, r.Recipe->ToJson());
    const Recipe back = Recipe::FromJson(tarif);
    EXPECT_EQ(back.Outputs.size(), 2u);
    EXPECT_EQ(back.Master.File, "ana_kopya.png");
    EXPECT_EQ(back.Source.FileName, source.filename().string());
    EXPECT_EQ(back.App.Threads, 4);
    EXPECT_EQ(back.Retouch.Params.SkinSmooth, 0.25);
    EXPECT_EQ(r.Recipe->TimingsMs, r.Summary.TimingsMs);
    const MasterImage png = MasterImage::LoadPng((folder / "ana_kopya.png").string());
    EXPECT_EQ(png.Width(), r.Master->Width());
    const std::string pngBytes = ReadText(folder / "ana_kopya.png");
    EXPECT_EQ(r.Recipe->Master.Sha256,
              Sha256::Hex(std::span(reinterpret_cast<const std::uint8_t*>(pngBytes.data()), pngBytes.size())));
    EXPECT_EQ(r.Summary.MasterPx, (std::vector<std::int32_t>{r.Master->Width(), r.Master->Height()}));

    for (const char* label : {"decode", "yunet", "landmarks", "master_warp", "develop", "crown",
                              "retouch", "master_png"})
        EXPECT_TRUE(r.Summary.TimingsMs.Find(label)) << label;
    EXPECT_GT(r.Summary.TotalMs, 0);

    // Edits re-render from the kept base, the same way every time.
    ASSERT_TRUE(r.EditBase);
    EditParams e;
    e.Light = LightEdit{0.3, 0, 0.4, 0.1, true, 2};
    e.SkinSmooth = 0.9;
    const EditResult a = MasterEditor::Render(*r.EditBase, e, true);
    const EditResult b = MasterEditor::Render(*r.EditBase, e, true);
    EXPECT_EQ(a.Master.Rgb(), b.Master.Rgb());
    EXPECT_EQ(a.Notes, (std::vector<std::string>{MasterEditor::kStrengthNote}));
    EXPECT_DOUBLE_EQ(a.Retouch.SkinSmooth, RetouchParams::SkinSmoothLimit);
}

INSTANTIATE_TEST_SUITE_P(Photos, ProcessorRealPhotos,
                         testing::Values("maxfe_neutral.jpeg", "tf_grace_hopper.jpg"),
                         [](const auto& info) {
                             return fs::path(info.param).stem().string();
                         });

// The master is saved beside the composition; its failure still fails the
// run and no recipe is written.
TEST_F(ProcessorRealTest, MasterWriteFailureFailsTheRun) {
    const fs::path source = test::Photo("tf_grace_hopper.jpg");
    const fs::path folder = dir_.Path() / "calisma" / source.stem();
    fs::create_directories(folder / "ana_kopya.png");
    const ProcessResult r = processor_->Process(source.string(), nullptr, Options({"tr-biometric"}));
    EXPECT_EQ(r.Summary.Status, "error");
    // The failure names the file and why, in Turkish.
    EXPECT_EQ(r.Summary.Error.value_or(""),
              "yazılamadı: " + (folder / "ana_kopya.png").string() + ": dosya değil, klasör (Is a directory)");
    EXPECT_FALSE(fs::exists(folder / "tarif.json"));
}

// The photos are composed side by side and beside the master save: each
// must be what composing the returned master on its own gives, its file
// that photo's encoding, and the timings keep the order of the steps.
TEST_F(ProcessorRealTest, PhotosComposedSideBySideEqualThoseComposedAlone) {
    const fs::path source = test::Photo("tf_grace_hopper.jpg");
    const std::vector<std::string> ids = {"tr-biometric", "us-passport-visa"};
    const ProcessResult r = processor_->Process(source.string(), nullptr, Options(ids));
    ASSERT_EQ(r.Summary.Status, "ok") << r.Summary.Error.value_or("");
    ASSERT_TRUE(r.Master && r.Recipe);
    const fs::path folder = dir_.Path() / "calisma" / source.stem();
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const PhotoSpec& spec = processor_->Specs().Get(ids[k]);
        const ComposeResult alone = Composer::Compose(*r.Master, r.Recipe->Geometry, spec);
        EXPECT_EQ(r.Composed.at(ids[k]), alone) << ids[k];
        std::optional<std::int32_t> maxKb;
        if (spec.Digital) maxKb = spec.Digital->MaxKb;
        // A preview is written with its mark.
        const bool preview = !r.Reports.at(ids[k]).PrintAllowed;
        const std::vector<std::uint8_t> jpeg =
            Composer::EncodeJpeg(preview ? PreviewMark::Apply(alone.Image) : alone.Image, alone.Dpi, 95, maxKb);
        EXPECT_EQ(ReadText(folder / r.Recipe->Outputs[k].File), std::string(jpeg.begin(), jpeg.end())) << ids[k];
    }
    std::vector<std::string> tail;
    for (const auto& [label, ms] : r.Summary.TimingsMs) {
        if (label == "master_png" || label.starts_with("compose_") || label.starts_with("write_")) {
            tail.push_back(label);
            EXPECT_GT(ms, 0) << label;
        }
    }
    EXPECT_EQ(tail, (std::vector<std::string>{"master_png", "compose_tr-biometric", "write_tr-biometric",
                                              "compose_us-passport-visa", "write_us-passport-visa"}));
}

// maxfe_neutral cut by one edge of the frame: through the subject's right
// eye, through the left eye, through the forehead. The face stays as it is
// (no turn), fails its framing and is never printed as official, biometric
// or not; the preview photo carries its mark.
TEST_F(ProcessorRealTest, FaceCutByTheFrameEdgeIsNotPrinted) {
    const fs::path source = test::Photo("maxfe_neutral.jpeg");
    const ImportResult whole = Importer::Load(source.string());
    ASSERT_EQ(whole.Image.BitDepth(), 8);
    struct Row {
        const char* Edge;
        int X0, Y0, X1, Y1;
        const char* Spec;
    };
    const int fw = whole.Image.Width(), fh = whole.Image.Height();
    const Row rows[] = {
        {"sol", 400, 0, fw, fh, "tr-biometric"},
        {"sol", 400, 0, fw, fh, "tr-vesikalik"},
        {"sağ", 0, 0, 600, fh, "tr-vesikalik"},
        {"üst", 0, 300, fw, fh, "tr-vesikalik"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.Edge) + " " + row.Spec);
        ImportResult imported = whole;
        const int w = row.X1 - row.X0, h = row.Y1 - row.Y0;
        PixelVector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            std::copy_n(whole.Image.Rgba8().data() + (static_cast<std::size_t>(y + row.Y0) * fw + row.X0) * 4,
                        static_cast<std::size_t>(w) * 4, px.data() + static_cast<std::size_t>(y) * w * 4);
        imported.Image = SourceImage(w, h, std::move(px));

        const ProcessResult r = processor_->Process(source.string(), &imported, Options({row.Spec}));
        ASSERT_EQ(r.Summary.Status, "ok") << r.Summary.Error.value_or("");
        EXPECT_EQ(r.Recipe->Source.AutoRotationDeg, 0) << r.Recipe->Source.OrientationDecision;
        const ComplianceReport& report = r.Reports.at(row.Spec);
        const auto item = std::find_if(report.Items.begin(), report.Items.end(),
                                       [](const ComplianceItem& i) { return i.Id == "framing_head"; });
        ASSERT_NE(item, report.Items.end());
        EXPECT_EQ(item->Level, "fail");
        EXPECT_NE(item->Detail.find(row.Edge), std::string::npos) << item->Detail;
        EXPECT_FALSE(report.PrintAllowed);
        EXPECT_EQ(*r.Summary.Compliance.Find(row.Spec), "fail,print-blocked");
        const fs::path folder = dir_.Path() / "calisma" / source.stem();
        const fs::path preview = folder / (std::string(row.Spec) + "_ONIZLEME.jpg");
        ASSERT_TRUE(fs::exists(preview));
        EXPECT_FALSE(fs::exists(folder / (std::string(row.Spec) + ".jpg")));

        // The file is the composed photo with a red mark across its middle.
        const Bitmap& plain = r.Composed.at(row.Spec).Image;
        const SourceImage written = Importer::Load(preview.string()).Image;
        ASSERT_EQ(written.Width(), plain.Width);
        ASSERT_EQ(written.Height(), plain.Height);
        int marked = 0;
        for (int y = plain.Height / 4; y < plain.Height * 3 / 4; ++y) {
            for (int x = plain.Width / 4; x < plain.Width * 3 / 4; ++x) {
                const std::uint8_t* a = plain.Row(y) + 4 * x;
                const std::uint8_t* b = written.Rgba8().data() + (static_cast<std::size_t>(y) * plain.Width + x) * 4;
                marked += b[0] - b[1] > a[0] - a[1] + 60;
            }
        }
        EXPECT_GT(marked, plain.Width * plain.Height / 50);
    }
}

// maxfe_neutral's bun starts about 14 source rows below the top, 27 above
// where the usual master begins. With the top 20 rows taken off, the source
// holds part of the bun above the usual master: the master grows up to the
// source's edge, and the bun cut there is reported, not moved down to show
// a straight top under background.
TEST_F(ProcessorRealTest, BunTheSourceCutsIsReported) {
    const fs::path source = test::Photo("maxfe_neutral.jpeg");
    const ImportResult cut = CropTop(Importer::Load(source.string()), 20);
    const ProcessResult r = processor_->Process(source.string(), &cut, Options({"tr-biometric"}));
    ASSERT_EQ(r.Summary.Status, "ok") << r.Summary.Error.value_or("");
    EXPECT_TRUE(r.Recipe->Geometry.HeadClippedTop);
    EXPECT_GT(r.Recipe->Geometry.FrameBoxHeadUnits.at(0), 0.3);
    const ComplianceReport& report = r.Reports.at("tr-biometric");
    const auto item = std::find_if(report.Items.begin(), report.Items.end(),
                                   [](const ComplianceItem& i) { return i.Id == "framing_top"; });
    ASSERT_NE(item, report.Items.end());
    EXPECT_EQ(item->Level, "fail");
    EXPECT_EQ(r.Summary.Compliance.Find("tr-biometric")->rfind("fail", 0), 0u);
}

TEST_F(ProcessorRealTest, WithoutWritesNothingIsWrittenAndRepeatsKeepTheLast) {
    ProcessOptions o = Options({"tr-biometric", "schengen-visa", "tr-biometric"});
    o.WriteMaster = false;
    o.WriteOutputs = false;
    o.Retouch = RetouchParams{};
    o.Retouch->SkinSmooth = 0.8;
    const ProcessResult r = processor_->Process(test::Photo("tf_grace_hopper.jpg").string(), nullptr, o);
    ASSERT_EQ(r.Summary.Status, "ok") << r.Summary.Error.value_or("");
    EXPECT_FALSE(fs::exists(dir_.Path() / "calisma"));
    EXPECT_TRUE(r.Summary.Outputs.empty());
    EXPECT_EQ(r.Composed.size(), 2u);
    EXPECT_EQ(r.Reports.size(), 2u);
    EXPECT_EQ(r.Summary.Compliance.size(), 2u);
    EXPECT_TRUE(r.Summary.TimingsMs.Find("compose_schengen-visa"));
    EXPECT_FALSE(r.Summary.TimingsMs.Find("write_tr-biometric"));
    EXPECT_FALSE(r.Summary.TimingsMs.Find("master_png"));
    EXPECT_TRUE(r.Recipe->Outputs.empty());
    // A biometric specification clamps the strengths; the base keeps the request.
    EXPECT_DOUBLE_EQ(r.Recipe->Retouch.Params.SkinSmooth, RetouchParams::SkinSmoothLimit);
    EXPECT_DOUBLE_EQ(r.EditBase->Retouch.SkinSmooth, 0.8);
}

}  // namespace
}  // namespace selvano
