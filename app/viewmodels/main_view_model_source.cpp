// Opening a card or folder and scoring its frames.

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <set>

#include "app/host/task.h"
#include "app/services/fmt.h"
#include "app/services/log.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/ui_async.h"
#include "core/base/errors.h"
#include "core/import/importer.h"

namespace selvano {

namespace {

// Cards built before the strip first shows (only the first frame's, so this
// thread is free when its picture comes), and per later turn of the event
// loop from the first report on.
constexpr std::size_t kFirstCards = 1;
constexpr std::size_t kLaterCards = 12;
// When the rest follow without a report.
constexpr std::chrono::milliseconds kCardsAnyway{1000};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A time in milliseconds without decimals; "yok" for one never taken.
std::string Ms(double ms) {
    // llround has no defined result for NaN, so the test has to come first. 12.6 becomes "13".
    if (std::isnan(ms)) return "yok";
    return std::to_string(std::llround(ms));
}

std::string LocalHourMinute() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // "09:05" and its terminator take 6 of the 8 bytes, and snprintf cuts anything longer instead
    // of writing past the end.
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", tm.tm_hour, tm.tm_min);
    return text;
}

}  // namespace

// The card is remembered even when it is not opened, because OnCardRemoved compares keys with it.
// An open job in one of the three steps below keeps the screen and only a banner appears; in every
// other case the card is opened, which cancels the current job and replaces the session.
void MainViewModel::OnCardInserted(const CardSource& source) {
    lastCard_ = source;
    if (job_ && (m_Step == workflow::Step::Package || m_Step == workflow::Step::Review ||
                 m_Step == workflow::Step::Print)) {
        SetBannerIsResume(false);
        SetBannerText(Q(source.Label + " takıldı. Açık iş bitince kareleri açmak için Yeni iş deyin."));
        return;
    }
    OpenSourceAsync(source.ScanDir, source.Label, true);
}

void MainViewModel::OnCardRemoved(const CardSource& source) {
    // Only the removal of the card inserted last matters, and only while its frames are being
    // grouped or compared with no job open; otherwise the source text stays as it is.
    if (!lastCard_ || lastCard_->Key != source.Key ||
        (m_Step != workflow::Step::Groups && m_Step != workflow::Step::Compare) || job_)
        return;
    QString text = QStringLiteral("Kart çıkarıldı — kareler bellekte, seçime devam edebilirsiniz.");
    // The promise holds only for the frames whose files were kept.
    if (const std::size_t missed = session_ ? session_->NotKept() : 0)
        text += Q(" (" + std::to_string(missed) + " karenin dosyası saklanamadı; onlardan iş açmak için kartı "
                  "yeniden takın)");
    SetSourceDetail(text);
}

void MainViewModel::OpenFolder(const std::string& folder, Done done) {
    // Trailing separators go first, otherwise the part after the last one would be empty:
    // "/data/shoot/" is labelled "Klasör (shoot)". The folder itself is passed on unchanged.
    std::string name = folder;
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    if (const auto cut = name.find_last_of("/\\"); cut != std::string::npos) name = name.substr(cut + 1);
    OpenSourceAsync(folder, "Klasör (" + name + ")", true, std::move(done));
}

// Reads the last source again from the start. With m_ShowOld on, newOnly is false and OnListed
// shows every frame; with it off, only the new ones. In other steps the switch must not reopen
// anything, as that would cancel the job.
void MainViewModel::ShowOldHook() {
    if (lastSourceDir_ && (m_Step == workflow::Step::Wait || m_Step == workflow::Step::Groups ||
                           m_Step == workflow::Step::Compare))
        OpenSourceAsync(*lastSourceDir_, lastSourceLabel_.value_or(""), !m_ShowOld);
}

// Releasing snapshots_ also silences late reports: the session's callback holds them weakly and
// returns once they are gone. Reports already posted are refused by the session checks in their
// handlers. Calling this without a session does nothing.
void MainViewModel::DropSession() {
    if (!session_) return;
    session_->Dispose();
    session_.reset();
    snapshots_.reset();
    pendingCards_.clear();
    nextCard_ = 0;
}

void MainViewModel::ClearSource() {
    // Once scoring has grouped the frames, one card sits both in frames_ and in a person's or the
    // faceless list. The set gathers each card once, whichever lists hold it.
    std::set<QObject*> cards(frames_->Items().begin(), frames_->Items().end());
    for (PersonVM* row : persons_->As<PersonVM>()) {
        cards.insert(row->Frames()->Items().begin(), row->Frames()->Items().end());
        row->deleteLater();
    }
    cards.insert(notPerson_->Frames()->Items().begin(), notPerson_->Frames()->Items().end());
    // The selection and the lists let go of the cards before these are handed to deleteLater, so
    // nothing here still points at a card when the event loop destroys it.
    Select(nullptr);
    frames_->Clear();
    persons_->Clear();
    notPerson_->Frames()->Clear();
    notPerson_->Refresh();
    for (QObject* card : cards) card->deleteLater();
    emit SourceCleared();
}

// Resets the screen at once, then continues in steps: ListFrames as a task, OnListed, Engine as a
// task, OnEngine. Each later step first checks that no newer opening has begun. done receives null
// for success, for an outdated opening and for read errors already shown on screen; it receives
// the exception for other failures.
void MainViewModel::OpenSourceAsync(const std::string& folder, const std::string& label, bool newOnly, Done done) {
    // Start of every "kart→" time in the log, so those times include listing the card and waiting
    // for the engine.
    sourceOpenedMs_ = clock_();
    Log::Write("KART " + label + ": " + folder);
    CancelJob("yeni kart");
    DropSession();
    ClearSource();
    SetMultiPerson(false);
    familyNo_.reset();
    SetCurrentPerson(nullptr);
    SetBannerText({});
    SetSourceLabel(Q(label));
    SetSourceDetail(Q("Açıldı " + LocalHourMinute()));

    // Tells this opening from later ones. If opening 4 is still listing when opening 5 starts, the
    // result of 4 finds opening_ at 5 and is dropped, so a slow card cannot overwrite the newer
    // one.
    const std::uint64_t opening = ++opening_;
    // A failure goes to the caller if there is one; without a caller it is reported as unobserved
    // instead of vanishing.
    auto finish = [done](std::exception_ptr failure) {
        if (done)
            done(failure);
        else if (failure)
            TaskFailures::ReportUnobserved(failure);
    };
    UiTask::Run<std::vector<CardFrame>>(
        this, [s = s_, folder] { return s->ListFrames(folder); },
        std::function<void(std::vector<CardFrame>)>([=, this](std::vector<CardFrame> all) {
            OnListed(opening, folder, label, newOnly, std::move(all), finish);
        }),
        [this, opening, folder, finish](std::exception_ptr failure) {
            if (opening != opening_) return finish(nullptr);
            // Rethrown only to sort it by type: an IoError is explained to the user here and
            // counts as handled, anything else goes on to finish.
            try {
                std::rethrow_exception(failure);
            } catch (const IoError& e) {
                std::error_code ec;
                // Only a clear answer that the folder is gone counts as a pulled card. If the
                // query itself fails, ec is set and the case is treated as a read error. The
                // overload with ec does not throw, which matters inside this handler.
                if (!std::filesystem::exists(folder, ec) && !ec) {
                    // Pulled (or removed) while it was listed: nothing failed,
                    // there is nothing left to read.
                    Log::Write("kart okunurken çıkarıldı: " + folder);
                    SetSourceDetail(Q("Kart okunurken çıkarıldı — kartı yeniden takın."));
                    FailAuto("otomatik: kart okunurken çıkarıldı");
                    return finish(nullptr);
                }
                SetErrorText(Q(std::string("Kart okunamadı: ") + e.what()));
                FailAuto(std::string("otomatik: kart okunamadı: ") + e.what());
                finish(nullptr);
            } catch (...) {
                finish(std::current_exception());
            }
        });
}

void MainViewModel::OnListed(std::uint64_t opening, const std::string& folder, const std::string& label,
                             bool newOnly, std::vector<CardFrame> all, Done done) {
    if (opening != opening_) return done(nullptr);
    std::optional<std::pair<TimeStamp, std::string>> boundary;
    // Without an archive, or with no boundary stored in it, boundary stays empty and the text
    // below speaks of the first job.
    if (std::shared_ptr<JobArchive> archive = s_->Archive()) boundary = archive->GetBoundary("kart");

    std::vector<CardFrame> fresh;
    for (const CardFrame& f : all)
        if (CardWatcher::IsNew(f, boundary)) fresh.push_back(f);
    // With 40 frames listed and 12 of them new, the button offers 28 old ones. The count is the
    // same whether or not the old ones are shown.
    const std::size_t oldCount = all.size() - fresh.size();
    SetOldCountText(Q("Eskileri göster (" + std::to_string(oldCount) + ")"));
    SetBoundaryText(boundary ? Q("önceki işin son karesinden (" + Fmt::Time(boundary->first) + ", " +
                                 boundary->second + ") sonra")
                             : QStringLiteral("ilk iş: karttaki tüm kareler"));

    const bool showAll = m_ShowOld || !newOnly;
    std::vector<CardFrame> shown = showAll ? all : fresh;
    // Stored before the empty check, so that ShowOldHook can reopen this folder from the waiting
    // step when it holds only old frames.
    lastSourceDir_ = folder;
    lastSourceLabel_ = label;
    if (shown.empty()) {
        SetStep(workflow::Step::Wait);
        // Two reasons for an empty list: nothing on the card at all, or only frames from before
        // the boundary, where the user is pointed to the switch for old ones. No session is built
        // in either case.
        if (all.empty()) {
            SetWaitTitle(QStringLiteral("Kartta fotoğraf yok"));
            SetWaitDetail(QStringLiteral("DCIM klasöründe desteklenen dosya bulunamadı (RAW, JPEG, PNG, HEIC)."));
        } else {
            SetWaitTitle(QStringLiteral("Bu kartta yeni kare yok"));
            SetWaitDetail(Q(std::to_string(oldCount) + " eski kare var. Göstermek için \"Eskileri göster\"."));
        }
        FailAuto("otomatik: " + folder + " klasöründe yeni kare yok (" + std::to_string(oldCount) + " eski kare)");
        return done(nullptr);
    }

    // The label follows the raw count: of 12 frames, 12 raw give "RAW", 5 give "RAW + JPEG" and
    // none gives "JPEG".
    std::size_t raw = 0;
    for (const CardFrame& f : shown)
        if (Importer::Detect(f.Path) == SourceFormat::Raw) ++raw;
    SetNewCountText(Q(std::to_string(shown.size()) + " " + (showAll ? "" : "yeni ") + "kare"));
    SetSourceDetail(m_SourceDetail + QStringLiteral(" · ") +
                    (raw == shown.size() ? QStringLiteral("RAW")
                     : raw > 0           ? QStringLiteral("RAW + JPEG")
                                         : QStringLiteral("JPEG")));
    Log::Write("kart listesi " + std::to_string(shown.size()) + " kare (" + std::to_string(oldCount) +
               " eski gizli) " + Ms(clock_() - sourceOpenedMs_) + " ms");
    SetProgressText(QStringLiteral("Kareler açılıyor…"));

    UiTask::Run<std::shared_ptr<Processor>>(
        this, [s = s_] { return s->Engine(); },
        std::function<void(std::shared_ptr<Processor>)>(
            [this, opening, shown = std::move(shown), done](std::shared_ptr<Processor> engine) {
                OnEngine(opening, shown, std::move(engine), done);
            }),
        [this, opening, done](std::exception_ptr failure) { done(opening == opening_ ? failure : nullptr); });
}

void MainViewModel::OnEngine(std::uint64_t opening, std::vector<CardFrame> shown, std::shared_ptr<Processor> engine,
                             Done done) {
    // Another source may have been opened while the engine was awaited; building a session now
    // would replace the newer one's state.
    if (opening != opening_) return done(nullptr);
    session_ = s_->NewSession(shown, *engine);
    snapshots_ = std::make_shared<Snapshots>();
    // The session takes over the number of its opening. opening_ moves on as soon as another
    // source is opened, while sessionId_ changes only here, so posted reports are compared with
    // the session they came from.
    sessionId_ = opening;
    firstShownLogged_ = false;
    const std::uint64_t session = opening;

    // Every frame gets a record before the session starts, so MakeCard finds one even for a frame
    // that has not reported yet. No lock is needed here, as no callback has been given the records
    // so far.
    for (const CardFrame& f : shown) {
        FrameData record;
        record.Path = f.Path;
        record.Name = f.Name;
        record.MtimeUtc = f.MtimeUtc;
        snapshots_->ByPath[f.Path] = std::make_shared<const FrameSnapshot>(FrameSnapshot::Of(record, nullptr));
    }

    // The record belongs to the raising thread while it reports: copy it
    // there.
    std::weak_ptr<Snapshots> weak = snapshots_;
    session_->OnChanged([this, session, weak](FrameData& frame, FrameEvent event) {
        std::shared_ptr<Snapshots> snapshots = weak.lock();
        if (!snapshots) return;
        // Only the report of a new display image carries it; the kept copy
        // does not, so the session's budget alone decides how long it lives.
        std::shared_ptr<const Bitmap> thumb = event == FrameEvent::Shown ? frame.Thumb.lock() : nullptr;
        auto kept = std::make_shared<const FrameSnapshot>(FrameSnapshot::Of(frame, nullptr));
        auto snapshot = thumb ? std::make_shared<const FrameSnapshot>(FrameSnapshot::Of(frame, std::move(thumb))) : kept;
        {
            // Frames report from other threads while this one reads the map. The record is stored
            // before the report is posted, so the count in OnFrameChanged already includes it, and
            // the lock is released before posting.
            std::lock_guard lock(snapshots->Lock);
            snapshots->ByPath[frame.Path] = kept;
        }
        UiTask::Post(this, [this, session, snapshot, event] { OnFrameChanged(session, snapshot, event); });
    });
    session_->OnAllScored([this, session] { UiTask::Post(this, [this, session] { OnAllScored(session); }); });
    // Preparation starts before the cards are built: their reports reach
    // this thread after the cards exist, and the first frame comes sooner.
    session_->Start();

    // The first cards go on screen at once and the rest follow in chunks on
    // later turns of the event loop, from the first report on, so that the
    // first frame's report is not held up behind the building of a whole
    // card. Each chunk is one insertion: the strip lays out once per chunk,
    // not once per card.
    pendingCards_.clear();
    for (const CardFrame& f : shown) pendingCards_.push_back(f.Path);
    // TakeCards starts from nextCard_, so the queue and these two values must be set before the
    // first card is taken.
    nextCard_ = 0;
    cardsFollow_ = false;
    frames_->Reset(TakeCards(kFirstCards));
    // A first frame slow to report (a raw, a card being read) holds the
    // rest back only so long.
    QTimer::singleShot(kCardsAnyway, this, [this, session] { FollowCards(session); });
    sharedZoom_->Set(true, 0, 0, 0);
    Select(nullptr);
    SetStep(workflow::Step::Compare);
    // Means that the comparison is on screen, not that scoring is over; OnAllScored announces that
    // with ScoringDone.
    done(nullptr);
}

// Builds the card from the newest record, so reports that came before the card existed are not
// lost. The path must be one that OnEngine recorded, since at() throws for an unknown one.
FrameVM* MainViewModel::MakeCard(const std::string& path) {
    std::shared_ptr<const FrameSnapshot> snapshot;
    {
        std::lock_guard lock(snapshots_->Lock);
        snapshot = snapshots_->ByPath.at(path);
    }
    auto* card = new FrameVM(snapshot, this);
    // With sync on, all cards built here share one zoom and move together; otherwise each follows
    // its own.
    card->SetActiveZoom(m_Sync ? sharedZoom_ : card->OwnZoom());
    // A display image that left the session's budget is made again on a
    // background task when a viewer wants it.
    card->SetDisplaySource([weak = std::weak_ptr<ScoringSession>(session_)](FrameVM* c) {
        UiTask::Run<std::shared_ptr<const Bitmap>>(
            c,
            [weak, path = c->Path()]() -> std::shared_ptr<const Bitmap> {
                // The session is held only while the image is made. If it has been dropped by
                // then, the card gets a null image, the same as after a failure.
                std::shared_ptr<ScoringSession> s = weak.lock();
                return s ? s->Display(path) : nullptr;
            },
            [c](std::shared_ptr<const Bitmap> image) { c->SetDisplay(std::move(image)); },
            [c](std::exception_ptr) { c->SetDisplay(nullptr); });
    });
    return card;
}

// Hands out the next n queued cards, or as many as are left. For 30 frames the calls yield 1, 12,
// 12 and 5. nextCard_ moves along, so no path gets a second card.
std::vector<QObject*> MainViewModel::TakeCards(std::size_t n) {
    std::vector<QObject*> cards;
    if (!snapshots_) return cards;
    const std::size_t last = std::min(pendingCards_.size(), nextCard_ + n);
    cards.reserve(last - nextCard_);
    for (; nextCard_ < last; ++nextCard_) cards.push_back(MakeCard(pendingCards_[nextCard_]));
    return cards;
}

// Called for every report and by the timer, but cardsFollow_ lets only the first call start the
// chain; otherwise each report would start another one and the chunks would pile up.
void MainViewModel::FollowCards(std::uint64_t session) {
    if (!session_ || session != sessionId_ || cardsFollow_ || nextCard_ >= pendingCards_.size()) return;
    cardsFollow_ = true;
    UiTask::Post(this, [this, session] { AddCards(session); });
}

void MainViewModel::AddCards(std::uint64_t session) {
    if (!session_ || session != sessionId_) return;
    frames_->Append(TakeCards(kLaterCards));
    // Posts itself again instead of looping, so that waiting reports and input get their turn
    // between chunks. If AddAllCards has taken the rest meanwhile, the chunk is empty and the
    // chain ends.
    if (nextCard_ < pendingCards_.size()) UiTask::Post(this, [this, session] { AddCards(session); });
}

void MainViewModel::AddAllCards() {
    if (session_ && nextCard_ < pendingCards_.size()) frames_->Append(TakeCards(pendingCards_.size()));
}

// Returns null for a frame whose card is not built yet, so callers must test the result.
FrameVM* MainViewModel::CardOf(const std::string& path) const {
    for (FrameVM* card : frames_->As<FrameVM>())
        if (card->Path() == path) return card;
    for (PersonVM* row : persons_->As<PersonVM>())
        for (FrameVM* card : row->FrameList())
            if (card->Path() == path) return card;
    return nullptr;
}

void MainViewModel::OnFrameChanged(std::uint64_t session, std::shared_ptr<const FrameSnapshot> frame,
                                   FrameEvent event) {
    if (!session_ || session != sessionId_) return;
    if (FrameVM* card = CardOf(frame->Path)) card->Update(frame);
    FollowCards(session);

    // Counted afresh from the records at each report instead of incremented, because one frame
    // reports several times.
    std::size_t shown = 0, scored = 0;
    {
        std::lock_guard lock(snapshots_->Lock);
        for (const auto& [path, f] : snapshots_->ByPath) {
            if (f->Shown()) ++shown;
            // A frame with an error counts as done, so 19 scored frames and one unreadable one
            // still reach 20/20.
            if (!std::isnan(f->ScoredMs) || f->Error) ++scored;
        }
    }
    const std::string total = std::to_string(session_->Count());
    SetProgressText(Q("Ön işleme: " + std::to_string(shown) + "/" + total + " gösterildi · " +
                      std::to_string(scored) + "/" + total + " puanlandı"));
    // The first Shown event, whatever the count: the second frame's preview
    // may be in the records before the first event reaches this thread.
    if (event == FrameEvent::Shown && !firstShownLogged_) {
        firstShownLogged_ = true;
        Log::Write("ilk kare ekranda " + Ms(session_->Now()) + " ms (kart→ " + Ms(clock_() - sourceOpenedMs_) + " ms)");
    }
}

void MainViewModel::OnAllScored(std::uint64_t id) {
    if (!session_ || id != sessionId_) return;
    // Chunks may still be outstanding, and ranking and grouping below work only with cards that
    // are in frames_.
    AddAllCards();
    ScoringSession* session = session_.get();
    const double t = session->Now();
    std::vector<std::shared_ptr<const FrameSnapshot>> records;
    {
        // Only the pointers are copied under the lock; the records are const, so counting, sorting
        // and logging can go on without it.
        std::lock_guard lock(snapshots_->Lock);
        for (const auto& [path, f] : snapshots_->ByPath) records.push_back(f);
    }
    std::size_t faces = 0;
    // Frames that could not be read (a card pulled while scoring) are not
    // faceless: they are counted apart.
    std::set<std::string> unreadable;
    for (const auto& f : records) {
        if (f->Analysis && f->Analysis->HasFace()) ++faces;
        if (f->Error && !f->Analysis) unreadable.insert(f->Path);
    }
    const std::string unread =
        unreadable.empty() ? std::string() : std::to_string(unreadable.size()) + " kare okunamadı";
    SetProgressText(Q("Ön işleme arka planda: " + std::to_string(faces) + "/" + std::to_string(session->Count()) +
                      " yüz bulundu · " + (unread.empty() ? "" : unread + " · ") + "puanlar " + Fmt::Sec(t)));

    // Orders by the time of first display, with frames never shown at the end: 120, NaN, 80
    // becomes 80, 120, NaN. A plain < would treat NaN as equal to every time, which is no valid
    // order for sorting.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a->ShownMs < b->ShownMs || (!std::isnan(a->ShownMs) && std::isnan(b->ShownMs));
    });
    std::string line = "TÜM KARELER PUANLI: " + Ms(t) + " ms (kart→ " + Ms(clock_() - sourceOpenedMs_) + " ms); ";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const FrameSnapshot& f = *records[i];
        if (i > 0) line += " ";
        // A frame that was never shown or scored (unreadable, pulled out) says so.
        line += f.Name + ":göster " + Ms(f.ShownMs) + "/puan " + Ms(f.ScoredMs);
        if (!f.Label.empty()) line += " (" + f.Label + ")";
    }
    Log::Write(line);

    const GroupingResult result = session->Group();
    // Points into result, which therefore has to stay alive and unchanged until the rows are
    // built. Empty groups are left out so that they neither take a person number nor turn one
    // person into several.
    std::vector<const FrameGroup*> groups;
    for (const FrameGroup& g : result.Groups)
        if (!g.Frames.empty()) groups.push_back(&g);

    auto cardWithPath = [this](const std::string& path) -> FrameVM* {
        for (FrameVM* card : frames_->As<FrameVM>())
            if (card->Path() == path) return card;
        return nullptr;
    };

    // With one person or none there is nothing to separate: the frames are ranked in place and the
    // step stays at Compare. From two groups on, rows are built and the step changes to Groups.
    if (groups.size() <= 1) {
        RankFrames(frames_);
        Log::Write("KARŞILAŞTIRMA HAZIR (sıralı, en iyisi seçili): kart→ " + Ms(clock_() - sourceOpenedMs_) + " ms");
    } else {
        SetMultiPerson(true);
        for (PersonVM* row : persons_->As<PersonVM>()) row->deleteLater();
        persons_->Clear();
        for (std::size_t i = 0; i < groups.size(); ++i) {
            auto* row = new PersonVM(static_cast<int>(i + 1), false, this);
            // A confidence of 0.59 marks the row, exactly 0.6 does not. The cards below take over
            // the mark of their row.
            row->SetLowConfidence(groups[i]->Confidence < 0.6);
            for (const std::string& path : groups[i]->Frames)
                if (FrameVM* card = cardWithPath(path)) {
                    card->SetLowConfidence(row->LowConfidence());
                    // The card is not moved: it stays in frames_ as well, where CardOf and
                    // cardWithPath look for it.
                    row->Frames()->Append(card);
                }
            persons_->Append(row);
        }
        // Unreadable frames join the same list but are not counted as faceless: of 5 unassigned
        // frames with 2 unreadable, the log names 3 faceless and the 2 separately.
        std::size_t faceless = 0;
        for (const std::string& path : result.Unassigned)
            if (FrameVM* card = cardWithPath(path)) {
                notPerson_->Frames()->Append(card);
                if (!unreadable.contains(path)) ++faceless;
            }
        for (PersonVM* row : persons_->As<PersonVM>()) {
            RankFrames(row->Frames());
            row->Refresh();
        }
        SetGroupsTitle(Q(std::to_string(session->Count()) + " yeni karede " + std::to_string(persons_->Count()) +
                         " kişi bulundu"));
        SetStep(workflow::Step::Groups);
        Log::Write("gruplama: " + std::to_string(persons_->Count()) + " kişi, " + std::to_string(faceless) +
                   " yüzsüz" + (unread.empty() ? "" : ", " + unread) + "; kart→gruplar " +
                   Ms(clock_() - sourceOpenedMs_) + " ms");
    }
    // Comes after both branches, so whoever listens finds the ranking or the groups complete.
    emit ScoringDone();
    StartAuto();
}

}  // namespace selvano
