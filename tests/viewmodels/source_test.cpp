/*
 * Tests how a card or folder becomes the strip of frames: the source is listed, split at the
 * stored card boundary, given cards in batches and handed to a session whose reports update, rank
 * and group them. FakeServices supplies the listing and the sessions, and a case plays the session
 * by calling Show, Score, Fail and AllScored in the order it needs. Reports and card building
 * reach the view model through its event queue, so checks wait with WaitUntil or Settle instead of
 * reading at once. Hooks such as list and onSessionStart, and the archive index, have to be set
 * before Open. The last case checks SharedSettings under concurrent writers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/services/fmt.h"
#include "app/host/shared_settings.h"
#include "app/services/log.h"
#include "app/viewmodels/level.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/ui_async.h"
#include "tests/archive/temp_dir.h"
#include "tests/viewmodels/fakes.h"

namespace selvano {
namespace {

using testing::FakeServices;
using testing::FakeSession;
using testing::FrameAt;
using testing::WaitUntil;

// Names and times rise together, so index k holds the frame numbered k + 1: all[29] is
// IMG_0030.JPG, with time 30. The cases work out their counts from this.
std::vector<CardFrame> Frames(int n) {
    std::vector<CardFrame> out;
    char name[32];
    for (int i = 1; i <= n; ++i) {
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
        out.push_back(FrameAt(name, i));
    }
    return out;
}

class SourceTest : public ::testing::Test {
protected:
    SourceTest() : s(std::make_shared<FakeServices>()) { vm = std::make_unique<MainViewModel>(s); }

    // Gives the services a real index in the temporary folder. Without this call there is no
    // boundary to compare with and all frames count as new, so call it before Open.
    void UseIndex() {
        ArchiveOptions o;
        o.IndexDir = (dir.Path() / "dizin").string();
        o.BufferDir = (dir.Path() / "tampon").string();
        o.Studio = "TST";
        s->archive = std::make_shared<JobArchive>(o);
    }
    // Opens the folder and waits until its opening has ended.
    void Open(const std::string& folder = "/kart/DCIM", bool newOnly = true) {
        bool done = false;
        // The failure is expected to be null even when the listing throws: such errors are shown
        // on the screen and not passed to the caller.
        vm->OpenSourceAsync(folder, "SD kart (A)", newOnly, [&](std::exception_ptr failure) {
            EXPECT_EQ(failure, nullptr);
            done = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return done; }));
    }
    // Card names have lost their extension, so IMG_0031.JPG is compared as IMG_0031.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (FrameVM* card : vm->Frames()->As<FrameVM>()) out.push_back(card->Name().toStdString());
        return out;
    }
    // Refers to the newest session, so a reference taken before another opening keeps naming the
    // old one. A session must exist: an empty card, or one with nothing but old frames, starts
    // none.
    FakeSession& Session() { return *s->LastSession(); }
    // Posts a marker behind the tasks already queued for the view model and waits for it, so those
    // tasks have had their turn on return. It is used where nothing visible is expected to change.
    void Settle() {
        bool flushed = false;
        UiTask::Post(vm.get(), [&] { flushed = true; });
        ASSERT_TRUE(WaitUntil([&] { return flushed; }));
    }

    // Members are destroyed in reverse order: the view model goes first, then the services it
    // uses, and last the folder that holds their index.
    testing::TempDir dir;
    std::shared_ptr<FakeServices> s;
    std::unique_ptr<MainViewModel> vm;
};

TEST_F(SourceTest, OnlyFramesAfterTheCardBoundaryUnlessTheOldOnesAreAskedFor) {
    UseIndex();
    const std::vector<CardFrame> all = Frames(40);
    // The boundary is IMG_0030, so 31 to 40 are the ten new frames and the thirty up to and
    // including the boundary are old.
    const TimeStamp boundary = TimeStamp::InLocalZone(all[29].MtimeUtc);
    s->archive->SetBoundary(boundary, all[29].Name, "kart");
    s->list = [&](const std::string&) { return all; };
    // A report lets the cards after the first screenful follow.
    s->onSessionStart = [](FakeSession& session) { session.Show("/kart/DCIM/IMG_0031.JPG"); };

    Open();
    EXPECT_EQ(vm->Step(), Step::Compare);
    ASSERT_TRUE(WaitUntil([&] { return vm->Frames()->Count() == 10; }));
    EXPECT_EQ(Names().front(), "IMG_0031");
    EXPECT_EQ(vm->NewCountText(), "10 yeni kare");
    EXPECT_EQ(vm->OldCountText(), "Eskileri göster (30)");
    EXPECT_EQ(vm->BoundaryText().toStdString(),
              "önceki işin son karesinden (" + Fmt::Time(boundary) + ", IMG_0030.JPG) sonra");
    EXPECT_TRUE(vm->SourceDetail().endsWith(QStringLiteral(" · JPEG"))) << vm->SourceDetail().toStdString();
    EXPECT_EQ(vm->Selected(), nullptr);
    EXPECT_TRUE(Session().Started());

    // Taken before the switch, because showing the old frames opens the source again with a new
    // session, and the first one must then be disposed.
    FakeSession* first = &Session();
    vm->SetShowOld(true);
    ASSERT_TRUE(WaitUntil([&] { return vm->Frames()->Count() == 40; }));
    EXPECT_TRUE(first->Disposed());
    EXPECT_EQ(vm->NewCountText(), "40 kare");
}

TEST_F(SourceTest, ACardWithOnlyOldFramesWaits) {
    UseIndex();
    const std::vector<CardFrame> all = Frames(4);
    // The boundary lies on the last of the four frames, so nothing is new and the screen waits
    // without starting a session.
    s->archive->SetBoundary(TimeStamp::InLocalZone(all[3].MtimeUtc), all[3].Name, "kart");
    s->list = [&](const std::string&) { return all; };
    Open();
    EXPECT_EQ(vm->Step(), Step::Wait);
    EXPECT_EQ(vm->WaitTitle(), "Bu kartta yeni kare yok");
    EXPECT_EQ(vm->WaitDetail(), "4 eski kare var. Göstermek için \"Eskileri göster\".");
    EXPECT_EQ(s->LastSession(), nullptr);
}

TEST_F(SourceTest, AnEmptyCardAndAFolderWithoutIndex) {
    Open();
    EXPECT_EQ(vm->Step(), Step::Wait);
    EXPECT_EQ(vm->WaitTitle(), "Kartta fotoğraf yok");
    EXPECT_EQ(vm->WaitDetail(), "DCIM klasöründe desteklenen dosya bulunamadı (RAW, JPEG, PNG, HEIC).");

    // The first opening relied on the empty listing of the fake; this one finds three frames. No
    // index is in use, so the boundary text speaks of a first job.
    s->list = [](const std::string&) { return Frames(3); };
    bool done = false;
    // The trailing slashes must not produce an empty label: the last real path component, çekim,
    // is shown.
    vm->OpenFolder("/ev/Masaüstü/çekim//", [&](std::exception_ptr) { done = true; });
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    EXPECT_EQ(vm->SourceLabel(), "Klasör (çekim)");
    EXPECT_EQ(vm->BoundaryText(), "ilk iş: karttaki tüm kareler");
    EXPECT_EQ(vm->NewCountText(), "3 yeni kare");
}

TEST_F(SourceTest, AListingThatFailsShowsTheErrorBar) {
    // The folder really exists, so the failure counts as a read error and gets the error bar,
    // unlike the pulled card below, whose path does not exist.
    testing::TempDir card;
    s->list = [](const std::string&) -> std::vector<CardFrame> { throw IoError("G/Ç hatası"); };
    Open(card.Path().string());
    EXPECT_EQ(vm->ErrorText(), "Kart okunamadı: G/Ç hatası");
    EXPECT_EQ(vm->Step(), Step::Wait);
}

// A card pulled while it is listed is no failure: no red bar, the source
// panel says what happened.
TEST_F(SourceTest, ACardPulledWhileListedIsSaidWithoutAnError) {
    s->list = [](const std::string& dir) -> std::vector<CardFrame> {
        throw IoError("klasör okunamadı: " + dir + ": dosya ya da klasör yok (No such file or directory)");
    };
    Open("/kart-cikti/DCIM");
    EXPECT_TRUE(vm->ErrorText().isEmpty()) << vm->ErrorText().toStdString();
    EXPECT_EQ(vm->SourceDetail(), "Kart okunurken çıkarıldı — kartı yeniden takın.");
    EXPECT_EQ(vm->Step(), Step::Wait);
}

TEST_F(SourceTest, AnOpeningSupersededWhileListingChangesNothing) {
    // Holds the first listing until the second opening has finished. The listing has to run away
    // from this thread, or the wait would block the case itself. The hook owns a share of the
    // latch, so it lives as long as a listing may need it.
    auto gate = std::make_shared<std::latch>(1);
    s->list = [gate](const std::string& dir) {
        if (dir == "/eski") gate->wait();
        return dir == "/eski" ? Frames(5) : Frames(2);
    };
    bool firstDone = false;
    vm->OpenSourceAsync("/eski", "SD kart (eski)", true, [&](std::exception_ptr failure) {
        EXPECT_EQ(failure, nullptr);
        firstDone = true;
    });
    Open("/yeni");
    // Released once the newer source is in place, so the late result arrives last. It must still
    // call back without a failure, yet leave the two cards and the newer label alone.
    gate->count_down();
    ASSERT_TRUE(WaitUntil([&] { return firstDone; }));
    EXPECT_TRUE(WaitUntil([&] { return vm->Frames()->Count() == 2; }));
    EXPECT_EQ(vm->SourceLabel(), "SD kart (A)");
}

// A frame that could not be read was never shown nor scored: the scoring
// line says so instead of writing "NaN" and an empty label.
TEST_F(SourceTest, TheScoringLineNamesFramesThatWereNeverShown) {
    testing::TempDir logDir;
    const std::string log = (logDir.Path() / "log.txt").string();
    Log::Open(log);
    s->list = [](const std::string&) { return std::vector<CardFrame>{FrameAt("A.JPG", 1), FrameAt("B.JPG", 2)}; };
    Open();
    FakeSession& session = Session();
    // A is shown and scored, B fails without either, so the log line has times for A and "yok"
    // twice for B.
    session.Show("/kart/DCIM/A.JPG");
    session.Score("/kart/DCIM/A.JPG", 80);
    session.Fail("/kart/DCIM/B.JPG");
    bool scored = false;
    // Connected before AllScored, so that the signal cannot be missed.
    QObject::connect(vm.get(), &MainViewModel::ScoringDone, [&] { scored = true; });
    session.AllScored();
    ASSERT_TRUE(WaitUntil([&] { return scored; }));
    // Closes the log before it is read, and keeps later cases from writing into this temporary
    // folder.
    Log::Open(std::nullopt);
    const std::string text = testing::ReadFile(log);
    EXPECT_NE(text.find("A.JPG:göster 10/puan 20 (JPEG) B.JPG:göster yok/puan yok\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("NaN"), std::string::npos) << text;
}

TEST_F(SourceTest, ReportsRefreshCardsAndProgressAndTheStripIsRankedWhenAllAreScored) {
    testing::TempDir logDir;
    const std::string log = (logDir.Path() / "log.txt").string();
    Log::Open(log);
    s->list = [](const std::string&) {
        return std::vector<CardFrame>{FrameAt("B.JPG", 1), FrameAt("A.JPG", 2), FrameAt("C.JPG", 3)};
    };
    Open();
    FakeSession& session = Session();
    session.Show("/kart/DCIM/B.JPG");
    // Shown and scored are counted apart: one frame is shown and none is scored yet, so its card
    // says that scoring is under way.
    ASSERT_TRUE(WaitUntil([&] { return vm->ProgressText() == "Ön işleme: 1/3 gösterildi · 0/3 puanlandı"; }))
        << vm->ProgressText().toStdString();
    EXPECT_EQ(vm->Frames()->As<FrameVM>()[0]->Status(), "puanlanıyor…");

    session.Score("/kart/DCIM/B.JPG", 91);
    session.Show("/kart/DCIM/A.JPG");
    // A ties with B on 91 and also carries a remark, but is still expected first. C has no score,
    // so it comes last, with rank 3 and a dash.
    session.Score("/kart/DCIM/A.JPG", 91, {"gölge"});
    session.Show("/kart/DCIM/C.JPG");
    session.Score("/kart/DCIM/C.JPG", std::nullopt);
    // One group is a single person, so the step stays at Compare and the best card is selected.
    session.Grouping.Groups = {FrameGroup{1, {"/kart/DCIM/A.JPG", "/kart/DCIM/B.JPG"}, 0.9, "Kişi 1"}};
    session.Grouping.Unassigned = {"/kart/DCIM/C.JPG"};
    bool scored = false;
    QObject::connect(vm.get(), &MainViewModel::ScoringDone, [&] { scored = true; });
    session.AllScored();
    ASSERT_TRUE(WaitUntil([&] { return scored; }));
    Log::Open(std::nullopt);

    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C"}));
    auto cards = vm->Frames()->As<FrameVM>();
    EXPECT_TRUE(cards[0]->IsBest());
    EXPECT_FALSE(cards[1]->IsBest());
    EXPECT_EQ(cards[2]->Rank(), 3);
    EXPECT_EQ(cards[2]->ScoreText(), "—");
    EXPECT_EQ(vm->Selected(), cards[0]);
    EXPECT_TRUE(cards[0]->IsSelected());
    EXPECT_EQ(vm->Step(), Step::Compare);
    // C was read but has no score, so it counts as a frame without a face: 2 of 3. The session's
    // 1234 ms are shown as 1,2 seconds.
    EXPECT_EQ(vm->ProgressText(), "Ön işleme arka planda: 2/3 yüz bulundu · puanlar 1,2 sn");

    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("TÜM KARELER PUANLI: 1234 ms"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("; A.JPG:göster 10/puan 20 (JPEG) B.JPG:göster 10/puan 20 (JPEG) C.JPG:göster 10/puan 20 (JPEG)\n"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("KARŞILAŞTIRMA HAZIR (sıralı, en iyisi seçili): kart→ "), std::string::npos);
    EXPECT_NE(text.str().find("ilk kare ekranda 1234 ms"), std::string::npos);
}

// A frame shown while the cards are still being built reaches the screen
// before the last of them is built; every frame still gets its card, in
// order.
TEST_F(SourceTest, ALargeCardShowsItsFirstFrameBeforeEveryCardIsBuilt) {
    s->list = [](const std::string&) { return Frames(100); };
    s->onSessionStart = [](FakeSession& session) { session.Show("/kart/DCIM/IMG_0001.JPG"); };
    // -1 means not seen yet. The count is taken at the first matching progress text alone, so
    // later updates cannot overwrite it.
    int cardsWhenShown = -1;
    QObject::connect(vm.get(), &MainViewModel::ProgressTextChanged, [&] {
        if (cardsWhenShown < 0 && vm->ProgressText().startsWith(QStringLiteral("Ön işleme: 1/100 gösterildi")))
            cardsWhenShown = vm->Frames()->Count();
    });
    Open();
    ASSERT_TRUE(WaitUntil([&] { return cardsWhenShown >= 0 && vm->Frames()->Count() == 100; }));
    // Both bounds matter: some cards must exist when the first frame is shown, but fewer than 100,
    // or the report would have waited for the whole strip.
    EXPECT_GT(cardsWhenShown, 0);
    EXPECT_LT(cardsWhenShown, 100);
    std::vector<std::string> expected;
    for (const CardFrame& f : Frames(100)) expected.push_back(f.Name.substr(0, f.Name.find('.')));
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(vm->Frames()->As<FrameVM>()[0]->Status(), "puanlanıyor…");
}

// Until the first report only the first screenful of cards is built, so the
// first frame's report is not queued behind a chunk of cards; the rest
// follow from it on.
TEST_F(SourceTest, TheRestOfTheCardsFollowTheFirstReport) {
    s->list = [](const std::string&) { return Frames(100); };
    Open();
    // Ten rounds of the queue would let further batches through if nothing held them back, so the
    // count after them shows that building has really paused.
    for (int i = 0; i < 10; ++i) Settle();
    const int before = vm->Frames()->Count();
    EXPECT_GT(before, 0);
    EXPECT_LE(before, 12);
    // Any report will do to release the rest; this one is for the second frame, not the first.
    Session().Show("/kart/DCIM/IMG_0002.JPG");
    ASSERT_TRUE(WaitUntil([&] { return vm->Frames()->Count() == 100; }));
    std::vector<std::string> expected;
    for (const CardFrame& f : Frames(100)) expected.push_back(f.Name.substr(0, f.Name.find('.')));
    EXPECT_EQ(Names(), expected);
}

// A first frame that never reports (a card read slowly) holds the rest of
// the strip back only a moment.
TEST_F(SourceTest, TheRestOfTheCardsFollowAnywayWhenNoReportComes) {
    // Thirty frames are more than the first screenful of at most 12, so reaching 30 shows that the
    // rest came without a report.
    s->list = [](const std::string&) { return Frames(30); };
    Open();
    EXPECT_TRUE(WaitUntil([&] { return vm->Frames()->Count() == 30; }));
}

// Scoring that ends before the last cards are built still ranks every frame.
TEST_F(SourceTest, ScoringThatEndsBeforeEveryCardIsBuiltRanksEveryFrame) {
    s->list = [](const std::string&) { return Frames(100); };
    // Scoring ends as the session starts, when the strip cannot be complete yet.
    s->onSessionStart = [](FakeSession& session) { session.AllScored(); };
    bool scored = false;
    int cardsWhenScored = -1;
    QObject::connect(vm.get(), &MainViewModel::ScoringDone, [&] {
        scored = true;
        // Counted inside the signal handler: ScoringDone has to be held back until all 100 cards
        // exist, and a count taken later would not show that.
        cardsWhenScored = vm->Frames()->Count();
    });
    Open();
    ASSERT_TRUE(WaitUntil([&] { return scored; }));
    EXPECT_EQ(cardsWhenScored, 100);
    // Lets leftover batches run, to show that ranking early did not lead to cards being added
    // twice.
    Settle();
    EXPECT_EQ(vm->Frames()->Count(), 100);
}

TEST_F(SourceTest, AStripWithoutScoresHasNoBestCard) {
    s->list = [](const std::string&) { return std::vector<CardFrame>{FrameAt("B.JPG", 1), FrameAt("A.JPG", 2)}; };
    Open();
    // B fails and A never gets a score. A card is still selected so that work can go on, but none
    // is marked best, and B ends up second with its error as status.
    Session().Fail("/kart/DCIM/B.JPG");
    Session().AllScored();
    ASSERT_TRUE(WaitUntil([&] { return vm->Selected() != nullptr; }));
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
    for (FrameVM* card : vm->Frames()->As<FrameVM>()) EXPECT_FALSE(card->IsBest());
    EXPECT_EQ(vm->Frames()->As<FrameVM>()[1]->Status(), "Okunamadı");
}

TEST_F(SourceTest, SeveralPersonsMoveTheScreenToTheGroups) {
    s->list = [](const std::string&) {
        return std::vector<CardFrame>{FrameAt("A.JPG", 1), FrameAt("B.JPG", 2), FrameAt("C.JPG", 3),
                                      FrameAt("D.JPG", 4)};
    };
    Open();
    FakeSession& session = Session();
    // Group 8 is empty and gets no row, and the rows are numbered 1 and 2 instead of taking the
    // ids 7 and 9. A confidence of 0.5 is marked low on the row and on its frame, while 0.8 is
    // not.
    session.Grouping.Groups = {FrameGroup{7, {"/kart/DCIM/B.JPG"}, 0.5, "x"}, FrameGroup{8, {}, 1, "boş"},
                               FrameGroup{9, {"/kart/DCIM/A.JPG", "/kart/DCIM/C.JPG"}, 0.8, "y"}};
    // D belongs to nobody, so it goes to the separate row, yet still counts among the four frames
    // in the title and the strip.
    session.Grouping.Unassigned = {"/kart/DCIM/D.JPG"};
    // The user has already gone on to Package when scoring ends; finding several persons still
    // moves the screen to Groups.
    vm->SetStep(Step::Package);
    session.AllScored();
    ASSERT_TRUE(WaitUntil([&] { return vm->Step() == Step::Groups; }));

    auto rows = vm->Persons()->As<PersonVM>();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->Index(), 1);
    EXPECT_EQ(rows[1]->Index(), 2);
    EXPECT_TRUE(rows[0]->LowConfidence());
    EXPECT_TRUE(rows[0]->Frames()->As<FrameVM>()[0]->LowConfidence());
    EXPECT_FALSE(rows[1]->LowConfidence());
    EXPECT_EQ(rows[1]->Frames()->Count(), 2);
    EXPECT_EQ(vm->NotPerson()->Frames()->Count(), 1);
    EXPECT_TRUE(vm->MultiPerson());
    EXPECT_EQ(vm->GroupsTitle(), "4 yeni karede 2 kişi bulundu");
    EXPECT_EQ(vm->Frames()->Count(), 4);
}

// Frames that could not be read (a card pulled while scoring) are said to be
// unreadable, not faceless, on the progress line and in the grouping's log.
TEST_F(SourceTest, FramesThatCouldNotBeReadAreNotCalledFaceless) {
    testing::TempDir logDir;
    const std::string log = (logDir.Path() / "log.txt").string();
    Log::Open(log);
    s->list = [](const std::string&) {
        return std::vector<CardFrame>{FrameAt("A.JPG", 1), FrameAt("B.JPG", 2), FrameAt("C.JPG", 3),
                                      FrameAt("D.JPG", 4), FrameAt("E.JPG", 5)};
    };
    Open();
    FakeSession& session = Session();
    session.Score("/kart/DCIM/A.JPG", 90);
    session.Score("/kart/DCIM/B.JPG", 80);
    // No score means that the frame was read and no face was found, which differs from Fail on the
    // two frames below.
    session.Score("/kart/DCIM/C.JPG", std::nullopt);
    session.Fail("/kart/DCIM/D.JPG");
    session.Fail("/kart/DCIM/E.JPG");
    session.Grouping.Groups = {FrameGroup{1, {"/kart/DCIM/A.JPG"}, 0.9, "x"},
                               FrameGroup{2, {"/kart/DCIM/B.JPG"}, 0.9, "y"}};
    // The three unassigned frames have two causes: C is faceless, D and E were unreadable. The log
    // must split them as 1 and 2, and the progress line counts 2 of 5 faces.
    session.Grouping.Unassigned = {"/kart/DCIM/C.JPG", "/kart/DCIM/D.JPG", "/kart/DCIM/E.JPG"};
    session.AllScored();
    ASSERT_TRUE(WaitUntil([&] { return vm->Step() == Step::Groups; }));
    Log::Open(std::nullopt);

    EXPECT_EQ(vm->ProgressText(), "Ön işleme arka planda: 2/5 yüz bulundu · 2 kare okunamadı · puanlar 1,2 sn");
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("gruplama: 2 kişi, 1 yüzsüz, 2 kare okunamadı; kart→gruplar "), std::string::npos)
        << text.str();
}

TEST_F(SourceTest, ReportsOfAReplacedSessionAreIgnored) {
    s->list = [](const std::string&) { return Frames(2); };
    Open("/bir");
    // Kept so that the first session can go on reporting after the second opening has replaced it.
    FakeSession* old = &Session();
    Open("/iki");
    const QString progress = vm->ProgressText();
    // Both sessions use the same frame paths, so matching by path would update the new cards; the
    // reports have to be told apart by their session.
    old->Show("/kart/DCIM/IMG_0001.JPG");
    old->AllScored();
    // Gives the stale reports time to arrive, since checking at once would pass even if they were
    // applied later.
    Settle();
    EXPECT_EQ(vm->ProgressText(), progress);
    EXPECT_EQ(vm->Frames()->As<FrameVM>()[0]->Status(), "önizleme…");
    EXPECT_EQ(vm->Selected(), nullptr);
}

TEST_F(SourceTest, ACardInsertedDuringAJobOnlyShowsABanner) {
    s->list = [](const std::string&) { return Frames(2); };
    // The card points at an existing folder, the temporary one, while its frames come from the
    // fake listing.
    const CardSource card{"vol:/media/kart", "SD kart (KART)", dir.Path().string(), true};
    vm->SetStep(Step::Print);
    // With a job open the inserted card may not replace the frames: it is kept back behind a
    // banner, and NewJob opens it later.
    MainViewModelProbe::SetJob(*vm, std::make_shared<JobContext>());
    vm->OnCardInserted(card);
    EXPECT_EQ(vm->BannerText(), "SD kart (KART) takıldı. Açık iş bitince kareleri açmak için Yeni iş deyin.");
    EXPECT_EQ(vm->Step(), Step::Print);

    vm->NewJob();
    ASSERT_TRUE(WaitUntil([&] { return vm->Step() == Step::Compare; }));
    EXPECT_EQ(vm->SourceLabel(), "SD kart (KART)");

    vm->OnCardRemoved(card);
    EXPECT_EQ(vm->SourceDetail(), "Kart çıkarıldı — kareler bellekte, seçime devam edebilirsiniz.");
    // Frames the session could not keep are named: they need the card back.
    Session().Unkept = 1;
    vm->OnCardRemoved(card);
    EXPECT_EQ(vm->SourceDetail(), "Kart çıkarıldı — kareler bellekte, seçime devam edebilirsiniz. (1 karenin "
                                  "dosyası saklanamadı; onlardan iş açmak için kartı yeniden takın)");
    vm->SetSourceDetail("x");
    // Away from Compare, a removed card must leave the source text as it is; "x" shows any
    // overwrite.
    vm->SetStep(Step::Package);
    vm->OnCardRemoved(card);
    EXPECT_EQ(vm->SourceDetail(), "x");
    // Lets the strip finish building before the view model is destroyed.
    EXPECT_TRUE(WaitUntil([&] { return vm->Frames()->Count() == 2; }));
}

}  // namespace
}  // namespace selvano

namespace selvano {
namespace {

TEST_F(SourceTest, ReportsFromSeveralThreadsAtOnceAllReachTheCards) {
    s->list = [](const std::string&) { return Frames(8); };
    Open();
    std::vector<std::thread> workers;
    // One thread per frame, each showing and scoring its own, so reports for different cards reach
    // the view model at the same time.
    for (int i = 1; i <= 8; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "/kart/DCIM/IMG_%04d.JPG", i);
        workers.push_back(Session().ShowAndScoreAsync(path, 50 + i));
    }
    // Joining shows that the reports were sent, not that they were handled: they still wait in
    // this thread's event queue, which WaitUntil runs.
    for (std::thread& t : workers) t.join();
    ASSERT_TRUE(WaitUntil([&] { return vm->ProgressText() == "Ön işleme: 8/8 gösterildi · 8/8 puanlandı"; }))
        << vm->ProgressText().toStdString();
    Settle();
    for (FrameVM* card : vm->Frames()->As<FrameVM>()) EXPECT_TRUE(card->Score().has_value()) << card->Name().toStdString();
}

TEST(SharedSettingsTest, ChangesFromSeveralThreadsAreAllKept) {
    SharedSettings settings(AppSettings::Load());
    std::vector<std::thread> writers;
    // Each thread writes a field of its own. If a change worked on an outdated copy, it would put
    // back an older value in another thread's field, and one of the final values would be wrong.
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&, i] {
            for (int n = 0; n < 20; ++n)
                settings.Change([&](AppSettings& a) {
                    if (i == 0) a.Printer = "Yazıcı " + std::to_string(n);
                    if (i == 1) a.Theme = n % 2 ? "dark" : "light";
                    if (i == 2) a.FifoQuotaGb = n;
                    if (i == 3) a.StudioCode = "S" + std::to_string(n);
                });
        });
    // Reads while the writers are running, so a half-written state would have a chance to show.
    for (int n = 0; n < 200; ++n) EXPECT_FALSE(settings.Get().OutputDir.empty());
    for (std::thread& t : writers) t.join();
    // Loaded afresh from storage, so this checks what was saved and not just the copy in memory.
    // The last round is n = 19, which is odd, so the theme ends as "dark" and the other fields end
    // in 19.
    const AppSettings saved = AppSettings::Load();
    EXPECT_EQ(saved.Printer, "Yazıcı 19");
    EXPECT_EQ(saved.Theme, "dark");
    EXPECT_EQ(saved.FifoQuotaGb, 19);
    EXPECT_EQ(saved.StudioCode, "S19");
    EXPECT_EQ(saved, settings.Get());
}

}  // namespace
}  // namespace selvano
