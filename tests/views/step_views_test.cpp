#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/controls/sync_zoom_view.h"
#include "app/styles/theme.h"
#include "app/viewmodels/check_item_vm.h"
#include "app/viewmodels/frame_vm.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/package_card_vm.h"
#include "app/viewmodels/person_vm.h"
#include "app/viewmodels/print_vm.h"
#include "app/viewmodels/review_vm.h"
#include "app/views/main_window.h"
#include "tests/views/fake_services.h"
#include "tests/views/quick_items.h"
#include "tests/views/photo_frame.h"
#include "tests/views/test_theme.h"
#include "tests/support/text_shaping.h"

namespace selvano {
namespace {

using test::FindAll;
using test::FindItem;
using test::ShotsDir;
using test::ShownOnlyServices;
using test::TestTheme;
using testing::XsAsWritten;
using Step = workflow::Step;

const QString Photos = QStringLiteral(SELVANO_SHARED_DATA "/photos/");

// A photo of the shared set with its hand-marked eyes (eyes.tsv), a score
// and its reasons, as the import would report it.
struct Shot {
    // File name below Photos. LoadFrames and the tests take the shots by index, so their order
    // matters.
    const char* file;
    // Eye centres in image pixels: rx, ry is the eye at the smaller x in these photos, lx, ly the
    // one at the larger x.
    float rx, ry, lx, ly;
    double score;
    std::vector<std::string> reasons;
};

// Kept in falling score order, 91, 74, 52, because LoadFrames gives index 0 rank 1 and the best
// mark without comparing scores.
const Shot Shots[] = {
    {"fr_obama.jpg", 443.6f, 214.2f, 549.3f, 211.1f, 91, {}},
    {"fr_obama2.jpg", 248.0f, 369.0f, 362.9f, 378.3f, 74, {"baş eğik", "bakış kamerada değil"}},
    {"fr_obama_small.jpg", 138.2f, 97.8f, 186.4f, 96.4f, 52, {"çözünürlük düşük"}},
};

// Builds a frame view model owned by parent, which is why the tests hold plain pointers and do not
// delete them. Returns null when the photo frame cannot be made.
FrameVM* MakeFrame(const Shot& shot, QObject* parent) {
    auto s = test::PhotoFrame(Photos + QString::fromLatin1(shot.file), shot.file, shot.rx, shot.ry, shot.lx, shot.ly);
    if (!s) return nullptr;
    ShotScore score;
    score.Total = shot.score;
    score.Reasons = shot.reasons;
    const char* ids[] = {"sharpness", "light", "eyes", "gaze", "pose", "shadow", "resolution"};
    const char* names[] = {"Keskinlik", "Işık", "Göz açık", "Bakış", "Baş duruşu", "Gölge", "Çözünürlük"};
    // Spreads the component values so the score rows differ, wrapped to stay below 100: a score of
    // 91 gives 91, then 104 becomes 4, 117 becomes 17, and the seventh is 169, so 69. A scrolling
    // test below expects exactly these seven rows.
    for (int i = 0; i < 7; ++i)
        score.Components->push_back({ids[i], names[i], std::fmod(shot.score + i * 13, 100.0), 1, {}, {}});
    s->Score = score;
    return new FrameVM(s, parent);
}

// A print sheet of four copies of a photo on 10 x 15 paper.
QImage Sheet(const QString& file) {
    // The pixel size has about the 2 to 3 ratio of the paper; the cell positions below are fixed
    // for this size.
    QImage sheet(472, 709, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    // Expanding makes the scaled photo at least 150 by 200, so the source rectangle below lies
    // wholly inside it whatever the photo's proportions.
    const QImage photo = QImage(file).scaled(150, 200, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    for (int i = 0; i < 4; ++i) {
        // Two columns and two rows: i = 3 gives column 1 and row 1, so x = 70 + 180 = 250 and y =
        // 120 + 240 = 360. The gaps are 30 pixels across and 40 down.
        const QRect cell(70 + (i % 2) * 180, 120 + (i / 2) * 240, 150, 200);
        // Surplus width is cut equally left and right, surplus height from the bottom, which keeps
        // the top of the head.
        p.drawImage(cell, photo, QRect((photo.width() - 150) / 2, 0, 150, 200));
        p.setPen(QColor(180, 180, 180));
        // A one-pixel outline is drawn one pixel wider and higher than its rectangle. Shifting the
        // top left corner by -1 therefore puts the line just outside the photo on all four sides.
        p.drawRect(cell.adjusted(-1, -1, 0, 0));
    }
    return sheet;
}

// Collects the viewers in the order FindAll meets them. An item with that name but another class
// would stay in the list as null, so the size alone does not prove the cast worked.
std::vector<SyncZoomView*> Viewers(QQuickWindow* window) {
    std::vector<QQuickItem*> items;
    FindAll(window->contentItem(), QStringLiteral("Viewer"), items);
    std::vector<SyncZoomView*> out;
    for (QQuickItem* i : items) out.push_back(qobject_cast<SyncZoomView*>(i));
    return out;
}


class StepViewsTest : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so a checkout without the shared
    // photos reports skipped tests instead of failures.
    void SetUp() override {
        if (!QFile::exists(Photos + QStringLiteral("fr_obama.jpg"))) GTEST_SKIP() << "shared photos missing";
    }

    // Builds a fresh window, dropping the previous one first, so a test may call it repeatedly
    // with other themes and sizes. A failed assertion here returns from this helper only, not from
    // the calling test.
    void Make(bool dark = false, QSize size = {1400, 860}) {
        Drop();
        theme_ = std::make_unique<Theme>(dark ? ThemeVariant::Dark : ThemeVariant::Light);
        // The current theme is a plain pointer to theme_, so it is set before the view model and
        // the window are built and must be cleared before theme_ is destroyed.
        Theme::SetCurrent(theme_.get());
        vm_ = std::make_unique<MainViewModel>(std::make_shared<ShownOnlyServices>());
        AppArgs args;
        args.Headless = true;
        args.Width = size.width();
        args.Height = size.height();
        window_ = std::make_unique<MainWindow>(vm_.get(), theme_->Qml(), args, MainWindowHooks{});
        // The hook goes through the fixture to whatever window_ holds when it is called. It can be
        // set only now because the window is built from the view model and not the other way
        // round.
        vm_->SelectedViewerHook = [this] { return window_->SelectedViewer(); };
        window_->Window()->resize(size);
        window_->Window()->show();
        // Synthetic input and grabbed images need a window that is really on the screen platform,
        // so nothing continues before it is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->Window()));
    }

    // Releases in dependency order: the window holds pointers to the view model and the theme, and
    // the view model owns the frames and persons given to it. With nothing built yet the resets do
    // nothing, which lets Make begin with this call.
    void Drop() {
        if (window_ && window_->Window()) window_->Window()->hide();
        window_.reset();
        vm_.reset();
        Theme::SetCurrent(nullptr);
        theme_.reset();
    }
    // Member destruction alone would leave the current theme pointing at a destroyed object, so
    // the destructor goes through Drop.
    ~StepViewsTest() override { Drop(); }

    // The shots as the frames of the open source, best first, sharing one zoom.
    std::vector<FrameVM*> LoadFrames(int count = 3) {
        // Two lists of the same objects: the list model takes QObject pointers, while the caller
        // gets the typed ones to index later.
        std::vector<QObject*> items;
        std::vector<FrameVM*> frames;
        for (int i = 0; i < count; ++i) {
            // count may not exceed the number of entries in Shots, and must be at least 1 because
            // the first frame is selected below.
            FrameVM* f = MakeFrame(Shots[i], vm_.get());
            f->SetRank(i + 1);
            f->SetIsBest(i == 0);
            f->SetActiveZoom(vm_->SharedZoom());
            items.push_back(f);
            frames.push_back(f);
        }
        // The list is filled before the selection, so the frame being selected is already one of
        // the listed frames.
        vm_->Frames()->Reset(items);
        vm_->Select(frames[0]);
        return frames;
    }

    // The compare step over the first shots; its viewers in strip order.
    std::vector<SyncZoomView*> ShowCompare(int count) {
        // Frames are loaded before the step is shown, and the wait follows both, so the cards
        // exist and have their sizes by the time the viewers are collected.
        Make();
        LoadFrames(count);
        vm_->SetStep(Step::Compare);
        Settle();
        return Viewers(window_->Window());
    }

    // Looks an item up by object name and records a failure when it is absent, but still returns
    // null: a fatal assertion cannot be used in a function that returns a value. Callers that go
    // on to use the item assert on it themselves.
    QQuickItem* Item(const QString& name) const {
        QQuickItem* item = FindItem(window_->Window()->contentItem(), name);
        EXPECT_NE(item, nullptr) << name.toStdString();
        return item;
    }
    // Gives a point in window coordinates, as the event functions expect. An offset of exactly (0,
    // 0) stands for the centre, so an item's top left corner cannot be asked for this way.
    QPoint Centre(QQuickItem* item, QPointF offset = {}) const {
        const QPointF local = offset.isNull() ? QPointF(item->width() / 2, item->height() / 2) : offset;
        return item->mapToScene(local).toPoint();
    }
    // Runs the event loop for 40 ms so that bindings, layout and rendering catch up with a change.
    // It is a fixed wait; where an outcome may take longer the tests poll with qWaitFor.
    void Settle() const { QTest::qWait(40); }

    // Settles first so that the picture shows the finished layout, then writes a PNG into the
    // screenshot directory.
    void Save(const QString& name) const {
        Settle();
        const QImage image = window_->Grab();
        ASSERT_FALSE(image.isNull());
        ASSERT_TRUE(image.save(ShotsDir() + u'/' + name + QStringLiteral(".png")));
    }

    // What a user would call a broken layout: two visible texts drawn over
    // each other, or the step's last bottom-bar button off the 16 margin.
    void CheckLayout(const QString& shot, const QString& lastButton) const {
        Settle();
        QQuickWindow* w = window_->Window();
        // The window's own rectangle is the first clip, so texts lying wholly outside the window
        // are not compared.
        std::vector<std::pair<QRectF, QQuickItem*>> texts;
        CollectTexts(w->contentItem(), QRectF(QPointF(0, 0), QSizeF(w->size())), texts);
        for (std::size_t i = 0; i < texts.size(); ++i)
            for (std::size_t j = i + 1; j < texts.size(); ++j) {
                // Line boxes of tight rows may share their leading.
                const QRectF both = texts[i].first.intersected(texts[j].first);
                // An overlap counts only when it exceeds 3 pixels in both directions: two rows
                // sharing a strip 100 wide and 2 high pass, the same strip 4 high fails.
                EXPECT_FALSE(both.width() > 3 && both.height() > 3)
                    << shot.toStdString() << ": \"" << texts[i].second->property("text").toString().toStdString()
                    << "\" overlaps \"" << texts[j].second->property("text").toString().toStdString() << "\"";
            }
        QQuickItem* last = Item(lastButton);
        // Item has already recorded the failure, so this only avoids using null.
        if (!last) return;
        const QRectF r = last->mapRectToScene(QRectF(0, 0, last->width(), last->height()));
        // Measured from the window's right edge with one pixel of tolerance: at width 1366 the
        // button must end between 1349 and 1351.
        EXPECT_NEAR(w->width() - r.right(), 16, 1) << shot.toStdString() << ": " << lastButton.toStdString();
    }
    // Visible, opaque texts with their drawn extent, cut by clipping parents.
    static void CollectTexts(QQuickItem* item, QRectF clip, std::vector<std::pair<QRectF, QQuickItem*>>& out) {
        // Returning here leaves out the whole subtree, since children of a hidden or fully
        // transparent item are not seen either.
        if (!item->isVisible() || item->opacity() < 0.01) return;
        // The clip is passed by value, so narrowing it affects this item and its descendants but
        // not its siblings.
        if (item->clip()) clip = clip.intersected(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
        if (clip.isEmpty()) return;
        // The text class is private to Qt Quick, so it is recognised by its name. Blank texts draw
        // nothing and could not overlap visibly.
        if (item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty()) {
            // The bounding rectangle follows the laid-out lines and not the item's size, so a wide
            // label with a short word does not count as covering its empty part.
            const QRectF drawn = item->mapRectToScene(item->boundingRect()).intersected(clip);
            if (!drawn.isEmpty()) out.emplace_back(drawn, item);
        }
        for (QQuickItem* child : item->childItems()) CollectTexts(child, clip, out);
    }

    // Declared in this order so that automatic destruction would also run window, view model,
    // theme. Keep it when adding members.
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<MainViewModel> vm_;
    std::unique_ptr<MainWindow> window_;
};

// Each viewer maps image points by its own scale and shift. The test applies that mapping to each
// viewer's anchor and expects the same local point in both, then confirms in the grabbed picture
// that the mark is really drawn there.
TEST_F(StepViewsTest, SharedZoomPutsTheEyesOfDifferentFramesOnOnePoint) {
    const auto viewers = ShowCompare(2);
    ASSERT_EQ(viewers.size(), 2u);
    // Both cards are equally sized; a wheel notch over the first zooms both.
    ASSERT_DOUBLE_EQ(viewers[0]->width(), viewers[1]->width());
    QTest::qWait(20);
    // Aims away from the centre, at 30 % of the width and 40 % of the height, so a zoom that
    // ignored the pointer and one that follows it would not look alike by accident.
    const QPoint at = Centre(viewers[0], QPointF(viewers[0]->width() * 0.3, viewers[0]->height() * 0.4));
    for (int i = 0; i < 3; ++i) {
        const QPointF scene(at);
        // An angle delta of 120 is one notch of an ordinary wheel. The event is sent to the
        // window, which delivers it to the item under the position.
        QWheelEvent wheel(scene, scene, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window_->Window(), &wheel);
    }
    // Without leaving the fitted state the checks below would compare two fitted photos and say
    // nothing about the shared zoom.
    ASSERT_FALSE(vm_->SharedZoom()->Fit());
    Settle();
    const QImage image = window_->Grab();
    const QColor accent = QColor::fromRgba(TestTheme::Argb("SvAccent", false));
    QPointF eyes[2];
    for (int i = 0; i < 2; ++i) {
        const ZoomTransform t = viewers[i]->Transform();
        const QPointF anchor = viewers[i]->Anchor();
        // View position is image position times scale plus shift: an anchor at x = 500 with scale
        // 0.4 and shift -50 lands at 150.
        eyes[i] = QPointF(anchor.x() * t.Scale + t.Tx, anchor.y() * t.Scale + t.Ty);
        // The eye mark's ring, 5 pixels right of the eye centre, is drawn there.
        const QPoint ring = viewers[i]->mapToScene(eyes[i] + QPointF(5, 0)).toPoint();
        const QColor seen = image.pixelColor(ring);
        // Compares the summed difference of the three channels, below 90, instead of equality,
        // because the edge of a thin ring is blended with the photo behind it.
        EXPECT_LT(std::abs(seen.red() - accent.red()) + std::abs(seen.green() - accent.green()) +
                      std::abs(seen.blue() - accent.blue()),
                  90)
            << "viewer " << i << " at " << ring.x() << "," << ring.y();
    }
    // Compared in each viewer's own coordinates, which works because both cards were found equally
    // wide above.
    EXPECT_NEAR(eyes[0].x(), eyes[1].x(), 0.01);
    EXPECT_NEAR(eyes[0].y(), eyes[1].y(), 0.01);
    // And the eye distance spans the same screen length.
    EXPECT_NEAR(viewers[0]->Iod() * viewers[0]->Transform().Scale, viewers[1]->Iod() * viewers[1]->Transform().Scale,
                0.01);
}

// A magnify gesture carries a relative change, so 0.25 means a factor of 1.25. The shared zoom
// starts fitted, hence the expected value is built on the first viewer's fitted zoom.
TEST_F(StepViewsTest, TouchpadMagnifyZoomsAboutThePointer) {
    const auto viewers = ShowCompare(2);
    ASSERT_EQ(viewers.size(), 2u);
    // Read before the gesture, while the viewer is still fitted.
    const double fit = viewers[0]->FitParams().Zoom;
    const QPointF at = viewers[0]->mapToScene(QPointF(40, 60));
    QNativeGestureEvent magnify(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at, at, 0.25,
                                QPointF(), 1);
    QCoreApplication::sendEvent(window_->Window(), &magnify);
    EXPECT_FALSE(vm_->SharedZoom()->Fit());
    EXPECT_NEAR(vm_->SharedZoom()->Zoom(), fit * 1.25, 1e-9);
}

// Exercises the limit between click and drag in a viewer: small movement selects the frame, larger
// movement pans the shared zoom and must leave the selection alone.
TEST_F(StepViewsTest, ViewerClickSelectsAndDragPans) {
    const auto viewers = ShowCompare(2);
    ASSERT_EQ(viewers.size(), 2u);
    const auto frames = vm_->Frames()->As<FrameVM>();
    QQuickWindow* w = window_->Window();
    const QPoint p = Centre(viewers[1]);
    // 3 pixels of movement is still a click.
    QTest::mousePress(w, Qt::LeftButton, {}, p);
    // The move is sent separately, as a real pointer would, so the viewer sees movement while the
    // button is down and has to judge its size.
    QTest::mouseMove(w, p + QPoint(3, 0));
    QTest::mouseRelease(w, Qt::LeftButton, {}, p + QPoint(3, 0));
    EXPECT_EQ(vm_->Selected(), frames[1]);
    // The click must not have panned by its 3 pixels, which would have ended the fitted state.
    EXPECT_TRUE(vm_->SharedZoom()->Fit());
    // 2 right and 2 down is a drag: it pans and selects nothing.
    QTest::mousePress(w, Qt::LeftButton, {}, Centre(viewers[0]), 300);
    // In a straight line this is about 2.83 pixels, less than the 3 that still counted as a click.
    // Being a drag shows that the horizontal and vertical parts are added, 2 + 2 = 4.
    QTest::mouseMove(w, Centre(viewers[0]) + QPoint(2, 2));
    QTest::mouseRelease(w, Qt::LeftButton, {}, Centre(viewers[0]) + QPoint(2, 2));
    // The drag happened over the first viewer, so an accidental selection would show here as
    // frames[0].
    EXPECT_EQ(vm_->Selected(), frames[1]);
    EXPECT_FALSE(vm_->SharedZoom()->Fit());
    EXPECT_EQ(window_->SelectedViewer(), viewers[1]);
    // The eyes command puts the selected viewer's frame at 100 % on the eyes.
    vm_->ZoomEyesCommand()->Execute();
    EXPECT_FALSE(vm_->SharedZoom()->Fit());
    // The expected zoom comes from the selected viewer, not the one just dragged, so it also shows
    // that the command found its viewer through the hook set in Make.
    EXPECT_DOUBLE_EQ(vm_->SharedZoom()->Zoom(), viewers[1]->D() / viewers[1]->Scaling());
    // The pan left by the drag is discarded: the eyes are placed without a sideways offset.
    EXPECT_DOUBLE_EQ(vm_->SharedZoom()->OffsetX(), 0);
}

// Recomputes the card width from the strip's current size and compares it with the view model
// after three changes: first layout, side panel hidden, frame removed.
TEST_F(StepViewsTest, CardWidthFollowsTheStrip) {
    Make();
    LoadFrames(3);
    vm_->SetStep(Step::Compare);
    Settle();
    QQuickItem* scroller = Item(QStringLiteral("Scroller"));
    ASSERT_NE(scroller, nullptr);
    // Reads the scroller when called, so the same lambda serves before and after the strip changes
    // size. For a strip 1000 by 700 the share is (1000 - 36 - 24) / 3 = 313.3 and the ceiling 672
    // * 0.62 = 416.6, giving 313.3.
    const auto expected = [scroller] {
        const double share = (scroller->width() - 36 - 24) / 3;
        // The floor of 260 keeps the upper bound above the lower bound of 200, which std::clamp
        // requires. A strip 400 high would otherwise give 372 * 0.62 = 230.6.
        const double ceiling = std::max(260.0, (scroller->height() - 28) * 0.62);
        return std::clamp(share, 200.0, ceiling);
    };
    EXPECT_NEAR(vm_->CardWidth(), expected(), 1e-6);
    // The customer view hides the side panel: the strip changes and the width follows.
    const double before = scroller->width();
    vm_->SetCustomerView(true);
    Settle();
    // Guards the next check: if the strip had kept its width, an unchanged card width would pass
    // without proving anything.
    EXPECT_NE(scroller->width(), before);
    EXPECT_NEAR(vm_->CardWidth(), expected(), 1e-6);
    // Frames arriving relayout too.
    vm_->Frames()->RemoveAt(2);
    Settle();
    // Two cards have one gap of 12 where three had two. A strip 1000 wide now gives a share of
    // 476, so at a height of 700 the ceiling of 416.6 decides.
    const double share = (scroller->width() - 36 - 12) / 2;
    EXPECT_NEAR(vm_->CardWidth(), std::clamp(share, 200.0, std::max(260.0, (scroller->height() - 28) * 0.62)), 1e-6);
}

// Adds two person rows over the three shots, and a drag helper that presses, moves and releases on
// a thumbnail found by its frame's name.
class GroupsViewTest : public StepViewsTest {
protected:
    void MakeRows() {
        Make();
        const auto frames = LoadFrames(3);
        // The person view models belong to the view model and go with it in Drop. The first gets
        // two frames and the second one, so a move between the rows shows in both counts.
        auto* first = new PersonVM(1, false, vm_.get());
        auto* second = new PersonVM(2, false, vm_.get());
        first->Frames()->Append(frames[0]);
        first->Frames()->Append(frames[1]);
        second->Frames()->Append(frames[2]);
        vm_->Persons()->Reset({first, second});
        rows_ = {first, second};
        frames_ = frames;
        // Shown last, when the rows are complete, so the thumbnails exist once the wait ends.
        vm_->SetStep(Step::Groups);
        Settle();
    }

    // Presses on a thumbnail, moves by (dx, dy) in single-pixel steps, then on
    // to the target point when there is one, and releases.
    void Drag(FrameVM* frame, int dx, int dy, std::optional<QPoint> target = std::nullopt) {
        QQuickWindow* w = window_->Window();
        // Thumbnails carry the frame's name in their object name, so the lookup still works after
        // a frame has moved to another row.
        QQuickItem* thumb = Item(QStringLiteral("Thumb") + frame->Name());
        ASSERT_NE(thumb, nullptr);
        const QPoint start = Centre(thumb);
        // The 400 ms delay before the press keeps it from being paired with the previous release
        // as a double click.
        QTest::mousePress(w, Qt::LeftButton, {}, start, 400);
        // Takes as many steps as the longer of the two distances, with whole-number division for
        // the shorter: (4, 3) goes through (1, 0), (2, 1), (3, 2), (4, 3). With both distances
        // zero the loop does not run, so there is no division by zero.
        for (int i = 1; i <= std::max(std::abs(dx), std::abs(dy)); ++i)
            QTest::mouseMove(w, start + QPoint(dx * i / std::max(std::abs(dx), std::abs(dy)),
                                               dy * i / std::max(std::abs(dx), std::abs(dy))));
        QPoint end = start + QPoint(dx, dy);
        if (target) {
            // A point halfway lets the drag pass over what lies between instead of jumping
            // straight to the target.
            QTest::mouseMove(w, (start + *target) / 2);
            QTest::mouseMove(w, *target);
            end = *target;
        }
        // Must be read before the release, which puts the idle hint back; the tests compare this
        // copy with the text shown during the drag.
        hintDuring_ = vm_->DragHint();
        QTest::mouseRelease(w, Qt::LeftButton, {}, end);
    }

    std::vector<PersonVM*> rows_;
    std::vector<FrameVM*> frames_;
    QString hintDuring_;
};

// Finds the exact limit between marking a thumbnail and dragging it: 6 pixels of movement toggles
// the mark, 7 starts a drag.
TEST_F(GroupsViewTest, SixPixelsMarkSevenDrag) {
    MakeRows();
    const QString hint = vm_->DragHint();
    Drag(frames_[0], 6, 0);
    EXPECT_TRUE(frames_[0]->IsPicked());
    EXPECT_EQ(rows_[0]->Frames()->Count(), 2);
    // 3 + 3 = 6 is still a click and takes the mark off again. With (4, 3) below, whose straight
    // length is only 5, it shows that the two directions are added up.
    Drag(frames_[0], 3, 3);
    EXPECT_FALSE(frames_[0]->IsPicked());
    // 7 pixels start a drag: released in its own row nothing moves, nothing is marked.
    Drag(frames_[0], 4, 3);
    EXPECT_FALSE(frames_[0]->IsPicked());
    EXPECT_EQ(rows_[0]->Frames()->Count(), 2);
    // The hint is back to its idle text, so the finished drag left no state behind.
    EXPECT_EQ(vm_->DragHint(), hint);
}

// Drops the same frame twice, first where no row accepts it and then on the other person's row,
// comparing the row counts and the hint each time.
TEST_F(GroupsViewTest, DropOnAnotherRowMovesAndOutsideChangesNothing) {
    MakeRows();
    const QString hint = vm_->DragHint();
    QQuickItem* bottom = Item(QStringLiteral("GroupsNext"));
    ASSERT_NE(bottom, nullptr);
    // Over the bottom bar: outside every row.
    Drag(frames_[1], 10, 0, Centre(bottom) - QPoint(300, 0));
    EXPECT_EQ(rows_[0]->Frames()->Count(), 2);
    EXPECT_EQ(rows_[1]->Frames()->Count(), 1);
    // Off the rows the hint names the frame but no target, which tells the operator that releasing
    // here does nothing.
    EXPECT_EQ(hintDuring_, QStringLiteral("Sürükleniyor: fr_obama2"));
    EXPECT_EQ(vm_->DragHint(), hint);

    QQuickItem* second = Item(QStringLiteral("PersonRow2"));
    ASSERT_NE(second, nullptr);
    // Aims near the right end of the row, away from its thumbnail, since the whole row is meant to
    // accept the drop. The first 10 pixels are enough to start the drag.
    Drag(frames_[1], 10, 0, Centre(second, QPointF(second->width() - 60, 20)));
    EXPECT_EQ(hintDuring_, QStringLiteral("Sürükleniyor: fr_obama2 → Kişi 2 satırına bırakın"));
    EXPECT_EQ(rows_[0]->Frames()->Count(), 1);
    EXPECT_EQ(rows_[1]->Frames()->Count(), 2);
    EXPECT_EQ(vm_->DragHint(), hint);
}

// Drops the second person's only frame on the not-a-person row, which has to take the frame,
// remove the emptied person and still let the moved thumbnail be clicked.
TEST_F(GroupsViewTest, NotAPersonRowTakesFramesAndClicksThere) {
    MakeRows();
    QQuickItem* notPerson = Item(QStringLiteral("NotPersonRow"));
    ASSERT_NE(notPerson, nullptr);
    Drag(frames_[2], 0, 10, Centre(notPerson, QPointF(notPerson->width() - 40, notPerson->height() / 2)));
    EXPECT_EQ(hintDuring_, QStringLiteral("Sürükleniyor: fr_obama_small → Kişi değil satırına bırakın"));
    EXPECT_EQ(vm_->NotPerson()->Frames()->Count(), 1);
    // Moving the frame changes both lists, and the small thumbnail can be found only after the
    // views have followed.
    Settle();
    // The emptied second row is gone; a click on the small thumbnail marks its frame.
    EXPECT_EQ(vm_->Persons()->Count(), 1);
    QQuickItem* small = Item(QStringLiteral("SmallThumbfr_obama_small"));
    ASSERT_NE(small, nullptr);
    // Again delayed by 400 ms so that the click is not joined to the drag's release.
    QTest::mouseClick(window_->Window(), Qt::LeftButton, {}, Centre(small), 400);
    EXPECT_TRUE(frames_[2]->IsPicked());
}

// Landscape and group frames: each thumbnail shows its person's face, large
// enough to tell who it is, not the middle of the frame.
TEST_F(GroupsViewTest, ThumbnailsShowThePersonsFace) {
    struct Group {
        const char* file;
        float rx, ry, lx, ly;  // the person's eyes (eyes.tsv)
    };
    // The first and last entries use the same photo with different eyes. A crop chosen from the
    // picture alone could not satisfy both.
    const Group groups[] = {{"maxfe_group.jpeg", 230.5f, 316.2f, 279.6f, 312.6f},
                            {"fr_two_people.jpg", 289.3f, 97.1f, 355.8f, 104.3f},
                            {"maxfe_group.jpeg", 970.0f, 345.0f, 1020.6f, 360.2f}};
    Make();
    std::vector<QObject*> persons;
    std::vector<QRectF> faces;
    std::vector<FrameVM*> frames;
    for (const Group& g : groups) {
        auto s = test::PhotoFrame(Photos + QString::fromLatin1(g.file), g.file, g.rx, g.ry, g.lx, g.ly);
        ASSERT_TRUE(s);
        // The detector's box about the eyes.
        const float iod = std::hypot(g.lx - g.rx, g.ly - g.ry);
        // The face box is derived from the marked eyes. For the first entry the eye distance is
        // about 49.2, which gives x = 205.8, y = 275.0, width 98.5 and height 113.2, with the eye
        // line roughly a third of the way down.
        Face& face = *s->Analysis->Face;
        face.X = (g.rx + g.lx) / 2 - iod;
        face.Y = (g.ry + g.ly) / 2 - 0.8f * iod;
        face.W = 2 * iod;
        face.H = 2.3f * iod;
        // Two entries share a file, so the number in front makes the names differ, as in
        // "kisi1_maxfe_group.jpeg". The thumbnails are looked up by this name below.
        s->Name = "kisi" + std::to_string(persons.size() + 1) + "_" + g.file;
        // Stored as fractions of the image's width and height, the units in which the thumbnail's
        // shown part is compared.
        faces.emplace_back(face.X / s->Width, face.Y / s->Height, face.W / s->Width, face.H / s->Height);
        auto* frame = new FrameVM(s, vm_.get());
        frames.push_back(frame);
        auto* person = new PersonVM(static_cast<int>(persons.size()) + 1, false, vm_.get());
        person->Frames()->Append(frame);
        persons.push_back(person);
    }
    vm_->Persons()->Reset(persons);
    vm_->SetStep(Step::Groups);
    Settle();
    for (std::size_t i = 0; i < persons.size(); ++i) {
        const QString name = frames[i]->Name();
        QQuickItem* cell = Item(QStringLiteral("Thumb") + name);
        ASSERT_NE(cell, nullptr);
        QQuickItem* picture = FindItem(cell, QStringLiteral("ThumbPicture"));
        ASSERT_NE(picture, nullptr);
        const QRectF shown = picture->property("shownPart").toRectF();
        const QRectF& face = faces[i];
        // The whole face box must lie inside the shown part, so cutting off a chin or an ear is a
        // failure too.
        EXPECT_TRUE(shown.contains(face)) << name.toStdString() << ": shown " << shown.x() << "," << shown.y() << " "
                                          << shown.width() << "x" << shown.height();
        // The face takes a good part of the thumbnail's height.
        EXPECT_GE(face.height() / shown.height(), 0.3) << name.toStdString();
    }
    Save(QStringLiteral("adim-acik-gruplar-yuzler"));
}

// A message naming a file shows the name as it is on disk: "13x18", not
// "13×18".
TEST_F(StepViewsTest, FileNamesInMessagesReadAsOnDisk) {
    Make();
    LoadFrames(1);
    vm_->SetStep(Step::Print);
    const QString message = QStringLiteral("İş TST-2651-01 dosyaya kaydedildi: TST-2651-01_ves6_13x18_1x.pdf");
    // The same message goes to both places that can show it, the print step and the banner,
    // because each label has its own font settings.
    vm_->Print()->SetMessage(message);
    vm_->SetBannerText(message);
    Settle();
    for (const char* name : {"PrintMessage", "BannerText"}) {
        QQuickItem* text = Item(QString::fromLatin1(name));
        ASSERT_NE(text, nullptr);
        // Equal strings are only half the check. What is drawn depends on the label's font, so
        // that font is tested with the message next.
        ASSERT_EQ(text->property("text").toString(), message);
        EXPECT_TRUE(XsAsWritten(text->property("font").value<QFont>(), message)) << name;
    }
}

// The copy buttons lie inside a card that reacts to presses itself. Their presses must change the
// number of copies without also choosing the card.
TEST_F(StepViewsTest, PackageCardPressesChooseButCopyButtonsDoNot) {
    Make();
    vm_->SetStep(Step::Package);
    Settle();
    auto* card = static_cast<PackageCardVM*>(vm_->Packages()->At(1));
    QQuickItem* cardItem = Item(QStringLiteral("Package") + card->Key());
    ASSERT_NE(cardItem, nullptr);
    // Searched below this card only, since other cards may hold buttons of the same name.
    std::vector<QQuickItem*> ups, downs;
    FindAll(cardItem, QStringLiteral("CopiesUp"), ups);
    FindAll(cardItem, QStringLiteral("CopiesDown"), downs);
    ASSERT_EQ(ups.size(), 1u);
    ASSERT_EQ(downs.size(), 1u);
    QQuickWindow* w = window_->Window();
    QTest::mouseClick(w, Qt::LeftButton, {}, Centre(downs[0]), 400);
    // Pressing down leaves the count at 1, and the two presses up then give 3.
    EXPECT_EQ(card->Copies(), 1);
    QTest::mouseClick(w, Qt::LeftButton, {}, Centre(ups[0]), 400);
    QTest::mouseClick(w, Qt::LeftButton, {}, Centre(ups[0]), 400);
    EXPECT_EQ(card->Copies(), 3);
    // Checked after all three button presses and before the card itself is pressed, so a press
    // leaking through from any of them would show here.
    EXPECT_FALSE(card->IsSelected());
    // Anywhere else on the card chooses it.
    QTest::mouseClick(w, Qt::LeftButton, {}, Centre(cardItem, QPointF(30, 20)), 400);
    EXPECT_TRUE(card->IsSelected());
    EXPECT_EQ(vm_->SelectedPackage(), card);
    // Confirms that the choice reached the visible label and not just the view model.
    EXPECT_EQ(Item(QStringLiteral("SelectedPackageName"))->property("text").toString(), card->Name());
}

// Counts preview renders through the signal of the watching object: an option that alters the
// sheet costs exactly one render, and the other fields cost none.
TEST_F(StepViewsTest, PrintPreviewRendersOncePerToggleOnly) {
    Make();
    vm_->SetStep(Step::Print);
    Settle();
    QObject* watch = window_->Window()->findChild<QObject*>(QStringLiteral("PreviewWatch"));
    ASSERT_NE(watch, nullptr);
    // Created after the step has settled, so the renders needed to show the step are not counted.
    // The signal is given by its text signature because the object is known here only as a
    // QObject.
    QSignalSpy renders(watch, SIGNAL(changed(QString)));
    QQuickWindow* w = window_->Window();
    const bool cut = vm_->Print()->CutLines();
    // Pressed 10 pixels in from the top left corner, because the middle of a wide option may lie
    // beyond its box and label.
    QTest::mouseClick(w, Qt::LeftButton, {}, Centre(Item(QStringLiteral("CutLines")), QPointF(10, 10)), 400);
    EXPECT_EQ(vm_->Print()->CutLines(), !cut);
    EXPECT_EQ(renders.count(), 1);
    QTest::mouseClick(w, Qt::LeftButton, {}, Centre(Item(QStringLiteral("Caption")), QPointF(10, 10)), 400);
    EXPECT_EQ(renders.count(), 2);
    // Name, telephone, printer and copies start none.
    QQuickItem* name = Item(QStringLiteral("CustomerName"));
    name->forceActiveFocus();
    for (const QChar c : QStringLiteral("Ayşe")) {
        // The key code is 0 and only the text is filled in, which enters letters such as "ş"
        // without depending on a keyboard layout.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &press);
    }
    EXPECT_EQ(vm_->Print()->CustomerName(), QStringLiteral("Ayşe"));
    vm_->Print()->SetPhone(QStringLiteral("05321234567"));
    vm_->Print()->SetPrinter(QStringLiteral("PDF"));
    QTest::mouseClick(w, Qt::LeftButton, {}, Centre(Item(QStringLiteral("PrintCopiesUp"))), 400);
    EXPECT_EQ(vm_->Print()->Copies(), 2);
    // Still the two renders from the toggles, although four fields have changed since.
    EXPECT_EQ(renders.count(), 2);
}

// Works the review canvas through its tabs and checks, with a spy per signal, that each gesture
// emits its own signal, with values kept inside the allowed range.
TEST_F(StepViewsTest, ReviewCanvasGesturesReachTheEditsClamped) {
    Make();
    ReviewVM* r = vm_->Review();
    const QImage master(Photos + QStringLiteral("tf_grace_hopper.jpg"));
    ASSERT_FALSE(master.isNull());
    r->SetMasterPreview(master);
    r->SetMasterWidth(master.width());
    // The three guides need the order crown, eyes, chin from the top. The drags below try to break
    // it, and the limits are checked against these same fractions.
    r->SetCrownY(master.height() * 0.1);
    r->SetEyeY(master.height() * 0.4);
    r->SetChinY(master.height() * 0.7);
    vm_->SetStep(Step::Review);
    Settle();
    QQuickItem* canvas = Item(QStringLiteral("Canvas"));
    ASSERT_NE(canvas, nullptr);
    QSignalSpy strokes(canvas, SIGNAL(strokeCompleted(QVariantList, bool, double)));
    QSignalSpy spots(canvas, SIGNAL(spotClicked(double, double)));
    QSignalSpy guides(canvas, SIGNAL(guideMoved(QString, double)));
    QQuickWindow* w = window_->Window();
    // The image fills the canvas's height; control y of a master y.
    const double scale = std::min(canvas->width() / master.width(), canvas->height() / master.height());
    const double top = (canvas->height() - master.height() * scale) / 2;
    const auto viewY = [&](double y) { return top + y * scale; };

    // Brush tab: a click without movement is a one-point stroke.
    QTest::mouseClick(w, Qt::LeftButton, {}, Item(QStringLiteral("BrushTab"))->mapToScene({5, 5}).toPoint(), 300);
    EXPECT_EQ(r->TabIndex(), 2);
    EXPECT_EQ(canvas->property("mode").toInt(), 1);
    QTest::mouseClick(w, Qt::LeftButton, {}, Centre(canvas), 300);
    ASSERT_EQ(strokes.count(), 1);
    // Points are passed as a flat list of x and y, so two values make one point.
    EXPECT_EQ(strokes.at(0).at(0).toList().size(), 2);
    // The same click in another mode would place a spot, so this shows that the mode chose the
    // gesture.
    EXPECT_EQ(spots.count(), 0);

    // Guides tab: the crown dragged far below the chin stops above the eye line.
    QTest::mouseClick(w, Qt::LeftButton, {}, Item(QStringLiteral("GuideTab"))->mapToScene({5, 5}).toPoint(), 300);
    EXPECT_EQ(canvas->property("mode").toInt(), 3);
    // Pressed 3 pixels beside the line on purpose: a guide must be caught near its line, not only
    // exactly on it.
    const QPoint crown = canvas->mapToScene(QPointF(canvas->width() / 2, viewY(master.height() * 0.1) + 3)).toPoint();
    QTest::mousePress(w, Qt::LeftButton, {}, crown, 300);
    QTest::mouseMove(w, crown + QPoint(0, 40));
    // The target is near the window's bottom, well past the canvas's guides, so the value reported
    // on release can come only from the limit.
    QTest::mouseMove(w, QPoint(crown.x(), w->height() - 5));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(crown.x(), w->height() - 5));
    ASSERT_EQ(guides.count(), 1);
    EXPECT_EQ(guides.at(0).at(0).toString(), QStringLiteral("crown"));
    // The limit is the eye line at 0.4 of the height. Reaching it would let the crown meet the
    // eyes.
    EXPECT_LT(guides.at(0).at(1).toDouble(), master.height() * 0.4);

    // The chin dragged below the image stops at its bottom.
    const QPoint chin = canvas->mapToScene(QPointF(canvas->width() / 2, viewY(master.height() * 0.7) - 4)).toPoint();
    QTest::mousePress(w, Qt::LeftButton, {}, chin, 300);
    QTest::mouseMove(w, chin + QPoint(0, 30));
    QTest::mouseMove(w, QPoint(chin.x(), w->height() - 2));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(chin.x(), w->height() - 2));
    ASSERT_EQ(guides.count(), 2);
    EXPECT_EQ(guides.at(1).at(0).toString(), QStringLiteral("chin"));
    // The chin may reach the last line of the image but not leave it, so the result is the image
    // height itself and not the pointer's position.
    EXPECT_NEAR(guides.at(1).at(1).toDouble(), master.height(), 1e-6);
    // The two guide drags added no stroke to the single one from the brush tab.
    EXPECT_EQ(strokes.count(), 1);

    // A tab chosen directly sets the mode, and the tab still follows the view model.
    QTest::mouseClick(w, Qt::LeftButton, {}, Centre(Item(QStringLiteral("TabRotus"))), 300);
    EXPECT_EQ(r->TabIndex(), 3);
    // This tab starts in mode 0 and changes to the spot mode only when the view model asks for it,
    // as the next lines do.
    EXPECT_EQ(canvas->property("mode").toInt(), 0);
    r->SetSpotMode(true);
    EXPECT_EQ(canvas->property("mode").toInt(), 2);
    QTest::mouseClick(w, Qt::LeftButton, {}, Centre(canvas), 300);
    EXPECT_EQ(spots.count(), 1);
    // Set from the view model after tabs were clicked by hand: a click that replaced the binding
    // with a plain value would leave the old tab showing.
    r->SetTabIndex(1);
    EXPECT_EQ(Item(QStringLiteral("ReviewTabs"))->property("currentIndex").toInt(), 1);
}

// Every step with the shared photos, light and dark, for a person to look at.
// The vertical scroll bar a scroll view shows, if any: visible, drawn and
// shorter than its track.
QQuickItem* ShownScrollBar(QQuickItem* scrollView) {
    // Looks at direct children, where a scroll view keeps its bars. The first vertical one
    // decides, and a bar that is hidden, full length or faded out gives null, just like no bar.
    // The size is the visible share of the content, so 1.0 means there is nothing to scroll.
    for (QQuickItem* child : scrollView->childItems())
        if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Vertical)
            return child->isVisible() && child->property("size").toDouble() < 1.0 && child->property("contentItem")
                       .value<QQuickItem*>()->opacity() > 0.5
                       ? child
                       : nullptr;
    return nullptr;
}

// A long strip builds the chips and score rows of the cards near the screen
// only and does not paint far viewers; dragging its scroll bar to the end
// brings the last card in with its rows and its photo drawn.
TEST_F(StepViewsTest, CardsScrolledIntoViewBuildTheirRowsAndShowTheirPhoto) {
    Make(false, {1366, 768});
    std::vector<QObject*> items;
    // Repeats the three photos to get 14 cards, more than fit the width, so the last one starts
    // far outside the view.
    for (int i = 0; i < 14; ++i) items.push_back(MakeFrame(Shots[i % 3], vm_.get()));
    vm_->Frames()->Reset(items);
    vm_->SetStep(Step::Compare);
    Settle();
    const auto viewers = Viewers(window_->Window());
    // The viewers exist for all cards from the start; what is put off is their rows, their source
    // and their painting.
    ASSERT_EQ(viewers.size(), items.size());
    SyncZoomView* last = viewers.back();
    // Climbs from the viewer to the enclosing card, whose name starts with "Card". The loop ends
    // with null at the root if there is none.
    QQuickItem* card = last;
    while (card && !card->objectName().startsWith(QStringLiteral("Card"))) card = card->parentItem();
    ASSERT_NE(card, nullptr);
    // Distinguishes two cases: -1 when the row container is missing, 0 when it is there but empty.
    // A repeater is itself a child item, hence the one taken off.
    auto rows = [card] {
        std::vector<QQuickItem*> found;
        FindAll(card, QStringLiteral("Components"), found);
        return found.empty() ? -1 : static_cast<int>(found[0]->childItems().size()) - 1;  // less the repeater
    };
    EXPECT_FALSE(last->isVisible());
    // The container is already there but its rows are not.
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(last->Source().isNull());

    QQuickItem* scroller = Item(QStringLiteral("Scroller"));
    QQuickItem* bar = nullptr;
    for (QQuickItem* child : scroller->childItems())
        if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Horizontal) bar = child;
    ASSERT_NE(bar, nullptr);
    auto* handle = bar->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(handle, nullptr);
    QQuickWindow* w = window_->Window();
    QPoint at = Centre(handle);
    // Ends 40 pixels beyond the bar, so wherever the handle was caught it is pushed against its
    // end.
    const QPoint end = bar->mapToScene(QPointF(bar->width() + 40, bar->height() / 2)).toPoint();
    QTest::mousePress(w, Qt::LeftButton, {}, at);
    // Eight moves instead of one jump, so the strip passes through positions in between as it
    // would under a hand.
    for (int step = 1; step <= 8; ++step) QTest::mouseMove(w, at + (end - at) * step / 8);
    QTest::mouseRelease(w, Qt::LeftButton, {}, end);
    Settle();
    ASSERT_TRUE(last->isVisible());
    // One row for each component that MakeFrame adds.
    EXPECT_EQ(rows(), 7);
    ASSERT_FALSE(last->Source().isNull());

    // The middle of the viewer shows the photo, not the empty viewer's colour.
    const QImage shot = window_->Grab();
    // The grab is in device pixels while items are placed in logical ones, so positions are
    // multiplied by the ratio before a pixel is read.
    const QPoint middle = Centre(last) * shot.devicePixelRatio();
    const QColor empty = last->property("photoColor").value<QColor>();
    int differing = 0;
    // A grid of five by five points at 10 pixel spacing, counting those that are not the empty
    // viewer's colour.
    for (int dy = -20; dy <= 20; dy += 10)
        for (int dx = -20; dx <= 20; dx += 10)
            if (shot.pixelColor(middle + QPoint(dx, dy)).rgb() != empty.rgb()) ++differing;
    // A photo may happen to contain that colour at a few points, so 5 of the 25 are allowed to
    // match.
    EXPECT_GE(differing, 20) << "of 25 points";
}

// Viewers hidden with their step are not painted; back on the step they
// show what changed meanwhile.
TEST_F(StepViewsTest, ViewersShowAZoomMadeWhileTheirStepWasHidden) {
    const auto viewers = ShowCompare(2);
    ASSERT_EQ(viewers.size(), 2u);
    // Grabs the window and cuts out the first viewer, scaled to device pixels. It settles by
    // itself, so it can follow a change directly.
    auto picture = [&] {
        Settle();
        const QImage shot = window_->Grab();
        const QRectF r = viewers[0]->mapRectToScene(QRectF(0, 0, viewers[0]->width(), viewers[0]->height()));
        const qreal dpr = shot.devicePixelRatio();
        return shot.copy(QRectF(r.topLeft() * dpr, r.size() * dpr).toRect());
    };
    const QImage fitted = picture();
    vm_->SetStep(Step::Package);
    Settle();
    // The same viewer pointers are used after the step returns, so a step must hide its items and
    // not destroy them.
    EXPECT_FALSE(viewers[0]->isVisible());
    // Changed while the viewer is hidden, so the viewer has to notice on its return that its last
    // painted picture is out of date.
    vm_->SharedZoom()->Set(false, 3, 0, 0);
    vm_->SetStep(Step::Compare);
    const QImage zoomed = picture();
    // Images of different sizes are unequal anyway, which would make the next comparison pass
    // without a zoom.
    ASSERT_EQ(zoomed.size(), fitted.size());
    EXPECT_NE(zoomed, fitted) << "the viewer still shows the fitted photo";
    vm_->SharedZoom()->Set(true, 0, 0, 0);
    // Back to the fitted state, compared pixel for pixel with the first picture, which shows that
    // hiding and zooming left nothing behind.
    EXPECT_EQ(picture(), fitted);
}

// A list longer than its place at laptop size shows its scroll bar, and
// scrolled to the end its last line is wholly in view.
TEST_F(StepViewsTest, LongListsShowTheyScrollAndReachTheirEnd) {
    Make(false, {1366, 768});
    const auto frames = LoadFrames(3);
    std::vector<QObject*> persons;
    // Eleven rows with one frame each are higher than the window at this size, so the not-a-person
    // row below them begins out of sight.
    for (int i = 1; i <= 11; ++i) {
        auto* person = new PersonVM(i, false, vm_.get());
        person->Frames()->Append(MakeFrame(Shots[i % 3], vm_.get()));
        persons.push_back(person);
    }
    vm_->Persons()->Reset(persons);
    vm_->NotPerson()->Frames()->Append(frames[2]);
    vm_->SetStep(Step::Groups);
    Settle();
    // Moves the list to its end through its scroll bar and checks that the last item lies between
    // the view's upper and lower edges. A failed assertion leaves only this lambda, so the test
    // goes on to the next list.
    auto reachesEnd = [&](QQuickItem* scroll, QQuickItem* last, const char* what) {
        ASSERT_TRUE(scroll && last) << what;
        QQuickItem* bar = ShownScrollBar(scroll);
        ASSERT_NE(bar, nullptr) << what << ": no scroll bar in sight";
        // The position is where the visible part starts, as a fraction of the content. If 0.4 of
        // it is visible, the end is at 0.6.
        bar->setProperty("position", 1.0 - bar->property("size").toDouble());
        Settle();
        const QRectF view = scroll->mapRectToScene(QRectF(0, 0, scroll->width(), scroll->height()));
        const QRectF end = last->mapRectToScene(QRectF(0, 0, last->width(), last->height()));
        EXPECT_LE(end.bottom(), view.bottom() + 0.5) << what;
        // Checked besides the bottom edge so that scrolling past the item does not pass.
        EXPECT_GE(end.top(), view.top()) << what;
    };
    reachesEnd(Item(QStringLiteral("GroupsScroll")), Item(QStringLiteral("NotPersonRow")), "groups");
    Save(QStringLiteral("adim-acik-1366x768-1-gruplar-11-kisi"));

    ReviewVM* r = vm_->Review();
    std::vector<QObject*> items;
    // Sixteen entries with texts long enough to wrap, so the heights of wrapped lines have to
    // count in the length of the list.
    for (int i = 0; i < 16; ++i)
        items.push_back(new CheckItemVM(QStringLiteral("Denetim %1: baş yüksekliği ve göz hizası").arg(i + 1),
                                        QStringLiteral("ölçülen değer izin verilen aralıkta; ayrıntı iki satıra "
                                                       "sarılacak kadar uzun bir açıklama"),
                                        i % 3 ? QStringLiteral("pass") : QStringLiteral("warn"), r));
    r->Items()->Reset(items);
    vm_->SetStep(Step::Review);
    Settle();
    QQuickItem* compliance = Item(QStringLiteral("ComplianceScroll"));
    std::vector<QQuickItem*> details;
    FindAll(compliance, QStringLiteral("CheckDetail"), details);
    // Ensures the last detail taken below is the sixteenth entry, and not merely the last one
    // built so far.
    ASSERT_EQ(details.size(), 16u);
    reachesEnd(compliance, details.back(), "compliance");
    Save(QStringLiteral("adim-acik-1366x768-4-isle-16-madde"));
}

TEST_F(StepViewsTest, Screenshots) {
    for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)})
    for (const bool dark : {false, true}) {
        // Rebuilds theme, view model and window in each pass, so nothing set for one size or theme
        // reaches the next.
        Make(dark, size);
        // Becomes the middle of the file names, such as "acik-1366x768", and keeps the pictures of
        // the four passes apart.
        const QString theme = QStringLiteral("%1-%2x%3").arg(dark ? QStringLiteral("koyu") : QStringLiteral("acik"))
                                  .arg(size.width()).arg(size.height());
        const auto frames = LoadFrames(3);
        // These texts are written straight into the view model, so the pictures show a filled
        // window without any source having been opened.
        vm_->SetSourceLabel(QStringLiteral("Kart: EOS_DIGITAL"));
        vm_->SetSourceDetail(QStringLiteral("Açıldı 14:05 · RAW + JPEG"));
        vm_->SetNewCountText(QStringLiteral("3 yeni kare"));
        vm_->SetBoundaryText(QStringLiteral("son iş 13:40'ta bitti"));
        vm_->SetGateSummary(QStringLiteral("YEŞİL 1240 px"));
        vm_->SetGateSummaryLevel(QStringLiteral("green"));
        vm_->SetGateDetail(QStringLiteral("Baş yüksekliği yeterli; RAW önerilmez."));
        vm_->SetCompareCaption(QStringLiteral("3 kare · en iyisi önde · sayı tuşuyla seç"));
        vm_->SetSelectedSummary(QStringLiteral("Seçili: fr_obama · 91 / 100"));
        vm_->SetSelectedDetail(QStringLiteral("Işık iyi, gözler açık, bakış kamerada"));

        // Groups: two people and a frame that is not a person.
        auto* first = new PersonVM(1, false, vm_.get());
        auto* second = new PersonVM(2, false, vm_.get());
        first->Frames()->Append(frames[0]);
        first->Frames()->Append(frames[1]);
        second->Frames()->Append(frames[2]);
        first->SetName(QStringLiteral("Gülşen Öztürk"));
        frames[1]->SetIsPicked(true);
        frames[2]->SetLowConfidence(true);
        vm_->Persons()->Reset({first, second});
        vm_->NotPerson()->Frames()->Append(MakeFrame({"maxfe_non_face.jpg", 0, 0, 0, 0, 0, {}}, vm_.get()));
        vm_->SetGroupsTitle(QStringLiteral("2 kişi bulundu · 3 kare"));
        vm_->SetStep(Step::Groups);
        Save(QStringLiteral("adim-%1-1-gruplar").arg(theme));
        CheckLayout(QStringLiteral("adim-%1-1-gruplar").arg(theme), QStringLiteral("GroupsNext"));
        // A thumbnail held over the not-a-person row.
        QQuickWindow* w = window_->Window();
        const QPoint from = Centre(Item(QStringLiteral("Thumbfr_obama")));
        QQuickItem* notPerson = Item(QStringLiteral("NotPersonRow"));
        const QPoint to = Centre(notPerson, QPointF(notPerson->width() / 2, notPerson->height() / 2));
        QTest::mousePress(w, Qt::LeftButton, {}, from, 400);
        // Ten right and ten down is past the 7 pixels that start a drag; the next move then holds
        // the thumbnail over the target row.
        QTest::mouseMove(w, from + QPoint(10, 10));
        QTest::mouseMove(w, to);
        Save(QStringLiteral("adim-%1-1-gruplar-surukle").arg(theme));
        // Released near the start, back in its own row, so the frame stays with its person and the
        // later pictures do not depend on this drag.
        QTest::mouseRelease(w, Qt::LeftButton, {}, from + QPoint(10, 10));

        vm_->SetStep(Step::Compare);
        Save(QStringLiteral("adim-%1-2-karsilastir").arg(theme));
        CheckLayout(QStringLiteral("adim-%1-2-karsilastir").arg(theme), QStringLiteral("CompareNext"));
        {
            // The padlock of the locked zoom is drawn, not a font's glyph.
            QQuickItem* sync = Item(QStringLiteral("SyncButton"));
            QQuickItem* lock = FindItem(sync, QStringLiteral("lock"));
            ASSERT_NE(lock, nullptr);
            EXPECT_EQ(lock->isVisible(), vm_->Sync());
            // Emoji such as a padlock are stored as two UTF-16 units, the first being 0xD83D. Its
            // absence shows that the text holds no such glyph.
            EXPECT_FALSE(sync->property("text").toString().contains(QChar(0xD83D)));
            if (vm_->Sync()) {
                const QImage shot = window_->Grab();
                // Two pixels above the lower edge in the middle, which falls in the solid body and
                // not in the open shackle.
                const QPoint body = lock->mapToScene(QPointF(lock->width() / 2, lock->height() - 2)).toPoint();
                // The alpha bits are set before comparing, because a grabbed image may not carry
                // them while the theme's colour does.
                EXPECT_EQ(shot.pixel(body) | 0xFF000000u, TestTheme::Argb("SvInk", dark));
            }
        }
        const auto viewers = Viewers(window_->Window());
        if (!viewers.empty()) {
            viewers[0]->Eyes100();
            vm_->SetCompareMode(true);
            Save(QStringLiteral("adim-%1-2-karsilastir-gozler").arg(theme));
            // Compare mode, zoom and customer view are each undone after their picture, so the
            // steps that follow start from the normal window.
            vm_->SetCompareMode(false);
            vm_->SharedZoom()->SetFit(true);
            vm_->SetCustomerView(true);
            Save(QStringLiteral("adim-%1-2-karsilastir-musteri").arg(theme));
            vm_->SetCustomerView(false);
        }

        const QImage sheet = Sheet(Photos + QStringLiteral("fr_obama.jpg"));
        // Chosen without starting work: these services refuse any.
        auto* chosen = static_cast<PackageCardVM*>(vm_->Packages()->At(0));
        chosen->SetIsSelected(true);
        vm_->SetSelectedPackage(chosen);
        vm_->SetPackagePreview(sheet);
        vm_->SetPackageInfo(QStringLiteral("10 × 15 cm kâğıt · 4 biyometrik fotoğraf"));
        vm_->SetProcessing(true);
        vm_->SetProcessingText(QStringLiteral("İşleniyor: yüz ölçümü ve kesim…"));
        // A red resolution gate, as the view model applies it: the biometric
        // packages off with their note, the chosen one given up for the next.
        PackageCardVM* next = nullptr;
        // Switches off the biometric packages and remembers the first other one in list order,
        // which then takes over the selection. The flag is cleared on the old card and set on the
        // new one by hand, because selecting in the view model alone is not relied on here.
        for (int i = 0; i < vm_->Packages()->Count(); ++i) {
            auto* card = static_cast<PackageCardVM*>(vm_->Packages()->At(i));
            card->SetIsEnabled(!card->IsBiometric());
            card->SetNote(card->IsBiometric() ? QStringLiteral("çözünürlük yetersiz (KIRMIZI kapı)") : QString());
            if (!next && !card->IsBiometric()) next = card;
        }
        ASSERT_NE(next, nullptr);
        chosen->SetIsSelected(false);
        next->SetIsSelected(true);
        vm_->SetSelectedPackage(next);
        vm_->SetStep(Step::Package);
        Save(QStringLiteral("adim-%1-3-paket").arg(theme));
        CheckLayout(QStringLiteral("adim-%1-3-paket").arg(theme), QStringLiteral("PackageNext"));
        vm_->SetProcessing(false);

        ReviewVM* r = vm_->Review();
        const QImage master(Photos + QStringLiteral("tf_grace_hopper.jpg"));
        r->SetMasterPreview(master);
        r->SetMasterWidth(master.width());
        r->SetCrownY(master.height() * 0.08);
        r->SetEyeY(master.height() * 0.36);
        r->SetChinY(master.height() * 0.7);
        // Cuts a 35 by 45 shape from the top, limited to the image: a width of 700 asks for a
        // height of 900, and an image only 850 high gives 850.
        r->SetAfter(master.copy(0, 0, master.width(), master.width() * 45 / 35 > master.height()
                                                          ? master.height() : master.width() * 45 / 35));
        r->SetTitle(QStringLiteral("Uyum denetimi durdu"));
        r->SetSummary(QStringLiteral("Biyometrik 35×45 · 1 hata, 1 uyarı"));
        r->SetOverallText(QStringLiteral("KIRMIZI"));
        r->SetOverallLevel(QStringLiteral("red"));
        // One entry for each of the levels fail, warn, pass and manual, so the picture shows every
        // marking used here side by side.
        r->Items()->Reset({new CheckItemVM(QStringLiteral("Baş yüksekliği"), QStringLiteral("%68 (izin: %70–80)"),
                                           QStringLiteral("fail"), r),
                           new CheckItemVM(QStringLiteral("Yüzde gölge"), QStringLiteral("sol yanakta hafif gölge"),
                                           QStringLiteral("warn"), r),
                           new CheckItemVM(QStringLiteral("Göz açıklığı"), QStringLiteral("iki göz açık"),
                                           QStringLiteral("pass"), r),
                           new CheckItemVM(QStringLiteral("Gözlük yansıması"), QStringLiteral("operatör bakmalı"),
                                           QStringLiteral("manual"), r)});
        vm_->SetStep(Step::Review);
        Save(QStringLiteral("adim-%1-4-isle").arg(theme));
        CheckLayout(QStringLiteral("adim-%1-4-isle").arg(theme), QStringLiteral("ReviewNext"));
        r->SetTabIndex(1);
        Save(QStringLiteral("adim-%1-4-isle-isik").arg(theme));
        CheckLayout(QStringLiteral("adim-%1-4-isle-isik").arg(theme), QStringLiteral("ReviewNext"));
        {
            // Sliders: an accent knob ring and filled track, the rest of the track in the border colour.
            std::vector<QQuickItem*> all;
            // A std::function because the walk calls itself, which a plain lambda held in auto
            // cannot do by name.
            std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
                if (i->inherits("QQuickSlider") && i->isVisible()) all.push_back(i);
                for (QQuickItem* c : i->childItems()) walk(c);
            };
            walk(window_->Window()->contentItem());
            ASSERT_FALSE(all.empty());
            QQuickItem* slider = all.front();
            auto* knob = slider->property("handle").value<QQuickItem*>();
            auto* track = slider->property("background").value<QQuickItem*>();
            const QImage shot = window_->Grab();
            auto at = [&](QQuickItem* i, QPointF p) { return shot.pixel(i->mapToScene(p).toPoint()) | 0xFF000000u; };
            // One pixel inside the knob's left edge at half height, where its ring is drawn.
            EXPECT_EQ(at(knob, {1, knob->height() / 2}), TestTheme::Argb("SvAccent", dark));
            // Four pixels in from the left end is on the filled part as long as the knob stands
            // further right; the same distance from the other end is on the unfilled part.
            EXPECT_EQ(at(track, {4, track->height() / 2}), TestTheme::Argb("SvAccent", dark));
            EXPECT_EQ(at(track, {track->width() - 4, track->height() / 2}), TestTheme::Argb("SvBorder", dark));
        }
        r->SetTabIndex(2);
        Save(QStringLiteral("adim-%1-4-isle-maske").arg(theme));
        r->SetTabIndex(4);
        Save(QStringLiteral("adim-%1-4-isle-kilavuz").arg(theme));
        CheckLayout(QStringLiteral("adim-%1-4-isle-kilavuz").arg(theme), QStringLiteral("ReviewNext"));
        // Returns to the first tab before the print step is shown.
        r->SetTabIndex(0);

        PrintVM* p = vm_->Print();
        p->SetPreview(sheet);
        p->SetJobNo(QStringLiteral("2026-51-0012"));
        p->SetComplianceText(QStringLiteral("Uyumlu"));
        p->SetPaperText(QStringLiteral("10 × 15 cm (4×6 in)"));
        p->SetPaperWmm(QStringLiteral("100 mm"));
        p->SetPaperHmm(QStringLiteral("150 mm"));
        p->SetLayoutText(QStringLiteral("2 × 2 · 35×45 mm · kenar 5 mm"));
        p->SetCellText(QStringLiteral("4 hücre · Biyometrik 35×45"));
        p->SetMessage(QStringLiteral("Hazır: yazdırmak için Ctrl+P"));
        vm_->SetStep(Step::Print);
        Save(QStringLiteral("adim-%1-5-bas").arg(theme));
        CheckLayout(QStringLiteral("adim-%1-5-bas").arg(theme), QStringLiteral("PrintMenuButton"));

        // The output menu: every entry whole, the print entry plainly off without a printer.
        QTest::mouseClick(window_->Window(), Qt::LeftButton, {}, Centre(Item(QStringLiteral("PrintMenuButton"))));
        QQuickItem* printEntry = nullptr;
        // A menu opens over several turns of the event loop, so its entry is polled for up to 5
        // seconds. A width above zero means it has been laid out, not merely created.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            printEntry = FindItem(window_->Window()->contentItem(), QStringLiteral("OutputPrint"));
            return printEntry && printEntry->isVisible() && printEntry->width() > 0;
        }, 5000));
        Save(QStringLiteral("adim-%1-5-bas-menu").arg(theme));
        EXPECT_FALSE(printEntry->isEnabled());
        auto* printText = printEntry->property("contentItem").value<QQuickItem*>();
        EXPECT_EQ(printText->property("color").value<QColor>().rgba(), TestTheme::Argb("SvInkMuted", dark));
        EXPECT_LT(printText->opacity(), 1.0);
        int entries = 0;
        for (QQuickItem* entry : printEntry->parentItem()->childItems()) {
            // The entries' parent may hold other items, such as separators, which have no text to
            // measure.
            if (!entry->inherits("QQuickMenuItem")) continue;
            ++entries;
            auto* text = entry->property("contentItem").value<QQuickItem*>();
            // The implicit width is what the text needs. Being larger than the actual width would
            // mean a cut entry; half a pixel is allowed for rounding.
            EXPECT_LE(text->implicitWidth(), text->width() + 0.5) << entry->property("text").toString().toStdString();
        }
        // Also proves that the loop above really measured entries instead of passing over an empty
        // menu.
        EXPECT_EQ(entries, 4);
        // Closes the menu before the next pass takes the window down.
        QTest::keyClick(window_->Window(), Qt::Key_Escape);
    }
}

// The visible item of that class under root whose text is text.
QQuickItem* ShownWithText(QQuickItem* root, const char* cls, const QString& text) {
    // Accepts null, so results of other lookups can be passed in directly. A hidden item ends the
    // search below it, and of several matches the first one in depth-first order is returned.
    if (!root || !root->isVisible()) return nullptr;
    if (root->inherits(cls) && root->property("text").toString() == text) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = ShownWithText(child, cls, text)) return found;
    return nullptr;
}

// Finds menus as the operator sees them: open entries in the window's overlay, titles in the menu
// bar. Keys go to the window itself, so its own routing between menus and workflow is what gets
// tested.
class MenuKeysTest : public StepViewsTest {
protected:
    QQuickWindow* W() const { return window_->Window(); }
    // An entry of an open menu, as the operator sees it.
    QQuickItem* Entry(const QString& text) const { return ShownWithText(window_->Overlay(), "QQuickMenuItem", text); }
    bool AnyMenuShown() const {
        // One entry from each of the four menus that the tests open, enough to tell whether one of
        // them is still showing.
        for (const char* text : {"Klasör aç…", "Açık tema", "Yeni iş", "Güncellemeleri denetle…"})
            if (Entry(QString::fromUtf8(text))) return true;
        return false;
    }
    // The text must include the ampersand that marks the letter, as in "&Dosya", since the item's
    // text property keeps it.
    QQuickItem* Title(const QString& text) const {
        return ShownWithText(Item(QStringLiteral("WinMenu")), "QQuickMenuBarItem", text);
    }
    // The colour drawn in a title's padding, beside its text.
    QColor TitleColour(const QString& text) const {
        QQuickItem* title = Title(text);
        if (!title) return {};
        Settle();
        // Two pixels from the left edge, at half height, is background beside the letters, so the
        // colour tells whether the title is highlighted.
        return window_->Grab().pixelColor(title->mapToScene(QPointF(2, title->height() / 2)).toPoint());
    }
    // Rebuilt from its plain 8-bit value so that it compares equal to a colour read from an image,
    // which is stored that way too.
    QColor Unlit() const { return QColor::fromRgba(theme_->Qml()->value(QStringLiteral("SvSurface")).value<QColor>().rgba()); }
    // Esc is followed by a wait because a menu may take time to disappear. Callers wrap this in
    // ASSERT_NO_FATAL_FAILURE, as a failed assertion here would otherwise end only the helper.
    void Close() {
        QTest::keyClick(W(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !AnyMenuShown(); }, 3000));
    }
};

// In a window nobody has clicked yet, Alt with a title's marked letter opens
// that menu; Esc closes it and leaves no title lit.
TEST_F(MenuKeysTest, AltWithATitlesLetterOpensItsMenuInAFreshWindow) {
    const std::tuple<Qt::Key, const char*, const char*> cases[] = {
        {Qt::Key_D, "&Dosya", "Klasör aç…"},
        {Qt::Key_A, "Y&ardım", "Güncellemeleri denetle…"},
        {Qt::Key_I, "&İş", "Yeni iş"},
        {Qt::Key_G, "&Görünüm", "Açık tema"},
    };
    // One window serves all four cases and is not clicked in between, so each menu must also leave
    // the keyboard ready for the next.
    Make();
    for (const auto& [key, title, entry] : cases) {
        QTest::keyClick(W(), key, Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Entry(QString::fromUtf8(entry)) != nullptr; }, 3000)) << title;
        EXPECT_TRUE(window_->PopupOpen()) << title;
        // The open menu's title must differ from the bar's surface colour. The same reading after
        // closing must equal it, so neither check passes by accident.
        EXPECT_NE(TitleColour(QString::fromUtf8(title)), Unlit()) << title;
        ASSERT_NO_FATAL_FAILURE(Close());
        EXPECT_EQ(TitleColour(QString::fromUtf8(title)), Unlit()) << title;
    }
    // A letter no title marks is the workflow's.
    QTest::keyClick(W(), Qt::Key_Q, Qt::AltModifier);
    // Nothing is expected to happen, so there is no condition to poll; the fixed wait gives a
    // wrongly opened menu time to appear.
    QTest::qWait(100);
    EXPECT_FALSE(AnyMenuShown());
}

// A menu is as wide as its longest entry: none is cut.
TEST_F(MenuKeysTest, MenuEntriesAreShownWhole) {
    Make();
    QTest::keyClick(W(), Qt::Key_I, Qt::AltModifier);
    QQuickItem* repair = nullptr;
    const QString text = QStringLiteral("Arşivi onar (dizini klasörlerden yeniden kur)");
    // The predicate keeps the entry it finds, so the label can be searched inside it afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (repair = Entry(text)) != nullptr; }, 3000));
    Settle();
    QQuickItem* label = ShownWithText(repair, "QQuickText", text);
    ASSERT_NE(label, nullptr);
    // The label needs at least the width its text asks for, less half a pixel for rounding;
    // anything narrower would cut the longest entry.
    EXPECT_GE(label->width() + 0.5, label->implicitWidth());
    Save(QStringLiteral("adim-acik-is-menusu"));
    ASSERT_NO_FATAL_FAILURE(Close());
}

// In the compare step "G" zooms to the eyes; Alt+G opens Görünüm instead and
// leaves the zoom alone.
TEST_F(MenuKeysTest, AltGInTheCompareStepOpensTheViewMenu) {
    Make();
    LoadFrames(2);
    vm_->SetStep(Step::Compare);
    // The starting state matters: only from the fitted zoom does an unwanted zoom to the eyes
    // become visible.
    ASSERT_TRUE(vm_->SharedZoom()->Fit());
    QTest::keyClick(W(), Qt::Key_G, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Entry(QStringLiteral("Açık tema")) != nullptr; }, 3000));
    EXPECT_TRUE(vm_->SharedZoom()->Fit());
    ASSERT_NO_FATAL_FAILURE(Close());
    // Checked again after closing, in case the key had been held back and was delivered once the
    // menu was gone.
    EXPECT_TRUE(vm_->SharedZoom()->Fit());
    // The counterpart: plain G does leave the fitted state, so the checks above passed because of
    // Alt and not because the key does nothing.
    QTest::keyClick(W(), Qt::Key_G);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !vm_->SharedZoom()->Fit(); }, 3000));
}

// A menu opened with a click and closed with Esc, the pointer still resting
// on its title: the title is not left lit.
TEST_F(MenuKeysTest, EscAfterAClickLeavesNoTitleLit) {
    Make();
    QQuickItem* file = Title(QStringLiteral("&Dosya"));
    ASSERT_NE(file, nullptr);
    // Moved there first, so the title is already hovered when it is pressed, and the pointer stays
    // put while Esc closes the menu.
    QTest::mouseMove(W(), Centre(file));
    QTest::mouseClick(W(), Qt::LeftButton, {}, Centre(file));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Entry(QStringLiteral("Klasör aç…")) != nullptr; }, 3000));
    ASSERT_NO_FATAL_FAILURE(Close());
    // The colour is read with the pointer still on the title, so both the open state and the hover
    // must have stopped lighting it.
    EXPECT_EQ(TitleColour(QStringLiteral("&Dosya")), Unlit());
}

// A tooltip shown under the resting pointer is no menu: the keys stay the
// workflow's.
TEST_F(MenuKeysTest, AShownTooltipLeavesTheKeysToTheWorkflow) {
    ShowCompare(2);
    // Rests the pointer on a button and waits up to 3 seconds for its tooltip, which appears with
    // a delay. Tooltips are drawn in the same overlay as menus, and that is why they could be
    // mistaken for one.
    auto hover = [&](const char* button, const QString& tip) {
        QTest::mouseMove(W(), Centre(Item(QString::fromLatin1(button))));
        return QTest::qWaitFor([&] { return ShownWithText(window_->Overlay(), "QQuickText", tip) != nullptr; }, 3000);
    };
    ASSERT_TRUE(hover("ZoomFit", QStringLiteral("Sığdır")));
    ASSERT_TRUE(vm_->SharedZoom()->Fit());
    // The key is sent while the tooltip is showing. Leaving the fitted zoom shows that it reached
    // the workflow.
    QTest::keyClick(W(), Qt::Key_1);
    EXPECT_FALSE(vm_->SharedZoom()->Fit());

    ASSERT_TRUE(hover("SyncButton", QStringLiteral(
        "Eşzamanlı yakınlaştırma: göz merkezi + göz arası mesafeye göre hizalı (L)")));
    // Compared with the value before the key, so the test does not depend on whether the zoom
    // starts locked.
    const bool sync = vm_->Sync();
    QTest::keyClick(W(), Qt::Key_L);
    EXPECT_NE(vm_->Sync(), sync);
}

}  // namespace
}  // namespace selvano
