// The compare strip of the desk program over a real card scored by the real
// engine: which frames' display images are made again, and what the strip's
// viewers show.

#include <QImage>

#include <map>
#include <sstream>

#include "app/viewmodels/frame_vm.h"
#include "app/viewmodels/ui_async.h"
#include "tests/viewmodels/quick_models.h"
#include "tests/views/desk_fixture.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using Step = workflow::Step;
using test::DeskFixture;
using test::Eventually;

const fs::path kShared = SELVANO_SHARED_DATA;
constexpr int kRunMs = 180000;
constexpr int kFrames = 30;

class DeskStrip : public DeskFixture {
public:
    void SetUp() override {
        if (!testing::QuickModels(kShared, SELVANO_MATTE_MODELS, env_.Root()))
            GTEST_SKIP() << "shared models absent: " << kShared / "models";
        // One person in frames of about 2300 px: a display image is 12 to
        // 17 MB, so the strip's viewers alone hold more than the session's
        // 128 MB display budget and the frames out of view lose theirs.
        card_ = env_.Root() / "kart";
        fs::create_directories(card_);
        const QImage photos[] = {Doubled("fr_obama.jpg"), Doubled("fr_obama2.jpg")};
        for (int i = 0; i < kFrames; ++i) {
            const QString name = QStringLiteral("IMG_%1.JPG").arg(1000 + i);
            ASSERT_TRUE(photos[i % 2].save(QString::fromStdString((card_ / name.toStdString()).string()), "JPEG", 92));
        }
    }
    void TearDown() override {
        DeskFixture::TearDown();
        ::unsetenv("SELVANO_MODELS");
    }

    static QImage Doubled(const char* name) {
        const QImage photo(QString::fromStdString((kShared / "photos" / name).string()));
        return photo.scaled(photo.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    // Ctrl+O, the card folder picked, until its frames are scored.
    void OpenCard() {
        bool scored = false;
        QObject::connect(&vm(), &MainViewModel::ScoringDone, [&] { scored = true; });
        Key(Qt::Key_O, Qt::ControlModifier);
        QFileDialog* picker = nullptr;
        ASSERT_TRUE(Eventually([&] { return (picker = Shown<QFileDialog>("FolderPicker")) != nullptr; }, 5000));
        picker->setDirectory(QString::fromStdString(card_.string()));
        static_cast<QDialog*>(picker)->accept();
        ASSERT_TRUE(Eventually([&] { return scored; }, kRunMs));
    }

    // The cards of the strip by frame name.
    std::map<std::string, QQuickItem*> Cards() {
        std::map<std::string, QQuickItem*> cards;
        for (FrameVM* frame : vm().Frames()->As<FrameVM>())
            if (QQuickItem* card = test::FindItem(Win()->contentItem(), QStringLiteral("Card") + frame->Name()))
                cards[frame->Frame().Name] = card;
        return cards;
    }
    static QImage ViewerSource(QQuickItem* card) {
        QQuickItem* viewer = test::FindItem(card, QStringLiteral("Viewer"));
        return viewer ? viewer->property("source").value<QImage>() : QImage();
    }

    // The frames whose display image was made again, with how often.
    std::map<std::string, int> Remade() const {
        std::map<std::string, int> remade;
        std::istringstream lines(LogText());
        const std::string mark = "görüntü yapıldı: ";
        for (std::string line; std::getline(lines, line);)
            if (const auto at = line.find(mark); at != std::string::npos) ++remade[line.substr(at + mark.size())];
        return remade;
    }

    fs::path card_;
};

// Scoring a card longer than the strip shows, then ranking it: only the
// frames that come into view are made again, each once, and the viewers show
// full display images, not card pictures.
TEST_F(DeskStrip, RankingALongCardRemakesOnlyTheFramesThatComeIntoView) {
    ASSERT_NO_FATAL_FAILURE(Start({.Engine = true}));
    ASSERT_NO_FATAL_FAILURE(OpenCard());
    ASSERT_EQ(vm().Step(), Step::Compare) << "one person: the ranked strip";
    ASSERT_EQ(vm().Frames()->Count(), kFrames);

    std::map<std::string, QQuickItem*> cards;
    ASSERT_TRUE(Eventually([&] { return (cards = Cards()).size() == std::size_t{kFrames}; }));
    auto inView = [&](const std::string& name) { return cards.at(name)->property("inView").toBool(); };
    std::size_t shown = 0;
    ASSERT_TRUE(Eventually([&] {
        shown = 0;
        for (const auto& [name, card] : cards)
            if (inView(name)) {
                if (ViewerSource(card).isNull()) return false;
                ++shown;
            }
        return true;
    }, kRunMs));
    ASSERT_GT(shown, 4u);
    ASSERT_LT(shown, std::size_t{kFrames} / 2) << "the card must be longer than the strip shows";
    // Remakes asked for and still running report before they are counted.
    UiTask::Pool().waitForDone(kRunMs);
    QCoreApplication::processEvents();

    const std::map<std::string, int> remade = Remade();
    EXPECT_LE(remade.size(), shown);
    for (const auto& [name, times] : remade) {
        EXPECT_EQ(times, 1) << name;
        EXPECT_TRUE(inView(name)) << name << " was made again without being shown";
    }
    for (const auto& [name, card] : cards) {
        if (!inView(name)) continue;
        const QImage image = ViewerSource(card);
        EXPECT_GE(std::max(image.width(), image.height()), 2200) << name << ": the display image, not the card picture";
    }
}

}  // namespace
}  // namespace selvano
