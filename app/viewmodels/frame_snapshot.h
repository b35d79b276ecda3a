#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "app/services/import_session.h"

namespace selvano {

// A copy of an import record, taken on the thread that owns the record while
// it reports a change. The session's workers go on writing the record, so the
// UI thread reads only such copies. A copy in flight to the UI thread holds
// the display image; the copies the view model keeps hold only the card
// picture, and the display image lives in the session's display budget and
// the viewers that show it.
struct FrameSnapshot {
    std::string Path;
    std::string Name;
    std::chrono::sys_time<TimeStamp::Ticks> MtimeUtc{};
    std::shared_ptr<const Bitmap> Thumb;
    double ThumbScale = 1;
    std::shared_ptr<const Bitmap> CardImage;
    std::string Label;
    std::optional<FaceAnalysis> Analysis;
    std::optional<ShotScore> Score;
    std::optional<std::string> Error;
    double ShownMs = std::numeric_limits<double>::quiet_NaN();
    double ScoredMs = std::numeric_limits<double>::quiet_NaN();
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t FullWidth = 0;
    std::int32_t FullHeight = 0;
    std::optional<DateTimeOffset> CaptureTime;

    // thumb: the record's display image to pass on (none: none).
    static FrameSnapshot Of(const FrameData& frame, std::shared_ptr<const Bitmap> thumb) {
        FrameSnapshot s;
        s.Path = frame.Path;
        s.Name = frame.Name;
        s.MtimeUtc = frame.MtimeUtc;
        s.Thumb = std::move(thumb);
        s.ThumbScale = frame.ThumbScale;
        s.CardImage = frame.CardImage;
        s.Label = frame.Label;
        s.Analysis = frame.Analysis;
        s.Score = frame.Score;
        s.Error = frame.Error;
        s.ShownMs = frame.ShownMs;
        s.ScoredMs = frame.ScoredMs;
        s.Width = frame.Width;
        s.Height = frame.Height;
        s.FullWidth = frame.FullWidth;
        s.FullHeight = frame.FullHeight;
        s.CaptureTime = frame.CaptureTime;
        return s;
    }

    // Whether the frame has been shown.
    bool Shown() const { return Thumb || CardImage || !std::isnan(ShownMs); }
};

}  // namespace selvano
