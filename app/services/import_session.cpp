#include "app/services/import_session.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/services/bitmaps.h"
#include "app/services/log.h"
#include "core/analyze/face_analyzer.h"
#include "core/analyze/sface_embedder.h"
#include "core/analyze/shot_scorer.h"
#include "core/base/background_thread.h"
#include "core/base/errors.h"
#include "core/imaging/pixel_buffer.h"
#include "core/import/exif_reader.h"
#include "core/import/importer.h"
#include "core/import/raw_info.h"
#include "core/pipeline/processor.h"

namespace selvano {
namespace {

constexpr auto kCancelPoll = std::chrono::milliseconds(20);

std::string FormatLabel(SourceFormat format) {
    switch (format) {
        case SourceFormat::Jpeg: return "JPEG";
        case SourceFormat::Png: return "PNG";
        case SourceFormat::Heic: return "HEIC";
        case SourceFormat::Raw: return "RAW";
        default: return "OTHER";
    }
}

std::int64_t ImageBytes(const SourceImage& image) {
    return static_cast<std::int64_t>(image.Rgba8().size() + image.Rgb16().size_bytes());
}

// Waits for a decode, giving up once the session is cancelled.
bool Await(const ImportTask& task, const std::atomic<bool>& cancelled) {
    while (!task.WaitFor(kCancelPoll))
        if (cancelled.load()) return false;
    return true;
}

// A UTC time as a time with offset zero.
DateTimeOffset AsOffset(std::chrono::sys_time<TimeStamp::Ticks> utc) {
    DateTimeOffset t;
    t.Utc = std::chrono::time_point_cast<DateTimeOffset::Ticks>(utc);
    return t;
}

std::string MessageOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "bilinmeyen hata";
    }
}

// Decodes the frame at path with load; once the card's file is gone, from
// the copy the store kept of it.
template <class Load>
ImportResult LoadOrKept(const FrameStore* store, const std::string& path, const ImportOptions& options, Load load) {
    if (!store) return load(path, options);
    try {
        return load(path, options);
    } catch (const std::exception&) {
        const std::optional<std::string> kept = store->Find(path);
        if (!kept) throw;
        ImportResult result = load(*kept, options);
        result.Path = path;
        return result;
    }
}

// Once a card is scored its decodes and display images are made one at a
// time, not in a run that would reuse freed blocks: what one left behind
// goes back to the system at once.
void GiveBack() {
    PixelBlocks::ReleaseCached();
    malloc_trim(0);
}

// The card picture of a frame shown without its display image, from the
// analysis preview: the size Bitmaps::Thumb gives of the display image, each
// pixel the mean of the same frame area.
Bitmap CardFromPreview(const Rgb& preview, int fullWidth, int fullHeight) {
    const int f = Bitmaps::FitFactor(std::max(fullWidth, fullHeight), ImportSession::ThumbSide);
    const int w = std::max(1, fullWidth / f), h = std::max(1, fullHeight / f);
    const double ratio = std::ceil(static_cast<double>(std::max(w, h)) / ImportSession::CardSide);
    const int t = ratio < 2 ? 1 : static_cast<int>(ratio);
    const int cardW = std::max(1, w / t), cardH = std::max(1, h / t);
    const double s = static_cast<double>(preview.Width) / fullWidth;  // preview pixels per frame pixel
    const double spanW = std::min<double>(preview.Width, cardW * t * f * s);
    const double spanH = std::min<double>(preview.Height, cardH * t * f * s);
    return SourceImage::FromBitmap(preview.ToBitmap()).AreaMeans(cardW, cardH, spanW, spanH);
}

}  // namespace

ImportSession::ImportSession(const std::vector<CardFrame>& frames, Processor& processor, std::optional<int> workers,
                             std::int64_t keepBytes, std::shared_ptr<FrameStore> store)
    : processor_(processor), store_(std::move(store)) {
    std::vector<std::string> paths;
    for (const CardFrame& f : frames) {
        if (frames_.contains(f.Path)) continue;
        auto data = std::make_shared<FrameData>();
        data->Path = f.Path;
        data->Name = f.Name;
        data->MtimeUtc = f.MtimeUtc;
        frames_.emplace(f.Path, std::move(data));
        if (list_.size() < EagerDisplays) eager_.insert(f.Path);
        list_.push_back(f);
        paths.push_back(f.Path);
    }
    started_ = std::chrono::steady_clock::now();
    const ImportOptions options{.RawHalfSize = true, .RawCameraWb = true, .RawRender = true};
    const int count = workers.value_or(ImportQueue::RecommendedConcurrency());
    scan_ = std::make_shared<ImportQueue>(
        paths, options, count,
        [store = store_](const std::string& path, const ImportOptions& o) {
            return LoadOrKept(store.get(), path, o, [](const std::string& p, const ImportOptions& io) {
                return Importer::LoadReduced(p, io, ThumbSide);
            });
        },
        keepBytes / 2, /*runAhead=*/false);
    // The scan decodes ahead once the first frame's quick picture is up
    // (PrepareFrame): until then its workers would take the cores that
    // picture needs on a busy machine.
    // Half the budget: its frames are a quarter of the size, and more of
    // them ahead would only raise the peak. A frame the scan decoded in full
    // is not decoded again.
    auto full = [scan = scan_, store = store_, scored = allScoredDone_](const std::string& path, const ImportOptions& o) {
        if (std::optional<ImportTask> done = scan->Finished(path); done && done->Result().Scale >= 1)
            return done->Result();
        ImportResult r = LoadOrKept(store.get(), path, o,
                                    [](const std::string& p, const ImportOptions& io) { return Importer::Load(p, io); });
        if (scored->load()) GiveBack();
        return r;
    };
    // It decodes only the frames asked for (a job's frame), one at a time
    // within half the budget: that keeps one camera frame, not two.
    queue_ = std::make_unique<ImportQueue>(paths, options, std::min(count, FullWorkers), full, keepBytes / 2,
                                           /*runAhead=*/false);
}

ImportSession::~ImportSession() {
    Dispose();
    // Hand the card's pixels back to the system: the kept decodes, the
    // display images and the blocks the allocators cached for reuse.
    queue_.reset();
    scan_.reset();
    displays_.Clear();
    PixelBlocks::ReleaseCached();
    malloc_trim(0);
}

void ImportSession::Prioritize(const std::string& path) {
    // Once every frame is scored a scan decode is only wanted for a display
    // image, which asks for it itself.
    if (!allScoredDone_->load()) scan_->Prioritize(path);
    queue_->Prioritize(path);
}

double ImportSession::Now() const {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
    return std::round(ms * 10) / 10;
}

std::shared_future<void> ImportSession::Start() {
    std::lock_guard lock(startLock_);
    if (done_.valid()) return done_;
    auto promise = std::make_shared<std::promise<void>>();
    done_ = promise->get_future().share();
    runner_ = std::thread([this, promise] {
        pthread_setname_np(pthread_self(), "selvano-analyse");
        try {
            Run();
            promise->set_value();
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return done_;
}

void ImportSession::Cancel() {
    {
        std::lock_guard lock(m_);
        cancelled_.store(true);
    }
    handed_.notify_all();
    scan_->Cancel();
    queue_->Cancel();
}

void ImportSession::Dispose() {
    Cancel();
    {
        std::lock_guard lock(startLock_);
        if (runner_.joinable()) runner_.join();
    }
    scan_->Dispose();
    queue_->Dispose();
    displays_.Clear();
}

void ImportSession::Run() {
    std::vector<std::thread> preparation;
    const std::size_t threads = std::min<std::size_t>(2, list_.size());
    for (std::size_t i = 0; i < threads; ++i)
        preparation.emplace_back([this] {
            pthread_setname_np(pthread_self(), "selvano-prepare");
            Prepare();
        });
    try {
        Analyse();
    } catch (...) {
        Cancel();
        for (auto& t : preparation) t.join();
        throw;
    }
    for (auto& t : preparation) t.join();
}

void ImportSession::Raise(FrameData& frame, FrameEvent event) {
    if (!changed_) return;
    // A subscriber's failure must not stop the import of the other frames.
    try {
        changed_(frame, event);
    } catch (...) {
    }
}

void ImportSession::Show(FrameData& frame, const SourceImage& image, double scale, int fullWidth, int fullHeight,
                         const std::string& label, const Rgb* preview) {
    if (!preview || eager_.contains(frame.Path) || displays_.Find(frame.Path)) {
        Show(frame, Bitmaps::FromReduced(image, scale, fullWidth, fullHeight, ThumbSide), label);
        return;
    }
    // Beyond the strip's first view: the card picture now, from the analysis
    // preview; the display image once a viewer asks for it (Display).
    frame.CardImage = std::make_shared<const Bitmap>(CardFromPreview(*preview, fullWidth, fullHeight));
    frame.ThumbScale = 1.0 / (Bitmaps::FitFactor(std::max(fullWidth, fullHeight), ThumbSide) * scale);
    Shown(frame, label);
}

bool ImportSession::ShowQuick(FrameData& frame) {
    std::optional<ImportResult> quick = Importer::LoadQuick(frame.Path, QuickSide);
    if (!quick) return false;
    // Shown as decoded, a plain copy: it is small, and helpers of a parallel
    // loop may be starved on a busy machine.
    ScaledBitmap shown{Bitmaps::Copy(quick->Image), 1};
    // Display pixels per pixel of the image analysis will measure: the scan
    // decode's, half size above the display side.
    const double analysed = std::max(quick->OriginalWidth, quick->OriginalHeight) > ThumbSide ? 0.5 : 1.0;
    shown.Scale = quick->Scale / analysed;
    Show(frame, std::move(shown), FormatLabel(SourceFormat::Jpeg), true);
    return true;
}

void ImportSession::Show(FrameData& frame, ScaledBitmap shown, const std::string& label, bool quick) {
    std::shared_ptr<const Bitmap> card =
        quick ? nullptr : std::make_shared<const Bitmap>(Bitmaps::Thumb(shown.Image, CardSide));
    // Held here until the subscribers have taken it.
    const std::shared_ptr<const Bitmap> display = displays_.Keep(frame.Path, std::move(shown.Image));
    // A quick picture is small: it is its own card picture until the display
    // image proper replaces both.
    frame.CardImage = card ? std::move(card) : display;
    frame.Thumb = display;
    frame.ThumbScale = shown.Scale;
    Shown(frame, label);
}

void ImportSession::Shown(FrameData& frame, const std::string& label) {
    frame.Label = label;
    if (std::isnan(frame.ShownMs)) frame.ShownMs = Now();
    Raise(frame, FrameEvent::Shown);
}

void ImportSession::Hand(Handover item) {
    auto measure = std::make_shared<Measure>();
    // A failed frame has nothing to measure.
    measure->Done = !item.Image;
    measure->Item = std::move(item);
    {
        std::lock_guard lock(m_);
        if (measure->Item.Image) measure->Bytes = ImageBytes(*measure->Item.Image);
        waitingBytes_ += measure->Bytes;
        handovers_.push_back(std::move(measure));
    }
    handed_.notify_all();
}

void ImportSession::Prepare() {
    for (;;) {
        {
            std::unique_lock lock(m_);
            handed_.wait(lock, [&] { return cancelled_.load() || waitingBytes_ < MaxWaitingBytes; });
        }
        if (cancelled_.load()) return;
        const std::size_t i = nextFrame_.fetch_add(1);
        if (i >= list_.size()) return;
        PrepareFrame(*frames_.at(list_[i].Path));
        // What a job needs of the frame is kept while the card is in.
        if (store_ && !cancelled_.load()) store_->Keep(list_[i]);
    }
}

void ImportSession::PrepareFrame(FrameData& frame) {
    // The first frame goes on screen at once from a quick small decode on
    // this thread, which runs at normal priority, not behind the scan's
    // workers, which wait for it; its display image proper follows from the
    // scan decode.
    const bool first = frame.Path == list_.front().Path;
    const bool quick = first && ShowQuick(frame);
    if (first) scan_->SetRunAhead(true);
    try {
        frame.CaptureTime = ExifReader::CaptureTime(frame.Path);
    } catch (const std::exception&) {
        frame.CaptureTime.reset();
    }

    // A thumbnail too small to score, or the first frame's quick picture, is
    // replaced by the decode once it comes.
    bool smallPreview = false;
    if (Importer::Detect(frame.Path) == SourceFormat::Raw) {
        try {
            if (std::optional<PreviewResult> preview = Importer::LoadRawPreview(frame.Path, PreviewEdge, PreviewRatio)) {
                if (!frame.CaptureTime && preview->Raw) frame.CaptureTime = preview->Raw->Taken;
                const SourceImage& image = preview->Image;
                Show(frame, image, 1, image.Width(), image.Height(),
                     "gömülü JPEG " + std::to_string(preview->EmbeddedWidth) + "×" +
                         std::to_string(preview->EmbeddedHeight));
                if (preview->ScoreCapable) {
                    Hand({&frame, image, image.Downscale(FaceAnalyzer::PreviewEdge), preview->FullResFactor, 1,
                          image.Width(), image.Height(), preview->ExifOrientation, SourceFormat::Raw});
                    return;
                }
                smallPreview = true;
                scan_->Prioritize(frame.Path);
            }
        } catch (const std::exception& e) {
            frame.Error = e.what();
        }
    }

    const ImportTask task = scan_->Get(frame.Path);
    if (!Await(task, cancelled_)) return;
    try {
        const ImportResult& r = task.Result();
        // A half-size raw is shown and measured as the image it is; a reduced
        // JPEG as the frame it stands for.
        const int fullW = r.Scale < 1 ? r.OriginalWidth : r.Image.Width();
        const int fullH = r.Scale < 1 ? r.OriginalHeight : r.Image.Height();
        // The analysis preview is made here, off the one analysis thread.
        Rgb preview = r.Image.Downscale(FaceAnalyzer::PreviewEdge);
        if (std::isnan(frame.ShownMs) || smallPreview || quick)
            Show(frame, r.Image, r.Scale, fullW, fullH, r.HalfSize ? "yarım boy RAW" : FormatLabel(r.Format), &preview);
        if (!frame.CaptureTime && r.Raw) frame.CaptureTime = r.Raw->Taken;
        Hand({&frame, r.Image, std::move(preview), r.HalfSize ? 2.0 : 1.0 / r.Scale, r.Scale, fullW, fullH,
              r.ExifOrientation, r.Format});
    } catch (...) {
        if (cancelled_.load()) return;
        frame.Error = MessageOf(std::current_exception());
        Hand({&frame, std::nullopt, std::nullopt, 1, 1, 0, 0});
    }
}

void ImportSession::MeasureFrames(const FaceAnalyzer& analyzer, const SFaceEmbedder* embedder, const bool& stop) {
    for (;;) {
        std::shared_ptr<Measure> next;
        {
            std::unique_lock lock(m_);
            // Only the first frames in line are measured, so finished
            // measurements never pile up ahead of the analysis thread.
            auto open = [&] {
                const std::size_t ahead = std::min<std::size_t>(handovers_.size(), MeasureAhead);
                for (std::size_t i = 0; i < ahead; ++i)
                    if (!handovers_[i]->Claimed && !handovers_[i]->Done) return handovers_[i];
                return std::shared_ptr<Measure>();
            };
            handed_.wait(lock, [&] { return stop || cancelled_.load() || (next = open()) != nullptr; });
            if (stop || cancelled_.load()) return;
            next->Claimed = true;
        }
        handed_.notify_all();
        Measure& m = *next;
        try {
            SourceImage image = std::move(*m.Item.Image);
            m.Item.Image.reset();
            const SourceImage original = image;
            m.Analysis = analyzer.Analyze(image, m.Item.Format, std::move(m.Item.Preview), {}, true,
                                          m.Item.FullResFactor, m.Item.ExifOrientation);
            m.Item.Preview.reset();
            m.Width = image.Width();
            m.Height = image.Height();
            if (embedder && m.Analysis->HasFace() && m.Analysis->Face)
                m.Embedding = embedder->Embed(image, *m.Analysis->Face);
            if (!image.SharesPixelsWith(original)) {
                // A quarter turn puts the frame on its other side.
                const bool across = image.Width() != original.Width();
                m.TurnedFullWidth = across ? m.Item.FullHeight : m.Item.FullWidth;
                m.TurnedFullHeight = across ? m.Item.FullWidth : m.Item.FullHeight;
                m.Turned = std::move(image);
            }
        } catch (...) {
            m.Failure = std::current_exception();
        }
        {
            std::lock_guard lock(m_);
            m.Done = true;
        }
        handed_.notify_all();
    }
}

void ImportSession::Apply(Measure& m) {
    FrameData& frame = *m.Item.Frame;
    if (!m.Analysis && !m.Failure) {
        Raise(frame, FrameEvent::Failed);
        return;
    }
    if (m.Failure) {
        frame.Error = MessageOf(m.Failure);
        Raise(frame, FrameEvent::Failed);
        return;
    }
    try {
        if (m.Turned) {
            if (m.Analysis->Orientation) {
                std::lock_guard lock(m_);
                turns_[frame.Path] = m.Analysis->Orientation->AppliedRotationDeg / 90;
            }
            const Rgb preview = m.Turned->Downscale(FaceAnalyzer::PreviewEdge);
            Show(frame, *m.Turned, m.Item.Scale, m.TurnedFullWidth, m.TurnedFullHeight,
                 frame.Label + " · yön düzeltildi", &preview);
            m.Turned.reset();
        }
        frame.Width = m.Width;
        frame.Height = m.Height;
        const bool turned = m.TurnedFullWidth > 0;
        frame.FullWidth = turned ? m.TurnedFullWidth : m.Item.FullWidth;
        frame.FullHeight = turned ? m.TurnedFullHeight : m.Item.FullHeight;
        if (m.Analysis->HasFace()) {
            frame.Score = ShotScorer::Score(*m.Analysis);
            frame.Embedding = std::move(m.Embedding);
        }
        frame.Analysis = std::move(m.Analysis);
        frame.ScoredMs = Now();
        Raise(frame, FrameEvent::Scored);
    } catch (...) {
        frame.Error = MessageOf(std::current_exception());
        Raise(frame, FrameEvent::Failed);
    }
}

void ImportSession::Analyse() {
    // Frames are measured side by side, each inference on one thread.
    OrtPool& pool = processor_.CardPool();
    const FaceAnalyzer analyzer(pool);
    std::optional<SFaceEmbedder> embedder;
    std::error_code ec;
    if (std::filesystem::exists(pool.Store().PathOf("sface"), ec)) embedder.emplace(pool);

    // The frames' models run on the measuring threads; this thread takes
    // their results in hand-over order and reports them.
    // The guard comes first: a thread that cannot start leaves the others
    // to be stopped and joined.
    bool stop = false;
    std::vector<std::thread> measuring;
    struct Join {
        ImportSession& s;
        bool& stop;
        std::vector<std::thread>& threads;
        ~Join() {
            {
                std::lock_guard lock(s.m_);
                stop = true;
            }
            s.handed_.notify_all();
            for (auto& t : threads) t.join();
        }
    } join{*this, stop, measuring};
    const std::size_t threads = std::min<std::size_t>(MeasureAhead, list_.size());
    for (std::size_t i = 0; i < threads; ++i)
        measuring.emplace_back([&] {
            BackgroundThread("selvano-measure");
            MeasureFrames(analyzer, embedder ? &*embedder : nullptr, stop);
        });

    std::size_t taken = 0;
    while (taken < list_.size()) {
        std::shared_ptr<Measure> done;
        {
            std::unique_lock lock(m_);
            handed_.wait(lock, [&] { return cancelled_.load() || (!handovers_.empty() && handovers_.front()->Done); });
            if (cancelled_.load()) break;
            done = std::move(handovers_.front());
            handovers_.pop_front();
            waitingBytes_ -= done->Bytes;
        }
        handed_.notify_all();
        ++taken;
        Apply(*done);
    }
    if (cancelled_.load() || taken < list_.size()) return;

    std::vector<const FrameData*> scored;
    for (const auto& [path, frame] : frames_)
        if (frame->Score) scored.push_back(frame.get());
    std::stable_sort(scored.begin(), scored.end(),
                     [](const FrameData* a, const FrameData* b) { return a->Score->Total > b->Score->Total; });
    std::vector<std::string> order;
    for (const FrameData* f : scored) order.push_back(f->Path);
    // The best frames come first when asked for; none is decoded ahead, as
    // a camera frame held for a job that may not come costs more memory
    // than its decode costs time when the job starts.
    queue_->PrioritizeOrder(order);
    allScoredDone_->store(true);
    if (allScored_) allScored_();
    // The reduced decodes are cheap to make again for a display image, and
    // the viewers hold what they show; what scoring took is given back to
    // the system.
    scan_->SetKeepBytes(0);
    displays_.SetBudget(DisplayStore::IdleBudget);
    // The card's models grew their arenas for frames measured side by side;
    // opened again they keep only their weights until the next card.
    processor_.CardPool().Reopen();
    GiveBack();
}

std::shared_ptr<const Bitmap> ImportSession::Display(const std::string& path) {
    if (std::shared_ptr<const Bitmap> kept = displays_.Find(path)) return kept;
    if (!frames_.contains(path) || cancelled_.load()) return nullptr;
    int turns = 0;
    {
        std::lock_guard lock(m_);
        if (auto it = turns_.find(path); it != turns_.end()) turns = it->second;
    }
    std::shared_ptr<const Bitmap> made;
    {
        const ImportTask task = scan_->Get(path);
        if (!Await(task, cancelled_)) return nullptr;
        try {
            const ImportResult& r = task.Result();
            SourceImage image = r.Image;
            if (turns != 0) image = image.RotateQuarter(turns);
            int fullW = r.Scale < 1 ? r.OriginalWidth : r.Image.Width();
            int fullH = r.Scale < 1 ? r.OriginalHeight : r.Image.Height();
            if (turns % 2 != 0) std::swap(fullW, fullH);
            made = displays_.Keep(path, Bitmaps::FromReduced(image, r.Scale, fullW, fullH, ThumbSide).Image);
            Log::Write("görüntü yapıldı: " + frames_.at(path)->Name);
        } catch (...) {
        }
    }
    if (allScoredDone_->load()) GiveBack();
    return made;
}

GroupingResult ImportSession::Group() {
    std::vector<FrameData*> all;
    for (auto& [path, frame] : frames_) all.push_back(frame.get());
    std::stable_sort(all.begin(), all.end(), [](const FrameData* a, const FrameData* b) {
        if (a->MtimeUtc != b->MtimeUtc) return a->MtimeUtc < b->MtimeUtc;
        return a->Name < b->Name;
    });
    std::vector<GroupFrame> input;
    input.reserve(all.size());
    for (const FrameData* f : all) {
        const double faceScore = f->Analysis && f->Analysis->Face ? f->Analysis->Face->Score : 0.0;
        input.push_back(GroupFrame{f->Path, f->CaptureTime ? *f->CaptureTime : AsOffset(f->MtimeUtc), f->Embedding, faceScore});
    }
    GroupingResult result = FaceGrouper::Group(input);
    for (FrameData* f : all) f->Embedding.reset();
    return result;
}

}  // namespace selvano
