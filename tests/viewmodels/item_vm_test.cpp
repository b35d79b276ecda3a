/*
 * Checks how the display objects for frames, persons and steps turn their state into the texts,
 * colour levels and chips on screen. The frame tests build an immutable FrameSnapshot with Snap,
 * hand it to a FrameVM in its constructor or through Update, and read the getters back. The
 * display image has a second path: reading it when it is gone calls the card's display source, and
 * SetDisplay delivers the answer. Persons and steps have no snapshot; setters and the person's
 * frame list drive them directly.
 */
#include <gtest/gtest.h>

#include "app/viewmodels/chip_vm.h"
#include "app/viewmodels/component_vm.h"
#include "app/viewmodels/frame_vm.h"
#include "app/viewmodels/person_vm.h"
#include "app/viewmodels/step_vm.h"
#include "tests/viewmodels/fakes.h"

namespace selvano {
namespace {

using testing::AnalysisWithFace;
using testing::ScoreOf;

// The fill function runs after the defaults, so a test names just the fields it cares about and
// can override the rest. The default size of 1000×1500 is what the scale and detail checks below
// calculate with.
std::shared_ptr<const FrameSnapshot> Snap(const std::function<void(FrameSnapshot&)>& fill = {}) {
    FrameSnapshot s;
    s.Path = "/kart/DCIM/IMG_0001.JPG";
    s.Name = "IMG_0001.JPG";
    s.Width = 1000;
    s.Height = 1500;
    s.Label = "JPEG";
    if (fill) fill(s);
    return std::make_shared<const FrameSnapshot>(std::move(s));
}

// Flattens the card's chip objects to text and level pairs in their shown order, so a whole row
// compares with one EXPECT_EQ and a failure prints the values.
std::vector<std::pair<std::string, std::string>> Chips(const FrameVM& card) {
    std::vector<std::pair<std::string, std::string>> out;
    for (ChipVM* chip : card.Reasons()->As<ChipVM>())
        out.emplace_back(chip->Text().toStdString(), chip->Level().toStdString());
    return out;
}

using ChipList = std::vector<std::pair<std::string, std::string>>;

// The status follows from what the snapshot holds: without an image the card waits for its
// preview, with an image but no analysis it waits for its score. The second snapshot brings no
// card picture, so the small one comes from the display image: 400×600 is reduced until its longer
// side is 200.
TEST(FrameVMTest, ANewCardWaitsForItsImageThenForItsScore) {
    FrameVM card(Snap());
    EXPECT_EQ(card.ScoreText(), "…");
    EXPECT_EQ(card.Status(), "önizleme…");
    EXPECT_EQ(card.Level(), "grey");
    EXPECT_EQ(card.GateLevel(), "grey");
    EXPECT_EQ(card.Name(), "IMG_0001");
    EXPECT_TRUE(card.Display().isNull());

    const auto display = std::make_shared<const Bitmap>(400, 600);
    card.Update(Snap([&](FrameSnapshot& s) {
        s.Thumb = display;
        s.ThumbScale = 0.4;
    }));
    EXPECT_EQ(card.Status(), "puanlanıyor…");
    EXPECT_EQ(card.Display().width(), 400);
    EXPECT_EQ(std::max(card.Thumb().width(), card.Thumb().height()), 200);
    EXPECT_FALSE(card.HasFace());
}

// A card keeps its small picture but not the display image: that lives only
// while the session's budget or a viewer holds it, and is asked for again
// once it is gone.
TEST(FrameVMTest, TheDisplayImageLivesOnlyWhileSomeoneElseHoldsIt) {
    FrameVM card(Snap());
    int asked = 0;
    card.SetDisplaySource([&](FrameVM*) { ++asked; });
    int changed = 0;
    QObject::connect(&card, &FrameVM::DisplayChanged, [&] { ++changed; });

    auto display = std::make_shared<const Bitmap>(400, 600);
    // The weak pointer watches the pixels without keeping them alive, so it tells whether the card
    // or the viewer still owns them.
    const std::weak_ptr<const Bitmap> watch = display;
    card.Update(Snap([&](FrameSnapshot& s) {
        s.Thumb = display;
        s.CardImage = std::make_shared<const Bitmap>(20, 30);
        s.ThumbScale = 0.4;
        s.ShownMs = 5;
    }));
    EXPECT_EQ(changed, 1);
    // From here the viewer's QImage shares ownership of the pixels. Once the test drops its own
    // pointer, that image is the last owner, and clearing it must free them.
    QImage viewer = card.Display();
    display.reset();
    EXPECT_FALSE(watch.expired()) << "a viewer's image keeps the pixels";
    EXPECT_EQ(viewer.width(), 400);
    viewer = QImage();
    EXPECT_TRUE(watch.expired()) << "the card must not hold the display image";
    EXPECT_EQ(card.Thumb().width(), 20);

    // The first read finds the image gone and calls the source; the second finds that request
    // still open and must not add another. Without this, each repaint would ask again.
    EXPECT_TRUE(card.Display().isNull());
    EXPECT_TRUE(card.Display().isNull());
    EXPECT_EQ(asked, 1) << "one request until it is answered";

    // The test keeps its own pointer until the end, since the card alone would not keep the image
    // alive for the reads that follow.
    const auto again = std::make_shared<const Bitmap>(400, 600);
    card.SetDisplay(again);
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(card.Display().height(), 600);
    card.Update(Snap([](FrameSnapshot& s) { s.ShownMs = 5; }));
    EXPECT_EQ(card.Display().height(), 600) << "a report without an image keeps the one there is";
}

// A frame shown with its card picture only asks for its display image
// through the viewers' property once a viewer says it is in view, not when
// a viewer made for an already shown frame first reads it; its card
// picture follows each report that brings a new one.
TEST(FrameVMTest, AShownFrameAsksForItsDisplayImageOnlyInView) {
    const auto card1 = std::make_shared<const Bitmap>(20, 30);
    FrameVM card(Snap([&](FrameSnapshot& s) {
        s.CardImage = card1;
        s.ShownMs = 5;
    }));
    int asked = 0;
    card.SetDisplaySource([&](FrameVM*) { ++asked; });
    // Reading through the property system takes the route a bound viewer takes. It differs from
    // calling Display() in C++, which asked at once in the test above without SetInView.
    const QImage first = card.property("Display").value<QImage>();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(asked, 0) << "read before the viewer knows its place";
    EXPECT_EQ(card.Thumb().width(), 20);
    card.SetInView(true);
    EXPECT_TRUE(card.property("Display").value<QImage>().isNull());
    EXPECT_EQ(asked, 1);

    card.Update(Snap([&](FrameSnapshot& s) {
        s.CardImage = std::make_shared<const Bitmap>(30, 20);  // turned upright
        s.ShownMs = 5;
    }));
    EXPECT_EQ(card.Thumb().width(), 30);
}

// Fill prepares the snapshot; the four fields after it are what the card must then show.
struct CardCase {
    const char* Name;
    std::function<void(FrameSnapshot&)> Fill;
    const char* ScoreText;
    const char* Level;
    const char* Status;
    ChipList Chips;
};

class FrameCardTest : public ::testing::TestWithParam<CardCase> {};

TEST_P(FrameCardTest, ShowsScoreLevelStatusAndChips) {
    const CardCase& c = GetParam();
    FrameVM card(Snap(c.Fill));
    EXPECT_EQ(card.ScoreText().toStdString(), c.ScoreText);
    EXPECT_EQ(card.Level().toStdString(), c.Level);
    EXPECT_EQ(card.Status().toStdString(), c.Status);
    EXPECT_EQ(Chips(card), c.Chips);
}

// Captures by value because the returned function is stored in the case table and runs long after
// the arguments are gone. The face is set along with the score, as an analysis without one reads
// as "Yüz yok".
auto Scored(double total, std::vector<std::string> reasons = {}) {
    return [=](FrameSnapshot& s) {
        s.Analysis = AnalysisWithFace();
        s.Score = ScoreOf(total, reasons);
    };
}

// The number is rounded for display but the level is judged on the unrounded score: 84.9 shows as
// 85 and is still yellow, 59.9 shows as 60 and is red. Both limits belong to the better level.
// Chips for reasons take the card's level and stop after three; a scored card without reasons gets
// the single green chip.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameCardTest,
    ::testing::Values(
        CardCase{"DecodeFailure", [](FrameSnapshot& s) { s.Error = "çözülemedi: x"; }, "—", "grey", "Okunamadı",
                 {{"okunamadı", "red"}}},
        CardCase{"NoFace", [](FrameSnapshot& s) { s.Analysis = AnalysisWithFace(false); }, "—", "grey", "Yüz yok",
                 {{"yüz bulunamadı", "grey"}}},
        CardCase{"Exactly85IsGreen", Scored(85), "85", "green", "", {{"sorun yok", "green"}}},
        CardCase{"Just Below85IsYellow", Scored(84.9, {"gölge"}), "85", "yellow", "", {{"gölge", "yellow"}}},
        CardCase{"Exactly60IsYellow", Scored(60, {"bakış"}), "60", "yellow", "", {{"bakış", "yellow"}}},
        CardCase{"Just Below60IsRed", Scored(59.9, {"bakış"}), "60", "red", "", {{"bakış", "red"}}},
        CardCase{"HighScoreWithReasonsShowsFirstThreeYellow", Scored(72, {"a", "b", "c", "d"}), "72", "yellow", "",
                 {{"a", "yellow"}, {"b", "yellow"}, {"c", "yellow"}}},
        CardCase{"LowScoreShowsRedChips", Scored(50, {"a", "b"}), "50", "red", "", {{"a", "red"}, {"b", "red"}}}),
    [](const auto& info) {
        // GoogleTest accepts no spaces in the names of parameterized tests, so they are dropped
        // here.
        std::string name = info.param.Name;
        std::erase(name, ' ');
        return name;
    });

// A frame measured on a half-size decode reads in its own pixels.
TEST(FrameVMTest, AFrameMeasuredReducedReadsInItsOwnPixels) {
    // Two scales apply in turn. The eyes are 100 px apart in the display image, which is 100 / 0.5
    // = 200 px in the measured frame and, with FullWidth twice Width, 400 px in the original. The
    // detail line gives the full size, too.
    FrameVM card(Snap([](FrameSnapshot& s) {
        s.Analysis = AnalysisWithFace();
        s.ThumbScale = 0.5;
        s.FullWidth = s.Width * 2;
        s.FullHeight = s.Height * 2;
    }));
    EXPECT_EQ(card.IodText(), "göz arası 400 px");
    EXPECT_EQ(card.Detail(), "IMG_0001.JPG · 2000×3000 (JPEG)");
}

// Anchor and Iod stay in display image pixels, while the text is converted to frame pixels: 100 /
// 0.5 = 200. The score of 91.5 rounds up to 92 and the head size of 612.4 down to 612. The head
// size joins the detail line here because a gate is set.
TEST(FrameVMTest, EyesGiveAnchorDistanceAndComponentRowsTheirShortNames) {
    FrameVM card(Snap([](FrameSnapshot& s) {
        s.Analysis = AnalysisWithFace();
        s.Analysis->Gate = ResolutionGate{};
        s.Analysis->Gate->Level = GateLevel::Yellow;
        s.Analysis->Gate->HeadPx = 612.4;
        s.Score = ScoreOf(91.5);
        s.ThumbScale = 0.5;
    }));
    EXPECT_EQ(card.Anchor(), QPointF(250, 300));
    EXPECT_DOUBLE_EQ(card.Iod(), 100);
    EXPECT_EQ(card.IodText(), "göz arası 200 px");
    EXPECT_EQ(card.Score(), 92);
    EXPECT_TRUE(card.HasFace());
    EXPECT_EQ(card.GateText(), "SARI 612 px");
    EXPECT_EQ(card.GateLevel(), "yellow");
    EXPECT_EQ(card.Detail(), "IMG_0001.JPG · 1000×1500 (JPEG) · baş 612 px");
    auto rows = card.Components()->As<ComponentVM>();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->Name(), "Göz açık");
    // This component has no short name of its own, so its title is cut to twelve characters, the
    // trailing space included.
    EXPECT_EQ(rows[1]->Name(), "A very long ");
    EXPECT_EQ(rows[1]->ScoreText(), "70");
}

// A known key wins over the given title, and keys are case sensitive: "Roll" is not "roll" and
// falls back to the title. The fallback is cut at twelve characters, so thirteen digits lose the
// last one.
TEST(FrameVMTest, ShortNamesAndRankKeys) {
    EXPECT_EQ(FrameVM::ShortName("mouth_neutral", "x"), "Nötr ifade");
    EXPECT_EQ(FrameVM::ShortName("roll", "x"), "Baş eğimi");
    EXPECT_EQ(FrameVM::ShortName("Roll", "Kafa eğimi"), "Kafa eğimi");
    EXPECT_EQ(FrameVM::ShortName("x", "123456789012"), "123456789012");
    EXPECT_EQ(FrameVM::ShortName("x", "1234567890123"), "123456789012");

    FrameVM card(Snap());
    // Just the ranks 1 to 9 have a digit key; 0 and anything from 10 up give an empty text.
    const std::pair<int, const char*> keys[] = {{0, ""}, {1, "1"}, {9, "9"}, {10, ""}, {12, ""}};
    for (const auto& [rank, key] : keys) {
        card.SetRank(rank);
        EXPECT_EQ(card.RankKey().toStdString(), key) << rank;
    }
}

// The chip text joins number, name and done text in that order and leaves out the parts not set,
// whatever order the setters were called in.
TEST(PersonVMTest, InfoAndChipText) {
    PersonVM row(2);
    EXPECT_EQ(row.Label(), "Kişi 2");
    EXPECT_EQ(row.Info(), "0 kare");
    EXPECT_EQ(row.ChipText(), "Kişi 2");
    row.SetDoneText("TST-2651-07 ✓");
    EXPECT_EQ(row.ChipText(), "Kişi 2 · TST-2651-07 ✓");
    row.SetName("Ayşe");
    EXPECT_EQ(row.ChipText(), "Kişi 2 · Ayşe · TST-2651-07 ✓");

    FrameVM a(Snap([](FrameSnapshot& s) { s.CaptureTime = DateTimeOffset::ParseIso("2026-12-17T10:15:00+03:00"); }));
    FrameVM b(Snap([](FrameSnapshot& s) { s.CaptureTime = DateTimeOffset::ParseIso("2026-12-17T10:05:30+03:00"); }));
    // One frame: its time once, not as a range.
    row.Frames()->Append(&a);
    EXPECT_EQ(row.Info().toStdString(), "1 kare · " + a.TakenText().toStdString());
    // The earlier frame is appended second, yet the range must start with it: the ends come from
    // the capture times and not from the list order.
    row.Frames()->Append(&b);
    row.SetSubJob("TST-2651-07-2");
    const std::string info = row.Info().toStdString();
    EXPECT_EQ(info, "2 kare · " + b.TakenText().toStdString() + "–" + a.TakenText().toStdString() +
                        " · alt iş TST-2651-07-2");
    // The list holds plain pointers to a and b, which were declared after the row and so are
    // destroyed before it. Emptying the list first keeps the row from outliving frames it still
    // points to.
    row.Frames()->Clear();
}

// The tick replaces the number only while the state is "done"; a step that becomes current again
// gets its number back.
TEST(StepVMTest, DoneEntriesShowATick) {
    StepVM step(3, "İşle");
    EXPECT_EQ(step.NText(), "3");
    step.SetState("done");
    EXPECT_EQ(step.NText(), "✓");
    EXPECT_TRUE(step.IsDone());
    step.SetState("cur");
    EXPECT_TRUE(step.IsCur());
    EXPECT_EQ(step.NText(), "3");
}

}  // namespace
}  // namespace selvano
