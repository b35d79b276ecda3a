/*
 * Checks how cards and a hot folder are found, reported and listed. One half drives a CardWatcher
 * over folders made for the test: a poll, by hand or by timer, compares what is there with what
 * was there before and raises Inserted and Removed, which a Recorder collects by key. The other
 * half calls the static ListFrames and IsNew, which turn a DCIM folder into ordered frames and
 * tell whether a frame is newer than a given time and name. With manual polling, subscriptions
 * come before the first Poll, or its events would go unrecorded.
 */
#include "app/host/card_watcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>

#include "core/base/errors.h"
#include "tests/archive/temp_dir.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using selvano::testing::PutFile;
using selvano::testing::TempDir;

// Every event of a watcher as "+<key>" or "-<key>", in order.
class Recorder {
public:
    // The handlers keep a pointer to this object, so the watcher must raise no event once it is
    // gone; the timer test calls Dispose before the recorder goes out of scope.
    explicit Recorder(CardWatcher& w) {
        w.Inserted.Subscribe([this](const CardSource& s) { Add("+" + s.Key); });
        w.Removed.Subscribe([this](const CardSource& s) { Add("-" + s.Key); });
    }
    std::vector<std::string> Take() {
        std::lock_guard guard(lock_);
        return std::exchange(events_, {});
    }
    // Waits until the event came; false after 10 s.
    bool WaitFor(const std::string& event) {
        // The predicate is tested before waiting, so an event that came earlier counts too.
        // Nothing is removed from the list.
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }

private:
    void Add(std::string e) {
        {
            std::lock_guard guard(lock_);
            events_.push_back(std::move(e));
        }
        changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// Hour-long intervals keep the timer out of the way, so a test decides itself when to Poll.
constexpr CardWatcher::Timing kManual{std::chrono::hours(1), std::chrono::hours(1)};

TEST(CardWatcherTest, ReportsCardsWithDcimAsTheyComeAndGo) {
    TempDir root;
    TempDir hot;
    fs::create_directories(root / "CARD/DCIM/100CANON");
    fs::create_directories(root / "kucuk/dcim");
    fs::create_directories(root / "USB/Belgeler");
    fs::create_directories(hot / "DCIM");
    // The trailing slash must stay in the key without being doubled in the DCIM path, and the root
    // that does not exist must be passed over.
    CardWatcher w(hot.Path().string() + "/", {root.Path().string(), (root.Path() / "yok").string()}, kManual);
    std::vector<CardSource> inserted;
    w.Inserted.Subscribe([&](const CardSource& s) { inserted.push_back(s); });
    Recorder events(w);

    w.Poll();
    // Two of the four folders count: kucuk has its dcim in lower case and USB has none.
    ASSERT_EQ(inserted.size(), 2u);
    EXPECT_EQ(inserted[0], (CardSource{"hot:" + hot.Path().string() + "/",
                                       "Sıcak klasör (" + hot.Path().filename().string() + ")",
                                       hot.Path().string() + "/DCIM", false}));
    EXPECT_EQ(inserted[1], (CardSource{"vol:" + (root / "CARD"), "SD kart (CARD)", root / "CARD/DCIM", true}));
    events.Take();

    // Out and back in between two polls: the same key, no event.
    fs::rename(root / "CARD", root.Path().parent_path() / (root.Path().filename().string() + "-out"));
    fs::rename(root.Path().parent_path() / (root.Path().filename().string() + "-out"), root / "CARD");
    w.Poll();
    EXPECT_TRUE(events.Take().empty());

    // Two cards out and one in within one interval: both removals first.
    fs::create_directories(root / "B/DCIM");
    w.Poll();
    events.Take();
    fs::remove_all(root / "CARD");
    fs::remove_all(root / "B");
    fs::create_directories(root / "C/DCIM");
    w.Poll();
    std::vector<std::string> got = events.Take();
    ASSERT_EQ(got.size(), 3u);
    // The two removals may come in either order, so just they are sorted. Sorting all three would
    // hide a wrong order, since '+' sorts before '-'.
    std::sort(got.begin(), got.begin() + 2);
    EXPECT_EQ(got, (std::vector<std::string>{"-vol:" + (root / "B"), "-vol:" + (root / "CARD"), "+vol:" + (root / "C")}));
}

TEST(CardWatcherTest, PollsOnItsTimerUnderRunMedia) {
    const std::vector<std::string> roots = CardWatcher::MountRoots();
    const fs::path runMedia = roots[1];
    std::error_code ec;
    // Noted before the card folder is created, so that the clean-up removes the mount root only if
    // this test made it.
    const bool madeRoot = !fs::exists(runMedia, ec);
    const fs::path card = runMedia / ("SELVANO-TEST-" + std::to_string(::getpid()));
    if (!fs::create_directories(card / "DCIM", ec) || ec) GTEST_SKIP() << "cannot create " << card;

    CardWatcher w(std::nullopt, roots, {std::chrono::milliseconds(10), std::chrono::milliseconds(30)});
    Recorder events(w);
    const std::string key = "vol:" + card.string();
    EXPECT_TRUE(events.WaitFor("+" + key));
    fs::remove_all(card, ec);
    EXPECT_TRUE(events.WaitFor("-" + key));
    w.Dispose();
    if (madeRoot) fs::remove_all(runMedia, ec);
}

void Touch(const std::string& path, std::int64_t seconds, long nanos = 0) {
    PutFile(path, "x");
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(CardWatcherTest, ListsFramesPairedAndOrdered) {
    TempDir card;
    const std::string d = card / "DCIM";
    Touch(d + "/100/IMG_0003.JPG", 300);
    Touch(d + "/100/IMG_0003.CR2", 300);  // raw wins whatever the order
    Touch(d + "/100/IMG_0002.jpg", 200);
    Touch(d + "/100/IMG_0002.jpeg", 200);  // two JPEGs: one frame, no companion
    Touch(d + "/100/B.png", 100, 5);
    Touch(d + "/100/A.png", 100, 5);  // same time: by name
    Touch(d + "/101/IMG_0002.jpg", 150);  // same name, other folder
    // At time 50 this file and the next two would head the list if hidden files, hidden folders or
    // other file types were let through.
    Touch(d + "/100/._IMG_0009.JPG", 50);
    Touch(d + "/.thumbs/IMG_0008.JPG", 50);
    Touch(d + "/100/notlar.txt", 50);
    Touch(d + "/100/SOLO.NEF", 400);

    const std::vector<CardFrame> frames = CardWatcher::ListFrames(d);
    std::vector<std::string> names;
    for (const CardFrame& f : frames) names.push_back(f.Name);
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[0], "A.png");
    EXPECT_EQ(names[1], "B.png");
    EXPECT_EQ(frames[2].Path, d + "/101/IMG_0002.jpg");
    EXPECT_TRUE(names[3] == "IMG_0002.jpg" || names[3] == "IMG_0002.jpeg") << names[3];
    EXPECT_FALSE(frames[3].Companion);
    EXPECT_EQ(frames[4].Path, d + "/100/IMG_0003.CR2");
    EXPECT_EQ(frames[4].Companion, d + "/100/IMG_0003.JPG");
    EXPECT_EQ(frames[4].Size, 1);
    EXPECT_EQ(frames[4].MtimeUtc.time_since_epoch(), TimeStamp::Ticks(300 * 10'000'000LL));
    EXPECT_EQ(frames[5].Name, "SOLO.NEF");
    EXPECT_FALSE(frames[5].Companion);
    // A tick is 100 ns, so the 5 ns given to A.png are cut off and 100 s come out as 1,000,000,000
    // ticks.
    EXPECT_EQ(frames[0].MtimeUtc.time_since_epoch(), TimeStamp::Ticks(100 * 10'000'000LL));

    EXPECT_THROW(CardWatcher::ListFrames(card / "yok"), IoError);
}

TEST(CardWatcherTest, BadLinksAreSkippedAndLoopsListedOnce) {
    TempDir card;
    const std::string d = card / "DCIM";
    Touch(d + "/100/IMG_0001.JPG", 100);
    std::filesystem::create_symlink(d + "/100/yok.JPG", d + "/100/IMG_0002.JPG");     // dangling
    std::filesystem::create_symlink(d + "/100/IMG_0003.JPG", d + "/100/IMG_0003.JPG");  // loop
    // The target is relative to the folder of the link, so up leads from 100 back to DCIM, which a
    // plain walk would enter again and again.
    std::filesystem::create_directory_symlink("..", d + "/100/up");                    // folder loop
    std::filesystem::create_directory_symlink(d + "/100", d + "/ayni");                // second way in

    const std::vector<CardFrame> frames = CardWatcher::ListFrames(d);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Name, "IMG_0001.JPG");
}

TEST(CardWatcherTest, IsNewComparesTimeThenName) {
    CardFrame f;
    f.Name = "IMG_0005.JPG";
    f.MtimeUtc = std::chrono::sys_time<TimeStamp::Ticks>(TimeStamp::Ticks(1000));
    const auto at = [](std::int64_t ticks, const char* name) {
        TimeStamp t;
        t.Utc = std::chrono::sys_time<TimeStamp::Ticks>(TimeStamp::Ticks(ticks));
        // The offset must not enter the comparison: 180 minutes are 108,000,000,000 ticks and
        // would turn around the result for 999 or for 1001.
        t.OffsetMinutes = 180;
        return std::optional(std::make_pair(t, std::string(name)));
    };
    EXPECT_TRUE(CardWatcher::IsNew(f, std::nullopt));
    EXPECT_TRUE(CardWatcher::IsNew(f, at(999, "IMG_9999.JPG")));
    EXPECT_FALSE(CardWatcher::IsNew(f, at(1001, "IMG_0001.JPG")));
    EXPECT_FALSE(CardWatcher::IsNew(f, at(1000, "IMG_0005.JPG")));
    EXPECT_TRUE(CardWatcher::IsNew(f, at(1000, "IMG_0004.JPG")));
    // By byte value 'I' is 0x49 and 'i' is 0x69, so the given name is the later one and the frame
    // does not count as new; a comparison that ignores case would say otherwise.
    EXPECT_FALSE(CardWatcher::IsNew(f, at(1000, "img_0001.jpg")));  // ordinal: lower case sorts after
}

}  // namespace
}  // namespace selvano
