/*
 * Exercises a store of display images that holds on to recently used ones within a byte budget,
 * and can still hand out an image it let go while someone else holds it. Each image is 100 bytes,
 * so a budget reads directly as a number of images. KeptBytes counts what the store itself keeps,
 * whereas the budget is also charged for images held outside. Find is not a plain query: it renews
 * an image's place and can push another out, so the order of the checks matters.
 */
#include <gtest/gtest.h>

#include "app/services/display_store.h"

namespace selvano {
namespace {

// 5 x 5 RGBA: 100 bytes.
Bitmap Small(std::uint8_t value) {
    // The first byte marks the image, so a test can tell which one came back.
    Bitmap b(5, 5);
    b.Pixels[0] = value;
    return b;
}

TEST(DisplayStore, KeepsTheMostRecentlyUsedWithinItsBudget) {
    DisplayStore store(250);
    store.Keep("a", Small(1));
    store.Keep("b", Small(2));
    EXPECT_TRUE(store.Find("a"));  // a is now newer than b
    store.Keep("c", Small(3));
    EXPECT_EQ(store.KeptBytes(), 200);
    EXPECT_FALSE(store.Find("b")) << "the least recently used goes first";
    ASSERT_TRUE(store.Find("a"));
    EXPECT_EQ(store.Find("a")->Pixels[0], 1);
    EXPECT_EQ(store.Find("c")->Pixels[0], 3);
    EXPECT_FALSE(store.Find("unknown"));
}

TEST(DisplayStore, AnImageHeldElsewhereOutlivesTheBudgetAndComesBack) {
    DisplayStore store(150);
    const std::shared_ptr<const Bitmap> viewer = store.Keep("a", Small(1));
    store.Keep("b", Small(2));
    EXPECT_EQ(store.KeptBytes(), 100);
    // Pointers are compared, so this must be the very image the viewer holds, not an equal copy.
    // Taking it back makes 200 bytes against 150, which pushes b out.
    EXPECT_EQ(store.Find("a"), viewer) << "still shown, so still found";
    EXPECT_EQ(store.KeptBytes(), 100) << "finding it takes it back into the budget";
    EXPECT_FALSE(store.Find("b"));
}

TEST(DisplayStore, ImagesShownElsewhereCountAgainstTheBudget) {
    DisplayStore store(250);
    std::shared_ptr<const Bitmap> viewer = store.Keep("a", Small(1));
    store.Keep("b", Small(2));
    store.Keep("c", Small(3));
    EXPECT_EQ(store.KeptBytes(), 100) << "a is still shown: only the newest fits beside it";
    EXPECT_FALSE(store.Find("b"));
    // This lookup also makes a newer than c, which decides which of the two goes when d arrives.
    EXPECT_EQ(store.Find("a"), viewer);
    EXPECT_EQ(store.KeptBytes(), 200);
    // With the outside holder gone, a, c and d would make 300 bytes against 250, so one has to go.
    viewer.reset();
    store.Keep("d", Small(4));
    EXPECT_EQ(store.KeptBytes(), 200) << "once nobody else holds them, the store keeps what fits";
    EXPECT_FALSE(store.Find("c")) << "the least recently used goes first";
    EXPECT_TRUE(store.Find("a"));
    EXPECT_TRUE(store.Find("d"));
}

TEST(DisplayStore, ReplacesAPathsImageAndAlwaysKeepsTheNewest) {
    DisplayStore store(50);
    store.Keep("a", Small(1));
    EXPECT_EQ(store.KeptBytes(), 100) << "the newest stays even over the budget";
    // The old image under the same key is replaced, not added to: the total stays at 100 rather
    // than 200.
    store.Keep("a", Small(7));
    EXPECT_EQ(store.KeptBytes(), 100);
    EXPECT_EQ(store.Find("a")->Pixels[0], 7);
    store.Clear();
    EXPECT_EQ(store.KeptBytes(), 0);
    EXPECT_FALSE(store.Find("a"));
}

TEST(DisplayStore, ASmallerBudgetLetsGoAtOnceOfWhatNoLongerFits) {
    DisplayStore store(500);
    const std::shared_ptr<const Bitmap> viewer = store.Keep("a", Small(1));
    store.Keep("b", Small(2));
    store.Keep("c", Small(3));
    store.Keep("d", Small(4));
    ASSERT_EQ(store.KeptBytes(), 400);
    store.SetBudget(250);
    // a is still shown and counts; of the others only the newest fit beside it.
    EXPECT_EQ(store.KeptBytes(), 100);
    // Finding a takes it back beside d, 200 bytes in all; the total after e below depends on this.
    EXPECT_EQ(store.Find("a"), viewer);
    EXPECT_FALSE(store.Find("b"));
    EXPECT_FALSE(store.Find("c"));
    EXPECT_TRUE(store.Find("d"));
    // Raising the budget does not bring b and c back; the 300 bytes are a, d and e.
    store.SetBudget(500);
    store.Keep("e", Small(5));
    EXPECT_EQ(store.KeptBytes(), 300) << "a larger budget keeps more again";
}

}  // namespace
}  // namespace selvano
