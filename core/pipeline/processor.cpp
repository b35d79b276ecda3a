/*
 * Runs one photo from import to finished files: the source is analysed, warped into a master
 * frame, developed, cut out, retouched, then composed once per requested specification. Process
 * drives these stages in a fixed order inside one lambda, and each stage leaves what it reached in
 * a RunState, so a run that ends early can still hand back its partial results. The recipe starts
 * in NewRecipe and is completed stage by stage, because the compliance check reads it and its JSON
 * is written last. Only the master PNG and the photos are made on other threads; they read planes
 * that no longer change by then.
 */
#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <span>
#include <string_view>
#include <system_error>

#include "core/analyze/shot_scorer.h"
#include "core/base/errors.h"
#include "core/base/file_out.h"
#include "core/compose/compliance.h"
#include "core/compose/composer.h"
#include "core/develop/develop_params.h"
#include "core/imaging/par.h"
#include "core/imaging/warp.h"
#include "core/import/importer.h"
#include "core/import/raw_info.h"
#include "core/import/raw_libraw.h"
#include "core/import/raw_render.h"
#include "core/master/round_dec.h"
#include "core/pipeline/processor.h"
#include "core/print/preview_mark.h"
#include "core/retouch/retoucher.h"

namespace selvano {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The default case leaves the switch rather than returning, so a value outside the enumeration
// also ends as "other".
std::string FormatName(SourceFormat format) {
    switch (format) {
        case SourceFormat::Jpeg: return "jpeg";
        case SourceFormat::Png: return "png";
        case SourceFormat::Heic: return "heic";
        case SourceFormat::Raw: return "raw";
        case SourceFormat::Other: break;
    }
    return "other";
}

std::string Lower(std::string s) {
    // std::tolower is undefined for negative values, and char may be signed, so each byte passes
    // through unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void WriteBytes(const fs::path& path, std::span<const char> bytes) {
    FileOut::WriteAll(path.string(), std::string_view(bytes.data(), bytes.size()));
}

// Milliseconds since the last restart; writing a lap restarts the clock.
class LapClock {
public:
    // Keeps a reference, so the timings map must outlive the clock; Process declares its RunState
    // first for that reason.
    explicit LapClock(OrderedMap<double>& timings) : timings_(timings) {}
    void Restart() { start_ = Clock::now(); }
    Clock::time_point Start() const { return start_; }
    // Stores the time with one decimal and restarts, so consecutive laps never overlap. Work that
    // reports its own time must be followed by Restart, or the next lap would count it again.
    void Lap(std::string_view label) {
        timings_.Set(label, RoundDec(MsSince(start_), 1));
        Restart();
    }

private:
    OrderedMap<double>& timings_;
    Clock::time_point start_ = Clock::now();
};

// What a run reached; large scratch buffers stay outside, so they are gone
// once the steps return or throw.
struct RunState {
    ProcessSummary Summary;
    OrderedMap<double> Timings;
    std::optional<selvano::Recipe> Recipe;
    std::optional<FaceAnalysis> Analysis;
    std::optional<MasterImage> Master;
    std::map<std::string, ComposeResult> Composed;
    std::map<std::string, ComplianceReport> Reports;
    std::shared_ptr<const EditBase> Base;
};

// Tells whether a name can serve as a single folder name: not empty, not a dot entry, without
// separators or control characters. Bytes from 0x80 up pass, so UTF-8 names are kept as they are.
bool IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
}

}  // namespace

// Members are built in the order the header declares them, which matters twice here: pool_ copies
// the store before cardPool_ moves it away, and the analyzer and matting engine bind to a pool
// that already exists.
Processor::Processor(ModelStore store, int workers, std::optional<SpecDb> specs, bool lowMemory)
    : pool_(std::make_unique<OrtPool>(store, OrtOptions{workers, lowMemory})),
      cardPool_(std::make_unique<OrtPool>(std::move(store), OrtOptions{1, lowMemory})),
      specs_(specs ? std::move(*specs) : SpecDb::LoadEmbedded()),
      analyzer_(*pool_),
      matting_(*pool_) {
    Par::Threads = std::max(1, workers);
}

// Only the last extension is dropped: "a/photo.v2.jpg" gives "photo.v2", while "photo.jpg" and
// "photo.png" share the folder "photo". A stem that is not plain has its separators, dots and
// control characters replaced, so ".." becomes "__", and an empty one becomes "_".
std::string Processor::WorkFolder(const std::string& outDir, const std::string& sourcePath) {
    std::string stem = fs::path(sourcePath).filename().stem().string();
    if (!IsPlainName(stem)) {
        for (char& c : stem) {
            if (c == '/' || c == '\\' || c == '.' || static_cast<unsigned char>(c) < 0x20) c = '_';
        }
        if (stem.empty()) stem = "_";
    }
    return (fs::path(outDir) / stem).string();
}

// Raw and HEIC are decided by the detected format, everything else by the file's extension,
// compared in lower case so that ".PNG" matches too. An extension not in the list falls through to
// the JPEG decoder's name.
std::string Processor::DecoderName(const ImportResult& import) {
    if (import.Format == SourceFormat::Raw) return "LibRaw " + LibRaw::Version() + " (selvano_raw)";
    if (import.Format == SourceFormat::Heic) return "macOS ImageIO";
    const std::string ext = Lower(fs::path(import.Path).extension().string());
    if (ext == ".png") return "libpng";
    if (ext == ".webp") return "libwebp";
    if (ext == ".tif" || ext == ".tiff") return "libtiff";
    if (ext == ".bmp") return "selvano-bmp";
    return "libjpeg-turbo";
}

// Copies what import and analysis already know and computes only the shot score. Parts the
// analysis lacks, such as face, gate, metrics or landmarks, keep the recipe's defaults, so it can
// be called for a photo without a face as well.
Recipe Processor::NewRecipe(const ImportResult& upright, const FaceAnalysis& analysis) {
    Recipe recipe;
    SourceInfo& s = recipe.Source;
    s.FileName = fs::path(upright.Path).filename().string();
    s.Sha256 = upright.Sha256;
    s.Size = upright.FileSize;
    s.Format = FormatName(upright.Format);
    s.Width = upright.Image.Width();
    s.Height = upright.Image.Height();
    s.OriginalWidth = upright.OriginalWidth;
    s.OriginalHeight = upright.OriginalHeight;
    s.RawHalfSize = upright.HalfSize;
    s.ExifOrientation = upright.ExifOrientation;
    // Without an orientation result the recipe records 0 degrees and "off"; an empty decision text
    // is also written as "off".
    s.AutoRotationDeg = analysis.Orientation ? analysis.Orientation->AppliedRotationDeg : 0;
    s.OrientationDecision = analysis.Orientation && !analysis.Orientation->Decision.empty()
                                ? analysis.Orientation->Decision
                                : "off";
    if (upright.Raw) {
        const RawInfo& raw = *upright.Raw;
        s.Camera = CameraInfo{raw.Make,         raw.Model,      raw.Iso,   raw.Shutter,
                              raw.Aperture,     raw.FocalLength, raw.Taken,
                              std::vector<float>(raw.CameraWb.begin(), raw.CameraWb.end())};
    }
    s.Decoder = DecoderName(upright);
    if (upright.RawRender) {
        s.RawRender = RawRenderRecipe{upright.RawRender->ExposureEv, upright.RawRender->ToneCurve,
                                      upright.RawRender->GainTableMap};
    }

    AnalysisInfo& a = recipe.Analysis;
    if (analysis.Face) {
        const Face& f = *analysis.Face;
        a.FaceBox = std::vector<double>{RoundDec(f.X, 1), RoundDec(f.Y, 1), RoundDec(f.W, 1),
                                        RoundDec(f.H, 1)};
        a.FaceScore = RoundDec(f.Score, 3);
    }
    a.FaceCount = analysis.FaceCount;
    a.Sheet = SheetInfo::From(analysis.Sheet);
    if (analysis.Gate) a.Gate = GateInfo::From(*analysis.Gate);
    if (analysis.Metrics) {
        a.Metrics = AnalysisInfo::MetricsMap(*analysis.Metrics);
        a.Checks = AnalysisInfo::ChecksMap(*analysis.Metrics);
    }
    if (analysis.Landmarks) a.LandmarkPresence = RoundDec(analysis.Landmarks->Confidence, 3);
    // Set on every path, since Process dereferences this optional right after NewRecipe returns.
    a.ShotScore = ShotScorer::Score(analysis);
    a.Notes = analysis.Notes;
    return recipe;
}

namespace {

// The largest space above the crown, in head heights, that a master grows
// to for hair the source holds above the usual frame.
constexpr double kGrownTopHeads = 1.0;

// Pairs a requested id with its table entry. The pointer leads into the processor's own table, so
// the entry stays valid for the whole run, the composing tasks included.
struct ResolvedSpec {
    std::string Id;
    const PhotoSpec* Spec = nullptr;
};

}  // namespace

// All stages live in the steps lambda, so its local buffers are destroyed before the memory is
// released at the end. Expected failures become a status and a message, and the result then still
// carries whatever run had reached; a stop instead empties run and is thrown on to the caller.
ProcessResult Processor::Process(const std::string& sourcePath, const ImportResult* preloaded,
                                 const ProcessOptions& options) {
    const Clock::time_point total = Clock::now();
    RunState run;
    run.Summary.Input = fs::path(sourcePath).filename().string();
    LapClock lap(run.Timings);
    // Turns a stop request into the exception that the end of Process handles. It is called
    // between stages, so a single stage runs to its end unless it watches the token itself.
    auto checkpoint = [&options] {
        if (options.Stop.stop_requested()) throw OperationCanceledError("iptal edildi");
    };

    auto steps = [&] {
        std::vector<ResolvedSpec> specs;
        // Every id is looked up before the import, so an unknown one ends the run before any
        // decoding. A repeated id stays in the list and is composed again.
        for (const std::string& id : options.Specs) specs.push_back({id, &specs_.Get(id)});

        // A preloaded import is copied, because the run drops upright.Image later and the caller's
        // object must stay as it was.
        ImportResult upright = preloaded ? *preloaded : Importer::Load(sourcePath, options.Import);
        // A preloaded photo was decoded before this call, so its time gets a label of its own and
        // is not part of TotalMs.
        run.Timings.Set(preloaded ? "decode_bg" : "decode", RoundDec(upright.DecodeMs, 1));
        checkpoint();
        lap.Restart();

        ProcessSummary& summary = run.Summary;
        summary.Format = FormatName(upright.Format);
        summary.SourcePx = {upright.Image.Width(), upright.Image.Height()};

        FaceAnalyzer::Timing timing = [&](std::string_view label, double ms) {
            run.Timings.Set(label, RoundDec(ms, 1));
        };
        run.Analysis = analyzer_.Analyze(upright.Image, upright.Format, std::nullopt, timing,
                                         options.AutoOrient, upright.HalfSize ? 2.0 : 1.0,
                                         upright.ExifOrientation);
        const FaceAnalysis& analysis = *run.Analysis;
        checkpoint();
        lap.Restart();

        // Filled before the face test, so a run that ends as "no-face" still reports a gate if the
        // analysis gave one.
        if (analysis.Gate) {
            summary.Gate = GateLevelName(analysis.Gate->Level);
            summary.HeadPx = RoundDec(analysis.Gate->HeadPx, 0);
        }
        // Leaves only the lambda: the summary and the analysis are still returned, without recipe
        // or master. The later stages use the head and the landmarks and count on this exit.
        if (!analysis.HasFace()) {
            summary.Status = "no-face";
            return;
        }

        run.Recipe = NewRecipe(upright, analysis);
        Recipe& recipe = *run.Recipe;
        const ShotScore& score = *recipe.Analysis.ShotScore;
        summary.ShotScore = score.Total;
        summary.ShotReasons = score.Summary();

        const MasterFrameOptions frameOptions{options.MasterMaxHeadPx, options.MasterTopHeads,
                                              options.MasterBottomHeads, options.MasterWidthHeads};
        // Without metrics the roll is taken as 0, so the frame is not turned to level the eyes.
        const double roll = analysis.Metrics ? analysis.Metrics->RollDeg : 0.0;
        const MatteOptions matteOptions = options.Matte.value_or(MatteOptions{});
        const int sourceW = upright.Image.Width();
        const int sourceH = upright.Image.Height();

        // One master frame warped, developed and cut out; the alpha keeps
        // only the source's pixels. timed: the steps' laps are written.
        struct Built {
            MasterFrame Frame;
            FloatMap Valid;
            DevelopParams Develop;
            MatteResult Matte;
        };
        // Makes a complete frame from the untouched source and returns it by value, so a second
        // call with a taller box can replace the first result as a whole.
        auto build = [&](const MasterFrameOptions& frameBox, bool timed) {
            Built b;
            b.Frame = MasterGeometry(analysis.Head.value(), roll, frameBox);
            const int bw = b.Frame.W;
            const int bh = b.Frame.H;
            // T leads from source to master, but the warp asks for each master pixel where it lies
            // in the source, hence the inverse.
            const Affine toSource = b.Frame.T.Inverse();
            Rgb image = Warp::Apply(upright.Image, bw, bh, b.Valid, toSource);
            // On a sheet the warp also picks up what surrounds the chosen photo. Clearing its
            // validity keeps it out of the develop estimate and, through the multiplication below,
            // out of the alpha.
            if (analysis.Sheet.IsSheet) RestrictToRegion(b.Valid, bw, bh, analysis.Sheet.Region, toSource);
            if (timed) lap.Lap("master_warp");
            checkpoint();
            const Landmarks frameLandmarks = analysis.Landmarks->Transform(b.Frame.T);
            // Estimated on the image before any change, then applied, so the matting below sees
            // the developed pixels.
            b.Develop = Developer::Estimate(image, frameLandmarks, &b.Valid, options.Develop.value_or(DevelopOptions{}));
            Developer::Apply(image, b.Develop);
            if (timed) lap.Lap("develop");
            checkpoint();
            // The matting gets the vertical extent of the face mesh as a start and a length:
            // bounds of 400 and 1000 are passed as 400 and 600.
            const auto box = frameLandmarks.Bounds(Landmarks::Mesh);
            b.Matte = matting_.Run(image, matteOptions, box[1], box[3] - box[1], options.Stop);
            // Drops the developed image as soon as the matting is done with it; from here on the
            // matte's foreground takes its place, and peak memory stays lower.
            image = Rgb();
            checkpoint();
            FloatMap& a = b.Matte.Alpha;
            const FloatMap& v = b.Valid;
            // Each block covers its own index range, so no two threads write the same pixel: rows
            // 2 to 4 of a frame 100 wide are indices 200 to 399. The end is also held to the
            // alpha's size.
            Par::Rows(bh, [&](int first, int last) {
                const std::size_t end = std::min(a.size(), static_cast<std::size_t>(last) * static_cast<std::size_t>(bw));
                for (std::size_t i = static_cast<std::size_t>(first) * static_cast<std::size_t>(bw); i < end; ++i)
                    a[i] *= v[i];
            });
            return b;
        };

        Built built = build(frameOptions, true);
        // Stage times come from this first matting only; a second build is measured as a whole
        // under "master_grow".
        for (const auto& [stage, ms] : built.Matte.TimingsMs) run.Timings.Set("matte_" + stage, RoundDec(ms, 1));
        lap.Restart();
        // Hair the source holds above the master's top edge: the frame is
        // made again reaching up to the source's top edge (at most
        // kGrownTopHeads above the crown), then cut back to a few rows above
        // where the person begins, never below the asked margin.
        const RectI sourceRect = analysis.Sheet.IsSheet ? analysis.Sheet.Region : RectI{0, 0, sourceW, sourceH};
        const double above = SourceRowsAboveCut(built.Matte.Alpha, built.Frame.W, built.Frame.H,
                                                built.Frame.T.Inverse(), sourceRect);
        // Rows the frame may gain before the margin reaches kGrownTopHeads: a head of 800 px with
        // an asked margin of 0.5 allows 400. An asked margin of 1.0 or more gives 0, so nothing
        // grows.
        const int most = static_cast<int>(
            std::floor(built.Frame.HeadPx * std::max(0.0, kGrownTopHeads - frameOptions.MasterTopHeads)));
        // Two rows beyond the measured need carry the frame just past the source's edge: 37.2 rows
        // above the cut become 38 + 2 = 40.
        const int growBy = std::min(most, static_cast<int>(std::ceil(above)) + 2);
        // Both tests are needed: with no hair cut, above is 0 while growBy could still be 2.
        if (above > 0 && growBy > 0) {
            MasterFrameOptions grownBox = frameOptions;
            // The margin is counted in head heights, so rows are divided by the head: with 800 px,
            // 40 rows raise 0.5 to 0.55.
            grownBox.MasterTopHeads = frameOptions.MasterTopHeads + growBy / built.Frame.HeadPx;
            Built grown = build(grownBox, false);
            // Space kept above the person, 2% of the head but at least 4 rows: a head of 810 px
            // gives 17, one of 150 px gives 4.
            const int pad = std::max(4, static_cast<int>(std::ceil(grown.Frame.HeadPx * 0.02)));
            // Limited by growBy, so no more rows are taken off than were added and the asked
            // margin remains.
            const int rows = SpareTopRows(grown.Matte.Alpha, grown.Frame.W, grown.Frame.H, growBy, pad);
            DropTopRows(grown.Frame, rows);
            const std::size_t cut = static_cast<std::size_t>(rows) * static_cast<std::size_t>(grown.Frame.W);
            // The maps are row-major, so the top rows are the first rows * W values: 10 rows of a
            // frame 2000 wide are 20000 values. Every plane must lose the same amount, because
            // DropTopRows has already shortened the frame they are indexed by.
            for (FloatMap* m : {&grown.Valid, &grown.Matte.Alpha, &grown.Matte.Foreground.R,
                                &grown.Matte.Foreground.G, &grown.Matte.Foreground.B}) {
                m->erase(m->begin(), m->begin() + static_cast<std::ptrdiff_t>(cut));
            }
            // Erasing shortens the colour planes only; the stored height has to be brought in line
            // by hand.
            grown.Matte.Foreground.Height = grown.Frame.H;
            built = std::move(grown);
            lap.Lap("master_grow");
            checkpoint();
        }
        // The source pixels were last needed for a second build; they go before the retouch and
        // compose stages allocate theirs.
        upright.Image = SourceImage();

        const int w = built.Frame.W;
        const int h = built.Frame.H;
        FloatMap valid = std::move(built.Valid);
        // Refers into built, not to a copy. The composing tasks read it too, so it must not change
        // once they start.
        GeometryInfo& geometry = built.Frame.Geometry;
        geometry.SourceBottomY = SourceBottom(valid, w, h);
        // Mapped again from the source landmarks with the final transform, so a grown or trimmed
        // frame needs no separate correction.
        const Landmarks landmarks = analysis.Landmarks->Transform(built.Frame.T);
        recipe.Develop = built.Develop;

        MatteResult& matte = built.Matte;
        FloatMap alpha = std::move(matte.Alpha);
        MatteInfo& info = recipe.Matte;
        info.Mode = matte.Mode;
        for (const std::string& id : matte.Models) {
            const ModelEntry& entry = pool_->Store().Manifest().Get(id);
            info.Models.push_back({id, entry.Version, entry.Sha256});
        }
        info.RefineSize = {matte.RefineWidth, matte.RefineHeight};
        info.VitTiles = matte.VitTiles;
        info.VitPixels = matte.VitPixels;
        // The matting may leave this as NaN, which JSON cannot hold, so 0 is recorded instead.
        info.HairFrizz = std::isnan(matte.HairFrizz) ? 0.0 : matte.HairFrizz;
        info.HairPlusAuto = matte.HairPlusAuto;
        info.Options = matteOptions;
        Rgb foreground = std::move(matte.Foreground);
        lap.Restart();

        // Must come before the validity map is freed and before the geometry is copied into the
        // recipe, or the recipe would keep the uncorrected crown.
        CorrectCrown(geometry, alpha, valid, w, h);
        valid = FloatMap();
        recipe.Geometry = geometry;
        lap.Lap("crown");

        // All photos come from one master, so a single biometric specification limits the retouch
        // for every photo of the run. An empty list counts as not biometric.
        const bool biometric = std::any_of(specs.begin(), specs.end(),
                                           [](const ResolvedSpec& s) { return s.Spec->Biometric; });
        const RetouchParams requested = options.Retouch.value_or(RetouchParams{});
        const RetouchParams used = biometric ? requested.ClampForBiometric() : requested;
        if (options.KeepEditBase) {
            // Copies the planes before the retouch changes them and stores the requested
            // strengths, not the clamped ones, so an edit can start again from the unretouched
            // state.
            run.Base = std::make_shared<const EditBase>(
                EditBase{foreground, alpha, landmarks, requested, geometry});
        }
        Retoucher::ApplyLook(foreground, alpha, landmarks, used);
        Retoucher::Apply(foreground, landmarks, used);
        std::vector<std::string> reasons;
        // Fills reasons as it checks, so it has to run before the list is moved into the recipe on
        // the next line.
        const bool safe = used.IsBiometricSafe(reasons);
        recipe.Retouch = RetouchInfo{used, safe, false, std::move(reasons)};
        lap.Lap("retouch");
        checkpoint();

        // Takes the planes over; foreground and alpha must not be read after this, and everything
        // below goes through master.
        run.Master.emplace(std::move(foreground), std::move(alpha));
        const MasterImage& master = *run.Master;
        summary.MasterPx = {master.Width(), master.Height()};

        const fs::path folder = WorkFolder(options.OutDir, sourcePath);
        if (options.WriteMaster || options.WriteOutputs) fs::create_directories(folder);

        // The master PNG is written on its own thread while the photos are
        // composed from the same planes (read only on both sides); the
        // recipe waits for its hash. "master_png" is the save's own time.
        struct MasterWrite {
            std::string Sha256;
            double Ms = 0;
        };
        // A future from a std::async thread waits in its destructor. If a later step throws, the
        // writing therefore ends before the handlers below can clear the master it reads.
        std::future<MasterWrite> masterWrite;
        const fs::path masterPath = folder / "ana_kopya.png";
        // Remembers where the master belongs in the list, since its path is added only after the
        // photos.
        const std::size_t masterSlot = summary.Outputs.size();
        if (options.WriteMaster) {
            // Enters the label ahead of the photos' labels; the real time is set once the file is
            // written.
            run.Timings.Set("master_png", 0);
            masterWrite = std::async(std::launch::async, [&master, path = masterPath.string()] {
                const Clock::time_point start = Clock::now();
                std::string sha = master.SavePng(path);
                return MasterWrite{std::move(sha), MsSince(start)};
            });
            recipe.Master = MasterInfo{};
            recipe.Master.File = "ana_kopya.png";
            recipe.Master.Width = master.Width();
            recipe.Master.Height = master.Height();
        }
        lap.Restart();

        // Every specification is composed, and its photo encoded, on a task
        // of its own, side by side; the reports, files and recipe entries
        // follow in the requested order. "compose_" and "write_" are each
        // photo's own times.
        const ComposeOptions compose = options.Compose.value_or(ComposeOptions{});
        struct Photo {
            ComposeResult Composed;
            std::vector<std::uint8_t> Jpeg;
            double ComposeMs = 0;
            double EncodeMs = 0;
        };
        std::vector<std::future<Photo>> photos;
        for (const ResolvedSpec& s : specs) {
            // The entry is captured by value because s changes with each turn of the loop. The
            // other captures are references to objects declared before the photos list, so they
            // outlive its tasks.
            auto make = [&, spec = s.Spec] {
                Photo photo;
                Clock::time_point start = Clock::now();
                photo.Composed = Composer::Compose(master, geometry, *spec, compose);
                photo.ComposeMs = MsSince(start);
                if (options.WriteOutputs) {
                    start = Clock::now();
                    std::optional<std::int32_t> maxKb;
                    if (spec->Digital) maxKb = spec->Digital->MaxKb;
                    // Without compose options from the caller the quality is 95, whatever a
                    // default ComposeOptions holds.
                    photo.Jpeg = Composer::EncodeJpeg(photo.Composed.Image, photo.Composed.Dpi,
                                                      options.Compose ? compose.JpegQuality : 95, maxKb);
                    photo.EncodeMs = MsSince(start);
                }
                return photo;
            };
            try {
                photos.push_back(std::async(std::launch::async, make));
            } catch (const std::system_error&) {  // no thread to spare: make it when asked
                // A deferred task runs inside get() on the caller's thread, so the photo is still
                // made, only not side by side.
                photos.push_back(std::async(std::launch::deferred, make));
            }
        }
        for (std::size_t k = 0; k < specs.size(); ++k) {
            const ResolvedSpec& s = specs[k];
            // Waits for this photo and rethrows here whatever its task threw, so the handlers of
            // Process see it. The clock restarts afterwards, which keeps the waiting out of the
            // photo's times.
            Photo photo = photos[k].get();
            lap.Restart();
            ComplianceReport report =
                Compliance::Evaluate(*s.Spec, specs_.DisplayId(s.Id), analysis, recipe, photo.Composed);
            // Reads the report before it is moved into run.Reports below.
            summary.Compliance.Set(s.Id, report.Overall + (report.PrintAllowed ? "" : ",print-blocked"));
            // References into a std::map stay valid as other ids are added. A repeated id assigns
            // over its earlier entry and later writes the same file name again.
            const ComposeResult& c = run.Composed[s.Id] = std::move(photo.Composed);
            const ComplianceReport& r = run.Reports[s.Id] = std::move(report);
            // The task's own time plus the compliance check made here: 120 ms and 5 ms are
            // recorded as 125.
            run.Timings.Set("compose_" + s.Id, RoundDec(photo.ComposeMs + MsSince(lap.Start()), 1));
            if (!options.WriteOutputs) continue;

            lap.Restart();
            // AllowRedGate changes only the name and the mark; the summary still says
            // ",print-blocked".
            const bool preview = !r.PrintAllowed && !options.AllowRedGate;
            const std::string file = s.Id + (preview ? "_ONIZLEME.jpg" : ".jpg");
            // A preview carries its mark on the photo itself, so that a print
            // from the folder cannot pass for an official one.
            if (preview) {
                std::optional<std::int32_t> maxKb;
                if (s.Spec->Digital) maxKb = s.Spec->Digital->MaxKb;
                // Whether printing is allowed is known only after the evaluation, so the task's
                // unmarked JPEG is replaced by a second encoding of the marked image.
                photo.Jpeg = Composer::EncodeJpeg(PreviewMark::Apply(c.Image), c.Dpi,
                                                  options.Compose ? compose.JpegQuality : 95, maxKb);
            }
            const std::vector<std::uint8_t>& jpeg = photo.Jpeg;
            const fs::path path = folder / file;
            WriteBytes(path, std::span(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
            r.WriteFiles(folder.string(), s.Id);

            OutputInfo out;
            out.Spec = s.Id;
            // The recipe stores bare file names, relative to the work folder, while the summary
            // gets full paths.
            out.File = file;
            out.Width = c.Image.Width;
            out.Height = c.Image.Height;
            out.Dpi = c.Dpi;
            out.Background = c.Background;
            out.HeadMm = RoundDec(c.HeadMm, 2);
            out.EffectiveDpi = RoundDec(c.EffectiveDpi, 0);
            out.Compliance = r.Overall;
            out.Report = s.Id + "_uyum.json";
            recipe.Outputs.push_back(std::move(out));
            summary.Outputs.push_back(path.string());
            run.Timings.Set("write_" + s.Id, RoundDec(photo.EncodeMs + MsSince(lap.Start()), 1));
        }

        // The future is valid only when a master is being written. Taking it after the photos lets
        // both proceed together, and the hash must be in place before the recipe becomes JSON.
        if (masterWrite.valid()) {
            MasterWrite written = masterWrite.get();
            recipe.Master.Sha256 = std::move(written.Sha256);
            run.Timings.Set("master_png", RoundDec(written.Ms, 1));
            summary.Outputs.insert(summary.Outputs.begin() + static_cast<std::ptrdiff_t>(masterSlot),
                                   masterPath.string());
        }
        // A snapshot taken once all photos and the master are timed; writing the recipe itself
        // cannot appear in it.
        recipe.TimingsMs = run.Timings;
        recipe.App.Threads = Par::Threads;
        if (options.WriteMaster) {
            const fs::path path = folder / "tarif.json";
            const std::string json = recipe.ToJson();
            WriteBytes(path, json);
            summary.Outputs.push_back(path.string());
        }
        // Set last, so "ok" means that every requested file was written.
        summary.Status = "ok";
    };

    // Marks the run as failed but leaves the rest of run alone, so the caller also gets the stages
    // that succeeded.
    auto fail = [&](const std::exception& e) {
        run.Summary.Status = "error";
        run.Summary.Error = e.what();
    };
    try {
        steps();
    } catch (const OperationCanceledError&) {
        // A stopped run keeps nothing: what it reached goes, and its pages
        // are handed back before the stop is told.
        run = RunState{};
        // The order matters: the cached blocks go back to the heap first, and only then can
        // malloc_trim return the heap's free pages to the system.
        PixelBlocks::ReleaseCached();
        malloc_trim(0);
        throw;
    } catch (const IoError& e) {
        fail(e);
    } catch (const InvalidDataError& e) {
        fail(e);
    } catch (const PlatformNotSupportedError& e) {
        fail(e);
    } catch (const KeyNotFoundError& e) {
        fail(e);
    } catch (const fs::filesystem_error& e) {
        fail(e);
    }

    // The steps' scratch buffers are gone; hand their pages back.
    PixelBlocks::ReleaseCached();
    malloc_trim(0);
    // Copied here rather than in steps, so that "no-face" and "error" runs report their timings
    // too.
    run.Summary.TimingsMs = run.Timings;
    run.Summary.TotalMs = RoundDec(MsSince(total), 1);

    ProcessResult result;
    result.Summary = std::move(run.Summary);
    result.Recipe = std::move(run.Recipe);
    result.Analysis = std::move(run.Analysis);
    result.Master = std::move(run.Master);
    result.Composed = std::move(run.Composed);
    result.Reports = std::move(run.Reports);
    result.EditBase = std::move(run.Base);
    return result;
}

}  // namespace selvano
