#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "app/services/import_session.h"

namespace selvano {

// A copy of an import record, taken on the thread that owns the record while
// it reports a change. The session's workers go on writing the record, so the
// UI thread reads only such copies. The display image is shared between the
// copies of one frame until the session shows a new one.
struct FrameSnapshot {
    std::string Path;
    std::string Name;
    std::chrono::sys_time<TimeStamp::Ticks> MtimeUtc{};
    std::shared_ptr<const Bitmap> Thumb;
    double ThumbScale = 1;
    std::string Label;
    std::optional<FaceAnalysis> Analysis;
    std::optional<ShotScore> Score;
    std::optional<std::string> Error;
    double ShownMs = std::numeric_limits<double>::quiet_NaN();
    double ScoredMs = std::numeric_limits<double>::quiet_NaN();
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::optional<DateTimeOffset> CaptureTime;

    // thumb: the copy of the record's display image to share (none: none).
    static FrameSnapshot Of(const FrameData& frame, std::shared_ptr<const Bitmap> thumb) {
        FrameSnapshot s;
        s.Path = frame.Path;
        s.Name = frame.Name;
        s.MtimeUtc = frame.MtimeUtc;
        s.Thumb = std::move(thumb);
        s.ThumbScale = frame.ThumbScale;
        s.Label = frame.Label;
        s.Analysis = frame.Analysis;
        s.Score = frame.Score;
        s.Error = frame.Error;
        s.ShownMs = frame.ShownMs;
        s.ScoredMs = frame.ScoredMs;
        s.Width = frame.Width;
        s.Height = frame.Height;
        s.CaptureTime = frame.CaptureTime;
        return s;
    }
};

}  // namespace selvano
