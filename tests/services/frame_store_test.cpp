#include "app/services/frame_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

#include "tests/archive/temp_dir.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FrameStoreTest : public ::testing::Test {
protected:
    // A file of size bytes on the card, its content telling it apart.
    CardFrame OnCard(const std::string& rel, std::size_t size) {
        const fs::path p = card_.Path() / rel;
        fs::create_directories(p.parent_path());
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + rel.size() * 13) & 0xFF);
        content.replace(0, std::min(rel.size(), size), rel.substr(0, std::min(rel.size(), size)));
        std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        CardFrame f;
        f.Path = p.string();
        f.Name = p.filename().string();
        f.Size = static_cast<std::int64_t>(size);
        return f;
    }
    fs::path Work() const { return work_.Path() / "calisma"; }

    TempDir card_;
    TempDir work_;
};

// Frames of the same name in two folders, and a raw with its JPEG, stay
// apart under their own names and outlive the card; the store's folder goes
// with the store.
TEST_F(FrameStoreTest, KeepsEachFrameUnderItsNameUntilTheStoreGoes) {
    const CardFrame first = OnCard("DCIM/100TEST/IMG_0001.JPG", 3000);
    const CardFrame second = OnCard("DCIM/101TEST/IMG_0001.JPG", 5000);
    CardFrame raw = OnCard("DCIM/100TEST/IMG_0002.CR2", 9000);
    raw.Companion = OnCard("DCIM/100TEST/IMG_0002.JPG", 4000).Path;
    const std::string rawBytes = Bytes(raw.Path);
    const std::string firstBytes = Bytes(first.Path);

    std::string folder;
    {
        FrameStore store(Work().string());
        EXPECT_TRUE(store.Folder().empty());
        for (const CardFrame* f : {&first, &second, static_cast<const CardFrame*>(&raw)})
            EXPECT_TRUE(store.Keep(*f)) << f->Path;
        EXPECT_TRUE(store.Keep(first));  // again: kept once
        folder = store.Folder();
        EXPECT_EQ(fs::path(folder).parent_path(), Work());
        EXPECT_TRUE(fs::path(folder).filename().string().starts_with("kart-"));
        // What a job copies of a pair is the raw; its JPEG takes no room.
        EXPECT_EQ(store.Bytes(), 3000 + 5000 + 9000);
        EXPECT_FALSE(store.Find(*raw.Companion));

        fs::remove_all(card_.Path() / "DCIM");  // the card pulled
        const auto keptFirst = store.Find(first.Path);
        const auto keptSecond = store.Find(second.Path);
        const auto keptRaw = store.Find(raw.Path);
        ASSERT_TRUE(keptFirst && keptSecond && keptRaw);
        EXPECT_NE(*keptFirst, *keptSecond);
        EXPECT_EQ(fs::path(*keptFirst).filename(), "IMG_0001.JPG");
        EXPECT_EQ(fs::path(*keptSecond).filename(), "IMG_0001.JPG");
        EXPECT_EQ(fs::path(*keptRaw).filename(), "IMG_0002.CR2");
        EXPECT_EQ(Bytes(*keptFirst), firstBytes);
        EXPECT_EQ(fs::file_size(*keptSecond), 5000u);
        EXPECT_EQ(Bytes(*keptRaw), rawBytes);
        EXPECT_EQ(store.Missed(), 0u);
        EXPECT_FALSE(store.WhyNot(first.Path));
    }
    EXPECT_FALSE(fs::exists(folder));
}

// Why a frame is not kept, in Turkish; nothing half-written is left and the
// frames kept before stay.
struct MissCase {
    const char* Name;
    FrameStore::Limits Limits;
    bool Missing = false;      // the frame's file is gone before it is kept
    bool FolderBlocked = false;  // a file where the work folder should be
    const char* Why;  // how the reason begins
};

constexpr std::size_t kMb = std::size_t{1} << 20;

class FrameStoreMiss : public FrameStoreTest, public ::testing::WithParamInterface<MissCase> {};

TEST_P(FrameStoreMiss, SaysWhyAndKeepsWhatFits) {
    const MissCase& c = GetParam();
    if (c.FolderBlocked) std::ofstream(Work()) << "dosya";
    const CardFrame small = OnCard("DCIM/100TEST/IMG_0001.JPG", kMb);
    const CardFrame big = OnCard("DCIM/100TEST/IMG_0002.JPG", 3 * kMb);
    if (c.Missing) fs::remove(big.Path);

    FrameStore store(Work().string(), c.Limits);
    EXPECT_EQ(store.Keep(small), !c.FolderBlocked && c.Limits.KeepFree == 0);
    EXPECT_FALSE(store.Keep(big));
    EXPECT_FALSE(store.Find(big.Path));
    const std::optional<std::string> why = store.WhyNot(big.Path);
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->starts_with(c.Why)) << *why;
    EXPECT_LE(store.Bytes(), c.Limits.MaxBytes);
    if (!store.Folder().empty()) {
        std::size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(store.Folder())) files += e.is_regular_file();
        EXPECT_EQ(files, store.Find(small.Path) ? 1u : 0u);
    }
}

constexpr std::int64_t kNoCap = std::numeric_limits<std::int64_t>::max() / 2;

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameStoreMiss,
    ::testing::Values(
        MissCase{"CapReached", {.MaxBytes = 3 * kMb, .KeepFree = 0}, false, false,
                 "kare saklama sınırı (3 MB) doldu"},
        MissCase{"DiskReserve", {.MaxBytes = kNoCap, .KeepFree = kNoCap}, false, false, "diskte yer az ("},
        MissCase{"FileGone", {.MaxBytes = kNoCap, .KeepFree = 0}, true, false,
                 "dosya okunamadı: dosya ya da klasör yok (No such file or directory)"},
        MissCase{"NoWorkFolder", {.MaxBytes = kNoCap, .KeepFree = 0}, false, true,
                 "saklama klasörü oluşturulamadı: klasör değil (Not a directory)"}),
    [](const ::testing::TestParamInfo<MissCase>& info) { return std::string(info.param.Name); });

// Frames kept side by side never take the store past its cap together.
TEST_F(FrameStoreTest, FramesKeptAtOnceShareTheCap) {
    std::vector<CardFrame> frames;
    for (int i = 0; i < 16; ++i) frames.push_back(OnCard("DCIM/100TEST/K" + std::to_string(i) + ".JPG", kMb));
    FrameStore store(Work().string(), {.MaxBytes = 5 * kMb + kMb / 2, .KeepFree = 0});
    std::atomic<std::size_t> next{0}, kept{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < frames.size();) kept += store.Keep(frames[i]) ? 1 : 0;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(kept.load(), 5u);
    EXPECT_EQ(store.Bytes(), static_cast<std::int64_t>(5 * kMb));
    EXPECT_EQ(store.Missed(), 11u);
}

}  // namespace
}  // namespace selvano
