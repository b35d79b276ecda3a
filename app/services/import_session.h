#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/services/bitmaps.h"
#include "app/services/card_frame.h"
#include "app/services/display_store.h"
#include "app/services/frame_store.h"
#include "core/analyze/face_analysis.h"
#include "core/analyze/face_embedding.h"
#include "core/analyze/face_grouper.h"
#include "core/analyze/shot_score.h"
#include "core/imaging/bitmap.h"
#include "core/import/import_queue.h"
#include "core/json/date_time_offset.h"

namespace selvano {

class FaceAnalyzer;
class Processor;
class SFaceEmbedder;

enum class FrameEvent { Shown = 0, Scored = 1, Failed = 2 };

// The record of one imported frame. Written only by the thread that handles
// the frame at that moment (preparation, then analysis); readers look at it
// after the event that announced the change.
struct FrameData {
    std::string Path;
    std::string Name;
    std::chrono::sys_time<TimeStamp::Ticks> MtimeUtc{};
    // The display image (long side at most 2400); the session keeps it only
    // within its display budget, and Display makes it when it is gone or was
    // never made (frames beyond the first few are shown without one).
    std::weak_ptr<const Bitmap> Thumb;
    double ThumbScale = 1;
    // The frame's card picture, long side about CardSide; kept for good.
    std::shared_ptr<const Bitmap> CardImage;
    std::string Label;
    std::optional<FaceAnalysis> Analysis;
    std::optional<ShotScore> Score;          // only with a face
    std::optional<FaceEmbedding> Embedding;  // until Group
    std::optional<std::string> Error;
    double ShownMs = std::numeric_limits<double>::quiet_NaN();
    double ScoredMs = std::numeric_limits<double>::quiet_NaN();
    std::int32_t Width = 0;  // of the analysed image, after any turn
    std::int32_t Height = 0;
    // Of the frame it stands for (a reduced decode's full size), upright.
    std::int32_t FullWidth = 0;
    std::int32_t FullHeight = 0;
    std::optional<DateTimeOffset> CaptureTime;
};

// Turns the frames of one card or folder into scored frame records: decodes
// them through its decode queue (raw frames are shown, and when good enough
// scored, from their embedded JPEG first), prepares at most two frames at a
// time, and analyses them on a thread of its own (face analysis, frame score,
// face embedding), one frame after another in the order they were prepared.
// The models of the next few frames run beside it on measuring threads, so
// the analysis thread mostly takes finished measurements.
//
// Construction starts decoding at once. Start, Cancel and Dispose may be
// called from any thread; Changed is raised on the preparation threads
// (Shown) and on the analysis thread (Shown after a turn, Scored, Failed),
// AllScored once on the analysis thread. Handlers are set before Start.
// Group is called after AllScored. The processing engine must outlive the
// session.
class ImportSession {
public:
    using ChangedHandler = std::function<void(FrameData&, FrameEvent)>;
    using AllScoredHandler = std::function<void()>;

    static constexpr int ThumbSide = 2400;
    static constexpr int CardSide = 220;
    // The least long side of the first frame's quick picture (an eighth of
    // a 6000 px frame), enough for the strip's fitted viewers.
    static constexpr int QuickSide = 720;
    static constexpr int PreviewEdge = 1600;
    static constexpr double PreviewRatio = 0.5;
    // Pixels of decoded images handed to analysis and not yet reported
    // (waiting or being measured); preparation holds back while they reach
    // this, so memory stays flat on long cards of large frames (about three
    // 24 MP frames).
    static constexpr std::int64_t MaxWaitingBytes = std::int64_t{256} << 20;
    // Frames at the head of the list whose display image is made when they
    // are shown (about the strip's first view); later frames get theirs when
    // a viewer asks for it.
    static constexpr std::size_t EagerDisplays = 12;
    // Frames whose face models run at once, ahead of the analysis thread.
    static constexpr int MeasureAhead = 3;

    // Decoded frames the session's queue keeps (about two and a half 24 MP
    // frames): enough to run ahead of analysis, and the job's frame is
    // decoded again when it is gone.
    static constexpr std::int64_t KeepBytes = std::int64_t{256} << 20;
    // Workers of the full queue: it decodes the frames asked for one at a
    // time, each on several threads (row bands).
    static constexpr int FullWorkers = 1;

    // workers: decode workers; none means what the decode queue recommends
    // for this computer. keepBytes: the decode queue's budget. store: where
    // each prepared frame's file is kept, so that its decode and its job
    // still work once the card is pulled; none keeps nothing. It goes with
    // the session.
    ImportSession(const std::vector<CardFrame>& frames, Processor& processor,
                  std::optional<int> workers = std::nullopt, std::int64_t keepBytes = KeepBytes,
                  std::shared_ptr<FrameStore> store = nullptr);
    ~ImportSession();
    ImportSession(const ImportSession&) = delete;
    ImportSession& operator=(const ImportSession&) = delete;

    void OnChanged(ChangedHandler handler) { changed_ = std::move(handler); }
    void OnAllScored(AllScoredHandler handler) { allScored_ = std::move(handler); }

    // Runs preparation and analysis; the future ends when both have ended.
    // A second call returns the same future.
    std::shared_future<void> Start();
    // Stops preparation, analysis and the decodes still waiting; does not
    // wait for them.
    void Cancel();
    // Cancel, then waits for the session's threads and the decode workers.
    void Dispose();

    // Groups the frames by person and drops their embeddings.
    GroupingResult Group();

    // The frame's display image: the kept one, else made from its decode
    // (turned as analysis turned it). Blocks; none for an unknown or failed
    // frame or once the session is cancelled.
    std::shared_ptr<const Bitmap> Display(const std::string& path);

    // Moves the frame ahead: its scan decode while frames are being scored,
    // and its full decode among those a job asks for.
    void Prioritize(const std::string& path);

    // Milliseconds since construction, to a tenth.
    double Now() const;

    // One entry per frame, keyed by path; the map itself never changes.
    const std::map<std::string, std::shared_ptr<FrameData>>& Frames() const { return frames_; }
    // Full decodes of the frames: only those asked for (the job's frame),
    // the best scored first.
    ImportQueue& Queue() { return *queue_; }
    // The decodes the session shows and scores frames from: large JPEGs at
    // half size (Importer::LoadReduced), everything else in full, which the
    // full queue then takes over instead of decoding again.
    ImportQueue& ScanQueue() { return *scan_; }
    DisplayStore& Displays() { return displays_; }
    // The frames' kept files; none when the session keeps none.
    const FrameStore* Kept() const { return store_.get(); }
    bool IsCancelled() const { return cancelled_.load(); }

private:
    struct Handover {
        FrameData* Frame = nullptr;
        std::optional<SourceImage> Image;  // none after a failure
        std::optional<Rgb> Preview;        // the analysis preview of Image
        double FullResFactor = 1;
        // Image pixels per frame pixel and the frame's upright size, for the
        // display image of a turned frame.
        double Scale = 1;
        std::int32_t FullWidth = 0, FullHeight = 0;
        std::int32_t ExifOrientation = 1;
        SourceFormat Format = SourceFormat::Other;
    };

    // A handed-over frame on its way through the measuring threads.
    struct Measure {
        Handover Item;
        std::int64_t Bytes = 0;  // of the image, counted until it is reported
        bool Claimed = false;
        bool Done = false;
        std::optional<FaceAnalysis> Analysis;
        std::optional<SourceImage> Turned;  // the image when analysis turned it
        std::int32_t TurnedFullWidth = 0, TurnedFullHeight = 0;  // the frame's size after the turn
        std::optional<FaceEmbedding> Embedding;
        std::int32_t Width = 0, Height = 0;
        std::exception_ptr Failure;
    };

    void Run();
    void Prepare();
    void PrepareFrame(FrameData& frame);
    void Analyse();
    void MeasureFrames(const FaceAnalyzer& analyzer, const SFaceEmbedder* embedder, const bool& stop);
    void Apply(Measure& done);
    // Shows image, which holds the frame (fullWidth x fullHeight upright) at
    // scale.
    // The display image is made at once for the first frames and when one
    // is kept already; for the others, given the analysis preview, only the
    // card picture.
    void Show(FrameData& frame, const SourceImage& image, double scale, int fullWidth, int fullHeight,
              const std::string& label, const Rgb* preview = nullptr);
    void Show(FrameData& frame, ScaledBitmap shown, const std::string& label, bool quick = false);
    // Shows a quick reduced decode of a large JPEG; false when there is none.
    bool ShowQuick(FrameData& frame);
    // Labels the frame, notes when it was first shown and reports it.
    void Shown(FrameData& frame, const std::string& label);
    void Hand(Handover item);
    void Raise(FrameData& frame, FrameEvent event);

    std::vector<CardFrame> list_;
    std::set<std::string> eager_;  // the first EagerDisplays frames of list_
    std::map<std::string, std::shared_ptr<FrameData>> frames_;
    std::chrono::steady_clock::time_point started_;
    Processor& processor_;
    std::shared_ptr<FrameStore> store_;
    // Shared with the full queue's loader, which takes over its full decodes.
    std::shared_ptr<ImportQueue> scan_;
    std::unique_ptr<ImportQueue> queue_;
    ChangedHandler changed_;
    AllScoredHandler allScored_;

    std::atomic<bool> cancelled_{false};
    // Every frame is scored; shared with the full queue's loader.
    std::shared_ptr<std::atomic<bool>> allScoredDone_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<std::size_t> nextFrame_{0};
    std::mutex m_;
    std::condition_variable handed_;  // an item arrived, one was taken, or cancelled
    // In hand-over order; an item leaves once analysis has applied it.
    std::deque<std::shared_ptr<Measure>> handovers_;
    std::int64_t waitingBytes_ = 0;
    std::map<std::string, int> turns_;  // quarter turns analysis gave a frame

    DisplayStore displays_;

    std::mutex startLock_;
    std::thread runner_;
    std::shared_future<void> done_;
};

}  // namespace selvano
