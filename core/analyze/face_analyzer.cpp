/*
 * Turns a decoded frame into a face analysis: it detects faces on a small preview, tries quarter
 * turns when the largest does not look upright, then runs the landmark model on the source and
 * derives geometry, pose and quality numbers from the mesh. Orientation must come first, because a
 * turn replaces preview, source and faces together and later coordinates refer to the turned
 * frame. One factor, the ratio of the widths, carries preview coordinates to source pixels. Sheet
 * detection and the backdrop stay on the preview, while the quality values resample the source.
 * Analyze keeps its working data in locals.
 */
#include "core/analyze/face_analyzer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "core/analyze/sheet_detector.h"
#include "core/imaging/img.h"
#include "core/imaging/par.h"
#include "core/imaging/srgb.h"
#include "core/imaging/warp.h"
#include "core/master/round_dec.h"

namespace selvano {

namespace {

constexpr double kDeg = 180.0 / 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kPreviewEdge = FaceAnalyzer::PreviewEdge;
constexpr float kScoreThreshold = 0.6f;
constexpr float kOverlapThreshold = 0.3f;
// An upright score that confirms the frame without trying the other turns.
// A face on its side can still give a detection and a mesh that pass the
// upright tests, with scores up to about 0.8 (detector 0.65-0.84 times a
// face presence that may stay near 1); upright faces score 0.88 and more.
constexpr double kConfirmed = 0.85;
// How much better than the unturned frame a turn must score; the right turn
// of a frame on its side beat its unturned score by 0.15 and more in the
// shared photos.
constexpr double kClearGain = 0.1;
// Landmark face presence below which a detection is not a face.
constexpr float kMinPresence = 0.5f;

class Stopwatch {
public:
    // Gives the time since the previous call, or since construction, and starts the next lap at
    // the same instant, so consecutive steps leave no gap.
    double Restart() {
        auto now = std::chrono::steady_clock::now();
        double ms = std::chrono::duration<double, std::milli>(now - start_).count();
        start_ = now;
        return ms;
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The pixel windows in Quality are written for this side and for the eye positions its transform
// gives, so they have to change together.
constexpr int kQualitySide = 192;

// Opening of an eye relative to its width: p[0] and p[3] are its ends, the other two pairs span it
// across. Openings of 6 and 6 over a width of 30 give 12 / 60 = 0.2. The floor of 0.001 prevents a
// division by zero.
double Ear(const Landmarks& n, const std::array<int, 6>& p) {
    return (n.Dist(p[1], p[5]) + n.Dist(p[2], p[4])) / (2 * std::max(0.001, static_cast<double>(n.Dist(p[0], p[3]))));
}

std::string Fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace

// The result points into the caller's storage and is valid only until that storage changes.
const Face* FaceAnalyzer::Largest(std::span<const Face> faces) {
    const Face* best = nullptr;
    for (const Face& f : faces)
        if (best == nullptr || f.Area() > best->Area()) best = &f;
    return best;
}

FaceAnalysis FaceAnalyzer::Analyze(SourceImage& source, SourceFormat format, std::optional<Rgb> preview,
                                   const Timing& timing, bool orient, double fullResFactor,
                                   int exifOrientation) const {
    Stopwatch watch;
    auto report = [&](std::string_view label) {
        double ms = watch.Restart();
        if (timing) timing(label, ms);
    };
    FaceAnalysis a;

    Rgb view = preview ? std::move(*preview) : source.Downscale(kPreviewEdge);
    report("preview");
    std::vector<Face> faces = detector_.Detect(view, kScoreThreshold, kOverlapThreshold);
    report("yunet");

    if (orient) {
        OrientResult o = Orient(view, faces);
        // The returned faces were already found on the turned preview, so they replace the old
        // list without another detection. Leaving any of the three behind would mix coordinates of
        // two orientations.
        if (o.Quarter != 0) {
            view = Img::RotateQuarter(std::move(view), o.Quarter);
            source = source.RotateQuarter(o.Quarter);
            faces = std::move(o.Faces);
            a.Notes.push_back("Yön düzeltildi: EXIF " + std::to_string(exifOrientation) + " sonrası +" +
                              std::to_string(o.Quarter * 90) + "° (yüze göre).");
        }
        // This lap covers the orientation search and, after a turn, the rotation of both images.
        double ms = watch.Restart();
        a.Orientation = OrientationInfo{exifOrientation, o.Quarter * 90, o.Decision, RoundDec(o.Score, 3),
                                        RoundDec(ms, 1)};
        if (ms > 0.05 && timing) timing("orientation", ms);
    }

    a.SourceWidth = source.Width();
    a.SourceHeight = source.Height();
    // Source pixels per preview pixel, taken after any turn so that both widths belong to the same
    // side. A source 4000 wide with a preview 800 wide gives 5.
    const float k = static_cast<float>(source.Width()) / static_cast<float>(view.Width);

    // A detection whose mesh the landmark model does not take for a face (a
    // visor, an animal, a pattern) is no face: it is dropped with a note and
    // the next largest detection is tried.
    std::shared_ptr<const Landmarks> lm;
    const Face* chosen = nullptr;
    while ((chosen = Largest(faces)) != nullptr) {
        lm = std::make_shared<const Landmarks>(landmarker_.Run(source, chosen->Scaled(k, 0, 0), 2));
        if (lm->Confidence >= kMinPresence) break;
        a.Notes.push_back("Yüz sayılmadı: algılama puanı " + Fixed(chosen->Score, 2) + ", yüz olasılığı " +
                          Fixed(lm->Confidence, 2) + " (< 0.50).");
        // chosen points into faces, so the note is written before the erase invalidates it and the
        // loop head fetches a new pointer. The loop ends either with chosen and lm both set or
        // with both null.
        faces.erase(faces.begin() + (chosen - faces.data()));
        lm.reset();
    }

    // Runs after the loop so that rejected detections do not count as faces of a sheet. The region
    // is in preview pixels until it is scaled here.
    a.Sheet = SheetDetector::Analyse(view, faces);
    a.Sheet.Region = a.Sheet.Region.Scale(k);
    if (chosen == nullptr) {
        a.Notes.push_back("Yüz bulunamadı.");
        return a;
    }
    const Face previewFace = *chosen;
    a.Face = previewFace.Scaled(k, 0, 0);
    // Counts what the loop left over: faces smaller than the chosen one were never checked by the
    // landmark model.
    a.FaceCount = static_cast<int>(faces.size());
    if (a.Sheet.IsSheet) {
        a.Notes.push_back("Çoklu baskı sayfası algılandı (" + std::to_string(a.Sheet.SimilarFaces) + " yüz, " +
                          a.Sheet.How + "); en büyük yüzün hücresi kullanılıyor.");
    } else if (a.MultipleFaces()) {
        a.Notes.push_back("Karede " + std::to_string(a.Sheet.SimilarFaces) + " yüz var; en büyüğü seçildi.");
    }

    const double f = fullResFactor;
    // Megapixels grow with the square of the linear factor: 6 megapixels with a factor of 2 count
    // as 24.
    a.Gate = ResolutionGate::Evaluate(format, a.Face->H, source.Megapixels() * f * f, f);
    report("landmarks");

    a.Head = Geometry(*lm);
    a.Metrics = Measure(source, *lm, *a.Head);
    // Around a face on a sheet lie paper and other cells rather than one backdrop, so the value
    // stays NaN there.
    a.Metrics->BackgroundUnevenness = a.Sheet.IsSheet ? kNaN : Backdrop(view, previewFace);
    // Moved last, because Geometry and Measure above still read through lm.
    a.Landmarks = std::move(lm);
    report("metrics");
    return a;
}

FaceAnalyzer::OrientResult FaceAnalyzer::Orient(const Rgb& preview, const std::vector<Face>& faces) const {
    // A score of -1 stands both for a turn that was not tried and for one without an upright face.
    std::array<double, 4> scores{UprightScore(preview, faces), -1, -1, -1};
    // Only the first entry is filled here, so keeping the frame unturned hands back the faces that
    // were passed in.
    std::array<std::vector<Face>, 4> found{faces};
    if (scores[0] < kConfirmed) {
        for (int q = 1; q <= 3; ++q) {
            Rgb turned = Img::RotateQuarter(preview, q);
            found[q] = detector_.Detect(turned, kScoreThreshold, kOverlapThreshold);
            scores[q] = UprightScore(turned, found[q]);
        }
    }
    OrientResult r = Choose(scores);
    r.Faces = std::move(found[r.Quarter]);
    return r;
}

FaceAnalyzer::OrientResult FaceAnalyzer::Choose(const std::array<double, 4>& scores) {
    if (scores[0] >= kConfirmed) return {0, {}, "exif-confirmed", scores[0]};
    // A turn must beat the frame as it is clearly (a face cut by the frame's
    // edge can score a little higher on its side), and the other turns by a
    // little.
    int best = 0;
    // Each candidate is compared with the best so far. With 0.50, 0.58, 0.62 and 0.63 the first
    // turn fails to exceed 0.60, the second wins, and the third fails to exceed 0.64. An unturned
    // -1 needs only more than -0.9, so a turn with an upright face wins.
    for (int q = 1; q <= 3; ++q)
        if (scores[q] > scores[best] + (best == 0 ? kClearGain : 0.02)) best = q;
    if (scores[best] < 0) return {0, {}, "no-upright-face", 0};
    return {best, {}, best != 0 ? "face-overrides-exif" : "exif-kept-low-confidence", scores[best]};
}

// The keypoint test comes first, so the landmark model runs only for a face that passes it, and
// the mesh must then agree. A detection of 0.90 with a confidence of 0.95 scores 0.855, just
// enough to confirm the frame.
double FaceAnalyzer::UprightScore(const Rgb& image, std::span<const Face> faces) const {
    const Face* face = Largest(faces);
    if (face == nullptr || !IsUpright(*face)) return -1;
    Landmarks lm = landmarker_.Run(PreviewSource(image), *face, 1);
    if (!LandmarksUpright(lm)) return -1;
    return face->Score * lm.Confidence;
}

bool FaceAnalyzer::IsUpright(const Face& f) {
    const auto& k = f.Kps;
    float eyeY = (k[1] + k[3]) / 2;
    float mouthY = (k[7] + k[9]) / 2;
    float noseY = k[5];
    // Slope of the line from the first to the second eye point. Eyes at (100, 100) and (140, 120)
    // give about 26.6 degrees and pass; an upside-down face comes out near 180 and fails.
    double angle = std::atan2(static_cast<double>(k[3]) - k[1], static_cast<double>(k[2]) - k[0]) * kDeg;
    return eyeY < noseY && mouthY > noseY && std::abs(angle) < 40;
}

bool FaceAnalyzer::LandmarksUpright(const Landmarks& lm) {
    if (lm.Confidence < 0.5f) return false;
    // Mean eye height. As y grows downwards, the test wants point 10, the eyes, point 1 and the
    // chin point 152 in this order from the top, and an eye line less than 45 degrees from level.
    float m = (lm.Y[468] + lm.Y[473]) / 2;
    return lm.Y[10] < m && m < lm.Y[1] && lm.Y[1] < lm.Y[152] &&
           std::abs(lm.X[473] - lm.X[468]) > std::abs(lm.Y[473] - lm.Y[468]);
}

SourceImage FaceAnalyzer::PreviewSource(const Rgb& image) {
    const std::size_t n = static_cast<std::size_t>(image.Width) * image.Height;
    // The landmark model takes a SourceImage, so the separate float channels are interleaved into
    // four bytes per pixel.
    PixelVector<std::uint8_t> px(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        px[4 * i] = Rgb::B8(image.R[i]);
        px[4 * i + 1] = Rgb::B8(image.G[i]);
        px[4 * i + 2] = Rgb::B8(image.B[i]);
        px[4 * i + 3] = 255;
    }
    return SourceImage(image.Width, image.Height, std::move(px));
}

HeadGeometry FaceAnalyzer::Geometry(const Landmarks& lm) {
    double theta = std::atan2(static_cast<double>(lm.Y[473]) - lm.Y[468], static_cast<double>(lm.X[473]) - lm.X[468]);
    // (ux, uy) is the unit vector at right angles to the eye line, towards the crown. Level eyes
    // give theta 0 and (0, -1), straight up in the image.
    double ux = std::sin(theta);
    double uy = -std::cos(theta);
    // The distance from chin to point 10 is measured along that vector only, so a sideways offset
    // does not lengthen the head, and is then extended to the estimated crown. With level eyes, a
    // chin at y 500 and point 10 at y 300 give 200 * 1.28 = 256 and a crown at y 244.
    double h = ((static_cast<double>(lm.X[10]) - lm.X[152]) * ux + (static_cast<double>(lm.Y[10]) - lm.Y[152]) * uy) *
               1.28;
    HeadGeometry g;
    g.ChinX = lm.X[152];
    g.ChinY = lm.Y[152];
    g.CrownX = g.ChinX + h * ux;
    g.CrownY = g.ChinY + h * uy;
    g.EyeMidX = (static_cast<double>(lm.X[468]) + lm.X[473]) / 2;
    g.EyeMidY = (static_cast<double>(lm.Y[468]) + lm.Y[473]) / 2;
    g.UpX = ux;
    g.UpY = uy;
    g.HeadHeightPx = h;
    g.CrownMode = "skull-estimate";
    return g;
}

FaceMetrics FaceAnalyzer::Measure(const SourceImage& source, const Landmarks& lm, const HeadGeometry& head) {
    double theta = std::atan2(static_cast<double>(lm.Y[473]) - lm.Y[468], static_cast<double>(lm.X[473]) - lm.X[468]);
    double roll = theta * kDeg;
    // Puts the middle of the eyes at the origin and turns the eye line level, so the differences
    // below are free of head roll. The scale of 1 keeps lengths in source pixels.
    Landmarks n = lm.Transform(Affine::Translate(-head.EyeMidX, -head.EyeMidY).Then(Affine::RotateScale(-roll, 1)));
    auto X = [&](int i) { return static_cast<double>(n.X[i]); };
    auto Y = [&](int i) { return static_cast<double>(n.Y[i]); };
    auto Z = [&](int i) { return static_cast<double>(n.Z[i]); };

    double yaw = std::atan2(Z(454) - Z(234), X(454) - X(234)) * kDeg;
    // The fixed 10 degrees come off at the end, so equal depth at points 10 and 152 reads as -10,
    // not 0.
    double pitch = std::atan2(Z(152) - Z(10), Y(152) - Y(10)) * kDeg - 10;
    double earA = Ear(n, {33, 160, 158, 133, 153, 144});
    double earB = Ear(n, {263, 387, 385, 362, 380, 373});
    // Dividing by the face height makes the mouth values independent of the image size; the
    // minimum of 1 guards a collapsed mesh.
    double faceH = std::max(1.0, Y(152) - Y(10));
    double mouthGap = std::max(0.0, Y(14) - Y(13)) / faceH;
    // y grows downwards, so corners lying higher than the middle of the mouth make this negative.
    double smile = ((Y(61) + Y(291)) / 2 - (Y(13) + Y(14)) / 2) / faceH;
    // Where each eye's centre point lies between its corners, from 0 to 1, less 0.5 and averaged,
    // so 0 means centred. Positions of 0.6 and 0.7 give 0.15.
    double gazeH = ((X(468) - X(33)) / std::max(0.001, X(133) - X(33)) - 0.5 +
                    (X(473) - X(362)) / std::max(0.001, X(263) - X(362)) - 0.5) /
                   2;
    double eyeW = std::max(1.0, (static_cast<double>(n.Dist(33, 133)) + n.Dist(362, 263)) / 2);
    // Mean offset of the eye centres from the middle of their corners, in eye widths; positive is
    // lower in the image.
    double gazeV = ((Y(468) - (Y(33) + Y(133)) / 2) + (Y(473) - (Y(362) + Y(263)) / 2)) / 2 / eyeW;

    FaceMetrics m(roll, yaw, pitch, earA, earB, mouthGap, smile, gazeH, gazeV, 0, 0);
    // The indices below follow the order of Quality's return list and must change with it.
    QualityValues q = Quality(source, lm, head, theta);
    m.EyeSharpness = q[0];
    m.ShadowDeltaL = q[1];
    m.FaceLstar = q[2];
    m.FaceClipHigh = q[3];
    m.FaceClipLow = q[4];
    m.LensGlare = q[5];
    return m;
}

FaceAnalyzer::QualityValues FaceAnalyzer::Quality(const SourceImage& source, const Landmarks& lm,
                                                  const HeadGeometry& head, double rollRad) {
    const double d = lm.Dist(468, 473);
    // With eyes this close the crop would be enlarged more than 16 times, so nothing is measured:
    // face L* is NaN and the rest 0.
    if (d < 4) return {0, 0, kNaN, 0, 0, 0};
    constexpr int S = kQualitySide;
    // Maps crop pixels to source pixels. Crop point (96, 66) lands on the middle of the eyes, and
    // the eyes themselves on (64, 66) and (128, 66). Eyes 160 pixels apart make one crop pixel 2.5
    // source pixels.
    Affine m = Affine::Translate(-96, -66)
                   .Then(Affine::RotateScale(rollRad * kDeg, d / 64))
                   .Then(Affine::Translate(head.EyeMidX, head.EyeMidY));
    FloatMap validity;
    Rgb crop = Warp::Apply(source, S, S, validity, m);
    std::vector<float> grey(static_cast<std::size_t>(S) * S);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = 0.299f * crop.R[i] + 0.587f * crop.G[i] + 0.114f * crop.B[i];
    auto at = [&](int x, int y) { return static_cast<std::size_t>(y) * S + x; };

    double sum = 0, sum2 = 0;
    int count = 0;
    // One window of 41 x 21 pixels centred on each eye. Both lie well inside the crop, so the four
    // neighbours exist at every position.
    for (int x0 : {44, 108}) {
        for (int y = 56; y <= 76; ++y) {
            for (int x = x0; x <= x0 + 40; ++x) {
                double lap = (static_cast<double>(grey[at(x - 1, y)]) + grey[at(x + 1, y)] + grey[at(x, y - 1)] +
                              grey[at(x, y + 1)] - 4.0 * grey[at(x, y)]) *
                             255;
                sum += lap;
                sum2 += lap * lap;
                ++count;
            }
        }
    }
    const double mean = sum / count;
    // Variance of the Laplacian, as the mean of the squares less the square of the mean: fine
    // detail raises it, blur lowers it.
    const double sharpness = sum2 / count - mean * mean;

    // The two patches, x 50 to 70 and 122 to 142, mirror each other about the crop's middle at 96.
    // Their difference keeps its sign: positive means the left one in the image is brighter.
    auto cheek = [&](int x0) {
        double s = 0;
        int c = 0;
        for (int y = 106; y <= 127; ++y)
            for (int x = x0; x <= x0 + 20; ++x, ++c) s += grey[at(x, y)];
        return Lstar(s / c);
    };
    const double shadow = cheek(50) - cheek(122);

    int high = 0, low = 0, skin = 0;
    double lum = 0;
    for (int y = 22; y <= 135; ++y) {
        // Leaves out the band around the eyes, rows 45 to 79.
        if (y > 44 && y < 80) continue;
        for (int x = 48; x <= 144; ++x) {
            std::size_t i = at(x, y);
            float r = crop.R[i], g = crop.G[i], b = crop.B[i];
            // One bright channel is enough to count as clipped high, while clipped low needs all
            // three dark.
            if (r >= 0.98039216f || g >= 0.98039216f || b >= 0.98039216f) ++high;
            if (r <= 0.019607844f && g <= 0.019607844f && b <= 0.019607844f) ++low;
            lum += 0.2126 * Srgb::ToLinear(r) + 0.7152 * Srgb::ToLinear(g) + 0.0722 * Srgb::ToLinear(b);
            ++skin;
        }
    }

    int glare = 0, looked = 0;
    for (int y = 48; y <= 84; ++y) {
        for (int x = 34; x <= 158; ++x) {
            if (x > 94 && x < 98) continue;
            int cx = x < 96 ? 64 : 128;
            int dx = x - cx, dy = y - 66;
            // Skips a disc of radius 12 around each eye centre: in row 66 of the left eye, x 75 is
            // skipped and x 76 is looked at.
            if (dx * dx + dy * dy < 144) continue;
            std::size_t i = at(x, y);
            float r = crop.R[i], g = crop.G[i], b = crop.B[i];
            if (std::max({r, g, b}) >= 0.92f || (b > 0.3f && b > r + 0.08f && b > g + 0.06f)) ++glare;
            ++looked;
        }
    }
    return {sharpness,
            shadow,
            Srgb::Lstar(lum / skin),
            static_cast<double>(high) / skin,
            static_cast<double>(low) / skin,
            static_cast<double>(glare) / std::max(1, looked)};
}

double FaceAnalyzer::Backdrop(const Rgb& preview, const Face& face) {
    // A box top at 200 with a height of 100 gives t = 140 and b = 290: rows before 140 can count
    // as above, rows between the two as beside, so no pixel is both.
    const float t = face.Y - 0.6f * face.H;
    const float b = face.Y + 0.9f * face.H;
    const float cx = face.Cx();
    // Rows in parallel, each into its own lists, joined in row order.
    std::vector<std::array<std::vector<double>, 3>> rows(static_cast<std::size_t>(std::max(0, preview.Height)));
    Par::Rows(preview.Height, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            auto& [rowTop, rowLeft, rowRight] = rows[static_cast<std::size_t>(y)];
            for (int x = 0; x < preview.Width; ++x) {
                float dist = std::abs(static_cast<float>(x) - cx);
                bool above = y < t && dist < 1.6f * face.W;
                bool beside = t < y && y < b && dist > 1.3f * face.W;
                if (!above && !beside) continue;
                std::size_t i = static_cast<std::size_t>(y) * preview.Width + x;
                double l = Srgb::Lstar(0.2126 * Srgb::ToLinear(preview.R[i]) +
                                       0.7152 * Srgb::ToLinear(preview.G[i]) +
                                       0.0722 * Srgb::ToLinear(preview.B[i]));
                if (above)
                    rowTop.push_back(l);
                else if (x < cx)
                    rowLeft.push_back(l);
                else
                    rowRight.push_back(l);
            }
        }
    });
    std::vector<double> top, left, right;
    // Joining in row order keeps the floating-point sums below the same however the rows were
    // split among threads.
    for (const auto& [rowTop, rowLeft, rowRight] : rows) {
        top.insert(top.end(), rowTop.begin(), rowTop.end());
        left.insert(left.end(), rowLeft.begin(), rowLeft.end());
        right.insert(right.end(), rowRight.begin(), rowRight.end());
    }
    std::optional<double> side;
    // Medians keep an object that covers less than half of one side from dominating the
    // comparison.
    if (left.size() >= 51 && right.size() >= 51) side = std::abs(Median(left) - Median(right));
    std::optional<double> spread;
    if (top.size() >= 51) {
        double s = 0;
        for (double v : top) s += v;
        const double mean = s / static_cast<double>(top.size());
        double s2 = 0;
        for (double v : top) s2 += (v - mean) * (v - mean);
        spread = std::sqrt(s2 / static_cast<double>(top.size()));
    }
    if (!side && !spread) return kNaN;
    // The worse of the two findings counts, a missing one as 0. A side difference of 3 and a
    // deviation of 2 above the face give 4.
    return std::max(side.value_or(0), spread ? 2 * *spread : 0);
}

// Takes an encoded value and linearises it first, unlike the Srgb::Lstar calls above, which
// receive linear light. 0.5 becomes about 0.214 and then an L* of about 53.4.
double FaceAnalyzer::Lstar(double v) {
    double lin = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    return lin > 0.008856 ? 116 * std::cbrt(lin) - 16 : 903.3 * lin;
}

// The values must not be empty, because the middle element is dereferenced; Backdrop asks only
// with 51 or more. An even count gives the upper middle: 1, 2, 3, 4 yields 3.
double FaceAnalyzer::Median(std::vector<double>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace selvano
