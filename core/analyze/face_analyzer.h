#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analyze/face.h"
#include "core/analyze/face_analysis.h"
#include "core/analyze/face_landmarker.h"
#include "core/analyze/yunet_detector.h"
#include "core/imaging/rgb.h"
#include "core/imaging/source_image.h"
#include "core/import/source_format.h"
#include "core/models/ort_pool.h"

namespace selvano {

// Finds, turns upright and measures the face of one decoded frame.
//
// Thread-safe and stateless: any number of threads may call Analyze at once
// on one analyzer. The first call opens "yunet" and "face-landmarker" in the
// pool unless they were warmed up.
class FaceAnalyzer {
public:
    // Milliseconds of one step under its label.
    using Timing = std::function<void(std::string_view label, double ms)>;

    struct OrientResult {
        // Clockwise quarter turns, 0 to 3.
        int Quarter = 0;
        // The faces found in that orientation, in preview pixels.
        std::vector<Face> Faces;
        std::string Decision;
        double Score = 0;
    };

    // Eye sharpness, shadow delta, face L*, high clipping, low clipping,
    // lens glare.
    using QualityValues = std::array<double, 6>;

    // Long side of the preview that detection and orientation run on.
    static constexpr int PreviewEdge = 800;

    explicit FaceAnalyzer(OrtPool& pool) : detector_(pool), landmarker_(pool) {}

    // Analyses source (already turned by its EXIF orientation). When the face
    // shows the frame is on its side and orient is set, source is replaced by
    // the turned image and every coordinate of the result refers to it.
    // fullResFactor only feeds the resolution gate; exifOrientation is only
    // recorded. Model failures reach the caller.
    FaceAnalysis Analyze(SourceImage& source, SourceFormat format, std::optional<Rgb> preview = std::nullopt,
                         const Timing& timing = {}, bool orient = true, double fullResFactor = 1,
                         int exifOrientation = 1) const;

    // Tries the three other quarter turns when the preview's face does not
    // look clearly upright (upright score below 0.85).
    OrientResult Orient(const Rgb& preview, const std::vector<Face>& faces) const;
    // The decision from the upright scores unturned and after one, two and
    // three clockwise quarter turns (the last three unused when the first
    // confirms the frame): a turn wins when it beats the unturned score by
    // 0.1 and the other turns by 0.02. Faces is left empty.
    static OrientResult Choose(const std::array<double, 4>& scores);
    // Detector score times landmark confidence of the largest face, or -1
    // when it is not upright.
    double UprightScore(const Rgb& image, std::span<const Face> faces) const;
    // Eyes above the nose tip above the mouth, eye line within 40 degrees.
    static bool IsUpright(const Face& face);
    static bool LandmarksUpright(const Landmarks& landmarks);
    // The preview as an opaque 8-bit source image.
    static SourceImage PreviewSource(const Rgb& image);

    // Chin, estimated crown and eye line of the mesh.
    static HeadGeometry Geometry(const Landmarks& landmarks);
    // Every measurement but BackgroundUnevenness.
    static FaceMetrics Measure(const SourceImage& source, const Landmarks& landmarks, const HeadGeometry& head);
    // Measures on a 192 x 192 crop normalised to the eye distance.
    static QualityValues Quality(const SourceImage& source, const Landmarks& landmarks, const HeadGeometry& head,
                                 double rollRad);
    // Unevenness (L*) of the backdrop above and beside the face; NaN when
    // too little of it is visible.
    static double Backdrop(const Rgb& preview, const Face& face);
    // CIE L* of an sRGB-encoded grey value.
    static double Lstar(double value);
    // The element at count / 2 of the values in sorted order; reorders them.
    static double Median(std::vector<double>& values);

    // The largest face, the first among equal areas; null without faces.
    static const Face* Largest(std::span<const Face> faces);

private:
    YuNetDetector detector_;
    FaceLandmarker landmarker_;
};

}  // namespace selvano
