#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <future>
#include <set>
#include <thread>

#include "app/services/import_session.h"
#include "core/analyze/face_analyzer.h"
#include "core/analyze/sface_embedder.h"
#include "core/analyze/shot_scorer.h"
#include "core/imaging/affine.h"
#include "core/imaging/pixel_buffer.h"
#include "core/imaging/warp.h"
#include "core/import/importer.h"
#include "core/print/sheet_image.h"
#include "app/services/bitmaps.h"
#include "core/pipeline/processor.h"
#include "tests/import/raw_test_support.h"
#include "tests/services/job_test_support.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Seen {
    std::string Name;
    FrameEvent Event;
    std::string Label;
};

// Collects the session's events in the order they were raised.
class Recorder {
public:
    void Attach(ImportSession& session) {
        session.OnChanged([this](FrameData& f, FrameEvent e) {
            std::lock_guard lock(m_);
            events_.push_back({f.Name, e, f.Label});
        });
        session.OnAllScored([this] {
            std::lock_guard lock(m_);
            ++allScored_;
            cv_.notify_all();
        });
    }
    bool WaitAllScored(std::chrono::seconds limit) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return allScored_ > 0; });
    }
    std::vector<Seen> Events() {
        std::lock_guard lock(m_);
        return events_;
    }
    int AllScored() {
        std::lock_guard lock(m_);
        return allScored_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Seen> events_;
    int allScored_ = 0;
};

// Records the session and runs it until it ended; false when AllScored did
// not come within the limit.
bool RunToEnd(ImportSession& session, Recorder& rec, std::chrono::seconds limit) {
    rec.Attach(session);
    session.Start();
    if (!rec.WaitAllScored(limit)) return false;
    session.Start().get();
    return true;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ImportSessionTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (test::AnalysisModelsPresent()) engine_ = test::MakeProcessor(test::SharedModels()).release();
    }
    static void TearDownTestSuite() {
        delete engine_;
        engine_ = nullptr;
    }
    void SetUp() override {
        if (!engine_) GTEST_SKIP() << "shared models absent: " << test::SharedModels();
        setenv("SELVANO_NATIVE", SELVANO_SHIM_DIR, 0);
        // Camera clocks are read in the computer's zone.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    CardFrame Frame(const std::string& name) {
        const fs::path p = dir_.Path() / name;
        CardFrame f;
        f.Path = p.string();
        f.Name = name;
        f.MtimeUtc = std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000 + ++clock_));
        f.Size = static_cast<std::int64_t>(fs::file_size(p));
        return f;
    }
    CardFrame Copy(const std::string& photo, const std::string& name) {
        fs::copy_file(test::Photo(photo), dir_.Path() / name);
        return Frame(name);
    }
    // A raw file with a JPEG companion of the same name, as cameras write them.
    CardFrame Dng(const std::string& stem, const test::DngSpec& spec) {
        test::WriteDng(dir_.Path() / (stem + ".dng"), spec);
        std::ofstream(dir_.Path() / (stem + ".JPG"), std::ios::binary)
            .write(reinterpret_cast<const char*>(spec.PreviewJpeg.data()),
                   static_cast<std::streamsize>(spec.PreviewJpeg.size()));
        CardFrame f = Frame(stem + ".dng");
        f.Companion = (dir_.Path() / (stem + ".JPG")).string();
        return f;
    }

    static Processor* engine_;
    test::ScratchDir dir_;
    int clock_ = 0;
};

Processor* ImportSessionTest::engine_ = nullptr;

TEST_F(ImportSessionTest, CardOfJpegsAndRawPairs) {
    // A raw whose embedded JPEG (the portrait) can stand in for the decode.
    test::DngSpec good;
    good.Width = 900;
    good.Height = 1136;
    good.PreviewJpeg = ReadBytes(test::Photo("fr_obama.jpg"));
    good.PreviewWidth = 910;
    good.PreviewHeight = 1137;
    // Taken a second before the card's first file time, like the other frames.
    good.DateTime = "2023:11:14 22:13:20";
    // A large raw with a thumbnail too small to score: decoded, slowly.
    test::DngSpec large;
    large.Width = 8000;
    large.Height = 6000;
    large.PreviewJpeg = test::FlatJpeg(160, 120, 90, 120, 150);
    large.PreviewWidth = 160;
    large.PreviewHeight = 120;

    std::vector<CardFrame> frames = {Dng("DSC_0001", good), Copy("fr_obama2.jpg", "DSC_0002.jpg"),
                                     Copy("maxfr_Paul.jpeg", "DSC_0003.jpg"), Dng("DSC_0004", large),
                                     Copy("maxfr_Paul2.jpeg", "DSC_0005.jpg"),
                                     Copy("tf_grace_hopper.jpg", "DSC_0006.jpg")};
    std::ofstream(dir_.Path() / "DSC_0007.jpg") << "not a JPEG";
    frames.push_back(Frame("DSC_0007.jpg"));

    ImportSession session(frames, *engine_);
    Recorder rec;
    ASSERT_TRUE(RunToEnd(session, rec, 120s));

    const std::vector<Seen> events = rec.Events();
    std::size_t firstScored = events.size();
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].Event == FrameEvent::Scored) firstScored = std::min(firstScored, i);
    ASSERT_LT(firstScored, events.size());

    std::map<std::string, std::vector<Seen>> byFrame;
    for (std::size_t i = 0; i < events.size(); ++i) {
        byFrame[events[i].Name].push_back(events[i]);
        if (events[i].Event == FrameEvent::Shown && byFrame[events[i].Name].size() == 1) {
            EXPECT_LT(i, firstScored) << events[i].Name << " first shown after a frame was scored";
        }
    }
    // The large raw holds back none of the frames after it: they are on
    // screen while it is still decoding.
    const auto shownAt = [&](const std::string& name, const std::string& label) {
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i].Event == FrameEvent::Shown && events[i].Name == name &&
                (label.empty() || events[i].Label == label))
                return i;
        return events.size();
    };
    const std::size_t rawDecoded = shownAt("DSC_0004.dng", "yarım boy RAW");
    ASSERT_LT(rawDecoded, events.size());
    for (const char* later : {"DSC_0005.jpg", "DSC_0006.jpg"}) EXPECT_LT(shownAt(later, ""), rawDecoded) << later;

    for (const CardFrame& f : frames) {
        const auto& seen = byFrame[f.Name];
        const int ends = static_cast<int>(std::count_if(seen.begin(), seen.end(), [](const Seen& s) {
            return s.Event == FrameEvent::Scored || s.Event == FrameEvent::Failed;
        }));
        EXPECT_EQ(ends, 1) << f.Name;
    }
    EXPECT_EQ(rec.AllScored(), 1);

    auto frame = [&](const std::string& name) -> FrameData& { return *session.Frames().at((dir_.Path() / name).string()); };
    // Shown once from the embedded JPEG and scored from it.
    EXPECT_EQ(byFrame["DSC_0001.dng"].size(), 2u);
    EXPECT_EQ(frame("DSC_0001.dng").Label, "gömülü JPEG 910×1137");
    EXPECT_TRUE(frame("DSC_0001.dng").Score);
    EXPECT_LT(frame("DSC_0001.dng").Width, 910);
    ASSERT_TRUE(frame("DSC_0001.dng").CaptureTime);
    // Shown from the thumbnail, then from the half-size decode; no face.
    ASSERT_EQ(byFrame["DSC_0004.dng"].size(), 3u);
    EXPECT_EQ(byFrame["DSC_0004.dng"][0].Label, "gömülü JPEG 160×120");
    EXPECT_EQ(byFrame["DSC_0004.dng"][1].Label, "yarım boy RAW");
    EXPECT_EQ(byFrame["DSC_0004.dng"][2].Event, FrameEvent::Scored);
    EXPECT_EQ(frame("DSC_0004.dng").Width, 4000);
    EXPECT_FALSE(frame("DSC_0004.dng").Score);
    EXPECT_EQ(frame("DSC_0002.jpg").Label, "JPEG");
    EXPECT_FALSE(std::isnan(frame("DSC_0002.jpg").ShownMs));
    EXPECT_GE(frame("DSC_0002.jpg").ScoredMs, frame("DSC_0002.jpg").ShownMs);
    // The damaged file.
    ASSERT_EQ(byFrame["DSC_0007.jpg"].size(), 1u);
    EXPECT_EQ(byFrame["DSC_0007.jpg"][0].Event, FrameEvent::Failed);
    ASSERT_TRUE(frame("DSC_0007.jpg").Error);
    EXPECT_FALSE(frame("DSC_0007.jpg").Thumb.lock());
    EXPECT_FALSE(frame("DSC_0007.jpg").CardImage);

    const GroupingResult groups = session.Group();
    auto groupOf = [&](const std::string& name) {
        const std::string path = (dir_.Path() / name).string();
        for (const FrameGroup& g : groups.Groups)
            if (std::find(g.Frames.begin(), g.Frames.end(), path) != g.Frames.end()) return g.Id;
        return -1;
    };
    EXPECT_NE(groupOf("DSC_0001.dng"), -1);
    EXPECT_EQ(groupOf("DSC_0001.dng"), groupOf("DSC_0002.jpg"));
    EXPECT_EQ(groupOf("DSC_0003.jpg"), groupOf("DSC_0005.jpg"));
    EXPECT_NE(groupOf("DSC_0001.dng"), groupOf("DSC_0003.jpg"));
    EXPECT_NE(groupOf("DSC_0006.jpg"), groupOf("DSC_0001.dng"));
    EXPECT_NE(groupOf("DSC_0006.jpg"), groupOf("DSC_0003.jpg"));
    for (const auto& [path, f] : session.Frames()) EXPECT_FALSE(f->Embedding) << path;
}

// The analysis as compared: NaN measurements made comparable, the landmark
// points instead of their object, the orientation without its time.
FaceAnalysis Comparable(FaceAnalysis a) {
    if (a.Metrics && std::isnan(a.Metrics->BackgroundUnevenness)) a.Metrics->BackgroundUnevenness = -1;
    if (a.Orientation) a.Orientation->ExtraMs = 0;
    a.Landmarks.reset();
    return a;
}

// Frames measured side by side must come out as one analyser working through
// them one by one: every frame of the shared photos (faces, several people,
// no face, on its side) keeps its own analysis, score and embedding.
TEST_F(ImportSessionTest, EveryFrameScoredAsTheAnalyserScoresItAlone) {
    std::vector<CardFrame> frames;
    for (const auto& entry : fs::directory_iterator(test::SharedData() / "photos")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".jpg" && ext != ".jpeg" && ext != ".png") continue;
        frames.push_back(Copy(entry.path().filename().string(), entry.path().filename().string()));
    }
    // On its side without an orientation tag: the analyser turns it.
    const SourceImage turned = Importer::Load(test::Photo("maxfr_Paul.jpeg").string()).Image.RotateQuarter(1);
    const std::vector<std::uint8_t> jpeg = SheetImage::EncodeJpeg(Bitmaps::FromSource(turned, 10000).Image, 95);
    std::ofstream(dir_.Path() / "turned.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    frames.push_back(Frame("turned.jpg"));
    ASSERT_GE(frames.size(), 10u);

    ImportSession session(frames, *engine_);
    Recorder rec;
    ASSERT_TRUE(RunToEnd(session, rec, 300s));

    const FaceAnalyzer analyzer(engine_->Pool());
    const SFaceEmbedder embedder(engine_->Pool());
    int faces = 0, turns = 0;
    for (const CardFrame& f : frames) {
        SCOPED_TRACE(f.Name);
        const FrameData& got = *session.Frames().at(f.Path);
        ImportResult decoded = Importer::Load(f.Path);
        SourceImage image = decoded.Image;
        const FaceAnalysis want = analyzer.Analyze(image, decoded.Format, std::nullopt, {}, true, 1,
                                                   decoded.ExifOrientation);
        ASSERT_TRUE(got.Analysis);
        EXPECT_EQ(Comparable(*got.Analysis), Comparable(want));
        ASSERT_EQ(got.Analysis->HasFace(), want.HasFace());
        EXPECT_EQ(got.Width, image.Width());
        EXPECT_EQ(got.Height, image.Height());
        if (!want.HasFace()) {
            EXPECT_FALSE(got.Score);
            continue;
        }
        ++faces;
        if (want.Orientation && want.Orientation->AppliedRotationDeg != 0) ++turns;
        EXPECT_EQ(got.Analysis->Landmarks->X, want.Landmarks->X);
        EXPECT_EQ(got.Analysis->Landmarks->Y, want.Landmarks->Y);
        ASSERT_TRUE(got.Score);
        EXPECT_EQ(*got.Score, ShotScorer::Score(want));
        ASSERT_TRUE(got.Embedding);
        EXPECT_EQ(*got.Embedding, embedder.Embed(image, *want.Face));
    }
    EXPECT_GE(faces, 8);
    EXPECT_GE(turns, 1);
}

// The display budget lets go of images; asked for again, a frame's display
// image comes back as it was shown, turned as analysis turned the frame.
// The shared portrait turned on its side without an orientation tag, so
// that analysis turns it upright.
std::vector<std::uint8_t> Sideways() {
    const std::vector<std::uint8_t> upright = ReadBytes(test::Photo("fr_obama.jpg"));
    tjhandle tj = tjInitTransform();
    tjtransform turn{};
    turn.op = TJXOP_ROT90;
    turn.options = TJXOPT_TRIM;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> sideways;
    if (tjTransform(tj, upright.data(), upright.size(), 1, &out, &size, &turn, 0) == 0) sideways.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return sideways;
}

TEST_F(ImportSessionTest, ADisplayImageLetGoIsMadeAgainAsShown) {
    const std::vector<std::uint8_t> sideways = Sideways();
    ASSERT_FALSE(sideways.empty());
    std::ofstream(dir_.Path() / "DSC_0001.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(sideways.data()), static_cast<std::streamsize>(sideways.size()));
    const std::vector<CardFrame> frames = {Frame("DSC_0001.jpg"), Copy("fr_obama2.jpg", "DSC_0002.jpg")};

    ImportSession session(frames, *engine_);
    std::mutex m;
    std::map<std::string, Bitmap> shown;
    std::promise<void> scored;
    session.OnChanged([&](FrameData& f, FrameEvent e) {
        if (e != FrameEvent::Shown) return;
        std::lock_guard lock(m);
        shown[f.Name] = *f.Thumb.lock();
    });
    session.OnAllScored([&] { scored.set_value(); });
    session.Start();
    ASSERT_EQ(scored.get_future().wait_for(120s), std::future_status::ready);
    session.Start().get();
    ASSERT_EQ(session.Frames().at(frames[0].Path)->Label, "JPEG · yön düzeltildi");

    session.Displays().Clear();
    for (const CardFrame& f : frames) {
        EXPECT_FALSE(session.Frames().at(f.Path)->Thumb.lock()) << f.Name;
        const std::shared_ptr<const Bitmap> again = session.Display(f.Path);
        ASSERT_TRUE(again) << f.Name;
        EXPECT_TRUE(*again == shown.at(f.Name)) << f.Name;
        EXPECT_EQ(session.Displays().Find(f.Path), again) << f.Name;
        EXPECT_NE(session.Frames().at(f.Path)->CardImage, nullptr) << f.Name;
    }
    EXPECT_FALSE(session.Display((dir_.Path() / "none.jpg").string()));
}

// Once a card is scored the session keeps display images only within the
// idle budget, decodes no full frame before a job asks for it, and a decode
// or display image made from then on leaves no freed blocks behind in the
// allocator's cache.
TEST_F(ImportSessionTest, AScoredCardGivesBackWhatScoringTook) {
    std::vector<CardFrame> frames;
    const char* photos[] = {"fr_obama.jpg", "maxfe_neutral.jpeg", "maxfe_group.jpeg"};
    for (int i = 0; i < 16; ++i) frames.push_back(Copy(photos[i % 3], "DSC_" + std::to_string(100 + i) + ".jpg"));
    ImportSession session(frames, *engine_);
    Recorder rec;
    ASSERT_TRUE(RunToEnd(session, rec, 300s));
    EXPECT_GT(static_cast<std::int64_t>(frames.size()) * 900 * 1100 * 4, DisplayStore::IdleBudget)
        << "the card's display images would not fit";
    EXPECT_LE(session.Displays().KeptBytes(), DisplayStore::IdleBudget);

    session.Displays().Clear();
    for (const CardFrame& f : frames) {
        const std::shared_ptr<const Bitmap> again = session.Display(f.Path);
        ASSERT_TRUE(again) << f.Name;
        EXPECT_GE(again->Pixels.size(), std::size_t{2} << 20) << "a block the cache would keep";
        EXPECT_EQ(PixelBlocks::CachedBytes(), 0u) << f.Name;
    }
    EXPECT_EQ(session.Queue().KeptBytes(), 0) << "no full frame decoded ahead";

    const ImportTask job = session.Queue().Get(frames[1].Path);
    ASSERT_TRUE(job.WaitFor(120s));
    EXPECT_EQ(job.Result().Image.Width(), 961);
    // The queue counts a decode just after handing it out.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (session.Queue().KeptBytes() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_GT(session.Queue().KeptBytes(), 0);
    EXPECT_EQ(PixelBlocks::CachedBytes(), 0u);
}

// A JPEG with an Exif block that holds only the orientation, in front of
// the rest of the file.
std::vector<std::uint8_t> WithOrientation(const std::vector<std::uint8_t>& jpeg, int orientation) {
    const std::uint8_t tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                                 static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0};
    const std::size_t len = 2 + 6 + sizeof tiff;
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    const std::uint8_t head[] = {0xFF, 0xE1, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len & 0xFF),
                                 'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), std::begin(head), std::end(head));
    out.insert(out.end(), std::begin(tiff), std::end(tiff));
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Mean and largest difference of the colour bytes of two same-size bitmaps.
std::pair<double, int> Difference(const Bitmap& a, const Bitmap& b) {
    double sum = 0;
    int most = 0;
    std::size_t count = 0;
    for (int y = 0; y < a.Height; ++y)
        for (int x = 0; x < a.Width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int{a.Row(y)[x * 4 + c]} - int{b.Row(y)[x * 4 + c]});
                sum += d;
                most = std::max(most, d);
                ++count;
            }
    return {sum / static_cast<double>(count), most};
}

// Frames beyond the strip's first view are shown with their card picture
// only; their display image is made when asked for, the same as a frame shown
// with one, and a frame analysis turns gets an upright card picture either
// way.
TEST_F(ImportSessionTest, LaterFramesGetTheirDisplayImageWhenAskedFor) {
    const std::vector<std::uint8_t> sideways = Sideways();
    ASSERT_FALSE(sideways.empty());
    const std::size_t n = ImportSession::EagerDisplays + 2;
    std::vector<CardFrame> frames;
    for (std::size_t i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "DSC_%04zu.jpg", i);
        if (i == 0 || i == n - 1) {
            std::ofstream(dir_.Path() / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(sideways.data()), static_cast<std::streamsize>(sideways.size()));
            frames.push_back(Frame(name));
        } else {
            frames.push_back(Copy("fr_obama2.jpg", name));
        }
    }

    ImportSession session(frames, *engine_);
    std::mutex m;
    std::map<std::string, bool> withDisplay;  // of the last Shown
    std::promise<void> scored;
    session.OnChanged([&](FrameData& f, FrameEvent e) {
        if (e != FrameEvent::Shown) return;
        std::lock_guard lock(m);
        withDisplay[f.Name] = f.Thumb.lock() != nullptr;
    });
    session.OnAllScored([&] { scored.set_value(); });
    session.Start();
    ASSERT_EQ(scored.get_future().wait_for(120s), std::future_status::ready);
    session.Start().get();

    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(withDisplay.at(frames[i].Name), i < ImportSession::EagerDisplays) << i;
    const FrameData& first = *session.Frames().at(frames.front().Path);
    const FrameData& last = *session.Frames().at(frames.back().Path);
    EXPECT_EQ(last.Label, "JPEG · yön düzeltildi");
    EXPECT_EQ(last.ThumbScale, first.ThumbScale);
    ASSERT_EQ(last.CardImage->Width, first.CardImage->Width);
    ASSERT_EQ(last.CardImage->Height, first.CardImage->Height);
    EXPECT_LT(first.CardImage->Width, first.CardImage->Height) << "upright";
    EXPECT_LT(Difference(*last.CardImage, *first.CardImage).first, 3.0);
    const std::shared_ptr<const Bitmap> made = session.Display(frames.back().Path);
    const std::shared_ptr<const Bitmap> shown = session.Display(frames.front().Path);
    ASSERT_TRUE(made && shown);
    EXPECT_TRUE(*made == *shown);
}

// Frames larger than the display image are shown and scored from a
// half-size decode: the display image has the size of the full decode's and
// nearly its pixels, the score and the head size stay within a point and a
// percent of the full decode's, an Exif turn still stands the frame up, and
// the full queue gives the full frame with its hash for the job.
// The shared portrait enlarged four times (3640 x 4548) as a JPEG named name,
// upright or stored on its side and turned upright by orientation 6.
void WriteLarge(const fs::path& path, bool onItsSide) {
    const SourceImage photo = Importer::Load(test::Photo("fr_obama.jpg").string()).Image;
    FloatMap validity;
    const Bitmap big =
        Warp::Apply(photo, photo.Width() * 4, photo.Height() * 4, validity, Affine::RotateScale(0, 0.25)).ToBitmap();
    std::vector<std::uint8_t> jpeg = SheetImage::EncodeJpeg(big, 92);
    if (onItsSide) {
        const SourceImage side = SourceImage::FromBitmap(big).RotateQuarter(-1);
        Bitmap sideBitmap(side.Width(), side.Height());
        std::copy(side.Rgba8().begin(), side.Rgba8().end(), sideBitmap.Pixels.begin());
        jpeg = WithOrientation(SheetImage::EncodeJpeg(sideBitmap, 92), 6);
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
}

TEST_F(ImportSessionTest, LargeFramesAreScoredFromAHalfSizeDecode) {
    const SourceImage photo = Importer::Load(test::Photo("fr_obama.jpg").string()).Image;
    const int bigW = photo.Width() * 4, bigH = photo.Height() * 4;
    WriteLarge(dir_.Path() / "DSC_0001.jpg", false);
    WriteLarge(dir_.Path() / "DSC_0002.jpg", true);
    const std::vector<CardFrame> frames = {Frame("DSC_0001.jpg"), Frame("DSC_0002.jpg")};

    ImportSession session(frames, *engine_);
    std::mutex m;
    std::map<std::string, Bitmap> shown;
    session.OnChanged([&](FrameData& f, FrameEvent e) {
        if (e != FrameEvent::Shown) return;
        std::lock_guard lock(m);
        shown[f.Name] = *f.Thumb.lock();
    });
    std::promise<void> scored;
    session.OnAllScored([&] { scored.set_value(); });
    session.Start();
    ASSERT_EQ(scored.get_future().wait_for(120s), std::future_status::ready);
    session.Start().get();

    const FaceAnalyzer analyzer(engine_->Pool());
    for (const CardFrame& f : frames) {
        SCOPED_TRACE(f.Name);
        const FrameData& got = *session.Frames().at(f.Path);
        ImportResult full = Importer::Load(f.Path);
        ASSERT_EQ(full.Image.Width(), bigW);
        ASSERT_EQ(full.Image.Height(), bigH);
        EXPECT_EQ(got.Label, "JPEG");
        EXPECT_EQ(got.Width, (bigW + 1) / 2);
        EXPECT_EQ(got.Height, (bigH + 1) / 2);
        // The frame's own size is what the operator reads.
        EXPECT_EQ(got.FullWidth, bigW);
        EXPECT_EQ(got.FullHeight, bigH);

        const Bitmap today = Bitmaps::FromSource(full.Image, ImportSession::ThumbSide).Image;
        const Bitmap& display = shown.at(f.Name);
        ASSERT_EQ(display.Width, today.Width);
        ASSERT_EQ(display.Height, today.Height);
        const auto [mean, most] = Difference(display, today);
        EXPECT_LT(mean, 1.0);
        EXPECT_LT(most, 32);
        EXPECT_NEAR(got.ThumbScale * got.Width, display.Width, 1.0);

        SourceImage image = full.Image;
        const FaceAnalysis want = analyzer.Analyze(image, full.Format, std::nullopt, {}, true, 1, full.ExifOrientation);
        ASSERT_TRUE(want.HasFace());
        ASSERT_TRUE(got.Analysis && got.Analysis->HasFace());
        ASSERT_TRUE(got.Score);
        EXPECT_NEAR(got.Score->Total, ShotScorer::Score(want).Total, 1.0);
        EXPECT_NEAR(got.Analysis->Gate->HeadPx, want.Gate->HeadPx, 0.01 * want.Gate->HeadPx);
        EXPECT_EQ(got.Analysis->Gate->Level, want.Gate->Level);

        const ImportTask job = session.Queue().Get(f.Path);
        ASSERT_TRUE(job.WaitFor(60s));
        EXPECT_EQ(job.Result().Image.Width(), bigW);
        EXPECT_EQ(job.Result().Image.Height(), bigH);
        EXPECT_EQ(job.Result().Sha256, Importer::Sha256(f.Path));
    }

    // Let go and asked for again: made again from the half-size decode.
    session.Displays().Clear();
    for (const CardFrame& f : frames) {
        const std::shared_ptr<const Bitmap> again = session.Display(f.Path);
        ASSERT_TRUE(again) << f.Name;
        EXPECT_TRUE(*again == shown.at(f.Name)) << f.Name;
    }
}

// The first frame goes on screen from a quick reduced decode and is then
// shown again with its display image proper; the other frames are shown
// once. The quick picture stands upright, is its own card picture and
// carries the scale of the image analysis measures; after it the frame ends
// as any other: display image of the full decode's size, a small card
// picture.
TEST_F(ImportSessionTest, TheFirstFrameIsShownFirstFromAQuickPicture) {
    for (const bool onItsSide : {false, true}) {
        SCOPED_TRACE(onItsSide ? "stored on its side" : "upright");
        const std::string first = onItsSide ? "DSC_0011.jpg" : "DSC_0001.jpg";
        const std::string second = onItsSide ? "DSC_0012.jpg" : "DSC_0002.jpg";
        WriteLarge(dir_.Path() / first, onItsSide);
        WriteLarge(dir_.Path() / second, !onItsSide);
        const std::vector<CardFrame> frames = {Frame(first), Frame(second)};
        struct Shown {
            int Width, Height, CardWidth;
            double Scale;
        };
        std::mutex m;
        std::map<std::string, std::vector<Shown>> shown;
        ImportSession session(frames, *engine_);
        session.OnChanged([&](FrameData& f, FrameEvent e) {
            if (e != FrameEvent::Shown) return;
            const std::shared_ptr<const Bitmap> display = f.Thumb.lock();
            std::lock_guard lock(m);
            shown[f.Name].push_back({display->Width, display->Height, f.CardImage->Width, f.ThumbScale});
        });
        std::promise<void> scored;
        session.OnAllScored([&] { scored.set_value(); });
        session.Start();
        ASSERT_EQ(scored.get_future().wait_for(120s), std::future_status::ready);
        session.Start().get();

        const FrameData& got = *session.Frames().at(frames[0].Path);
        const std::vector<Shown>& seen = shown.at(first);
        ASSERT_EQ(seen.size(), 2u);
        // A quarter of 3640 x 4548, standing.
        EXPECT_EQ(seen[0].Width, 910);
        EXPECT_EQ(seen[0].Height, 1137);
        EXPECT_EQ(seen[0].CardWidth, seen[0].Width);
        EXPECT_NEAR(seen[0].Scale * got.Width, seen[0].Width, 1.0);
        // Then as the second frame, which is shown once.
        ASSERT_EQ(shown.at(second).size(), 1u);
        const Shown& other = shown.at(second)[0];
        EXPECT_EQ(seen[1].Width, other.Width);
        EXPECT_EQ(seen[1].Height, other.Height);
        EXPECT_EQ(seen[1].CardWidth, other.CardWidth);
        EXPECT_LE(other.CardWidth, ImportSession::CardSide);
        EXPECT_NEAR(seen[1].Scale * got.Width, seen[1].Width, 1.0);
        EXPECT_LT(got.ShownMs, got.ScoredMs);
        EXPECT_EQ(got.CardImage->Width, other.CardWidth);
    }
}

TEST_F(ImportSessionTest, NoFramesIsScoredAtOnce) {
    ImportSession session({}, *engine_);
    Recorder rec;
    rec.Attach(session);
    session.Start().get();
    EXPECT_EQ(rec.AllScored(), 1);
    EXPECT_TRUE(session.Group().Groups.empty());
}

TEST_F(ImportSessionTest, CancelStopsWithoutAllScored) {
    std::vector<CardFrame> frames;
    for (int i = 0; i < 40; ++i) {
        std::string name = "K";
        name += std::to_string(i);
        name += ".jpg";
        frames.push_back(Copy("fr_obama.jpg", name));
    }
    ImportSession session(frames, *engine_);
    std::promise<void> scored;
    std::once_flag once;
    session.OnChanged([&](FrameData&, FrameEvent e) {
        if (e == FrameEvent::Scored) std::call_once(once, [&] { scored.set_value(); });
    });
    session.OnAllScored([&] { FAIL() << "AllScored after Cancel"; });
    auto done = session.Start();
    scored.get_future().wait();
    session.Cancel();
    // Ends at all, however loaded the machine; that it stopped early shows
    // in the frames left unscored.
    ASSERT_EQ(done.wait_for(120s), std::future_status::ready);
    int scoredFrames = 0;
    for (const auto& [path, f] : session.Frames()) scoredFrames += f->Score ? 1 : 0;
    EXPECT_LT(scoredFrames, 40);
    session.Dispose();
}

// Once the card is pulled, a frame whose decode the queue let go decodes
// again from the bytes kept while the card was in, as the card's frame; a
// session without a store cannot. The kept files go with the session.
TEST_F(ImportSessionTest, APulledCardsFramesDecodeFromTheKeptBytes) {
    for (const bool keeps : {true, false}) {
        SCOPED_TRACE(keeps ? "with a store" : "without a store");
        const std::string prefix = keeps ? "kept_" : "gone_";
        const std::vector<CardFrame> frames = {Copy("fr_obama.jpg", prefix + "IMG_0001.JPG"),
                                               Copy("maxfe_neutral.jpeg", prefix + "IMG_0002.JPG"),
                                               Copy("fr_obama2.jpg", prefix + "IMG_0003.JPG")};
        test::ScratchDir work;
        auto store = keeps ? std::make_shared<FrameStore>((work.Path() / "calisma").string()) : nullptr;
        std::string folder;
        {
            // A decode budget of one byte: a decode handed out is let go.
            ImportSession session(frames, *engine_, 1, 1, store);
            Recorder rec;
            ASSERT_TRUE(RunToEnd(session, rec, 180s));
            for (const CardFrame& f : frames) fs::remove(f.Path);  // the card pulled
            std::size_t decoded = 0;
            for (const CardFrame& f : frames) {
                const ImportTask task = session.Queue().Get(f.Path);
                task.Wait();
                if (task.Status() != TaskStatus::Succeeded) continue;
                ++decoded;
                EXPECT_EQ(task.Result().Path, f.Path);
                EXPECT_GT(task.Result().Image.Width(), 0);
            }
            if (keeps) {
                EXPECT_EQ(decoded, frames.size());
                folder = store->Folder();
                EXPECT_TRUE(fs::is_directory(folder));
            } else {
                EXPECT_LT(decoded, frames.size());
            }
            store.reset();
        }
        if (keeps) {
            EXPECT_FALSE(fs::exists(folder));
        }
    }
}

}  // namespace
}  // namespace selvano
