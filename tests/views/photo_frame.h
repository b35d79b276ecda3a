#pragma once

// Frame records of shared photos for view tests, as an import session would
// report them after scoring.

#include <QImage>
#include <QString>

#include <cstring>
#include <memory>
#include <vector>

#include "app/viewmodels/frame_snapshot.h"
#include "core/analyze/face_analysis.h"
#include "core/imaging/bitmap.h"

namespace selvano::test {

inline Bitmap ToBitmap(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    Bitmap b(rgba.width(), rgba.height());
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(b.Pixels.data() + y * b.RowBytes, rgba.constScanLine(y), static_cast<std::size_t>(rgba.width()) * 4);
    return b;
}

// The record of the photo at path with its face's eyes at (rx, ry) and
// (lx, ly), shown at full size; null when the photo cannot be read. The
// display image lives as long as the test, as the session would keep it for
// the few frames of a small card.
inline std::shared_ptr<FrameSnapshot> PhotoFrame(const QString& path, const char* name, float rx, float ry, float lx,
                                                 float ly) {
    const QImage image(path);
    if (image.isNull()) return nullptr;
    auto s = std::make_shared<FrameSnapshot>();
    s->Path = path.toStdString();
    s->Name = name;
    static std::vector<std::shared_ptr<const Bitmap>> held;
    s->Thumb = held.emplace_back(std::make_shared<const Bitmap>(ToBitmap(image)));
    s->Width = image.width();
    s->Height = image.height();
    FaceAnalysis a;
    a.SourceWidth = image.width();
    a.SourceHeight = image.height();
    Face face;
    face.Kps = {rx, ry, lx, ly, 0, 0, 0, 0, 0, 0};
    a.Face = face;
    s->Analysis = a;
    return s;
}

}  // namespace selvano::test
