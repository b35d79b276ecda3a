/*
 * Finds a face in a shared photo and cuts the person out with the default matting model, using the
 * face's top and height to place the head. The alpha must be high at the face centre and upper
 * face, and near zero in both top corners. The test skips when the photo or either model file is
 * absent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/analyze/yunet_detector.h"
#include "core/import/importer.h"
#include "core/matte/matting.h"
#include "core/models/ort_pool.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;

TEST(MattePhoto, PlainBackdropWithTheStandInModel) {
    const fs::path data(SELVANO_SHARED_DATA);
    const fs::path photo = data / "photos" / "maxfe_neutral.jpeg";
    ModelStore store((data / "models").string(), ModelManifest::LoadEmbedded());
    if (!fs::exists(photo) || !fs::exists(store.PathOf("modnet-int8")) || !fs::exists(store.PathOf("yunet")))
        GTEST_SKIP() << "shared photo or models absent under " << data;
    // The store is moved into the pool here, so the path checks above have to come first.
    OrtPool pool(std::move(store), OrtOptions{4, false});

    const Rgb master = Importer::Load(photo.string()).Image.Downscale(4096);
    const auto faces = YuNetDetector(pool).Detect(master, 0.6f, 0.3f);
    ASSERT_FALSE(faces.empty());
    const Face& face = faces.front();

    // As for a job without the hair model file.
    MatteOptions options;
    options.HairPlusAuto = false;
    MatteResult r = Matting(pool).Run(master, options, face.Y, face.H);
    ASSERT_EQ(r.Alpha.size(), static_cast<std::size_t>(master.Width) * master.Height);
    auto at = [&](float x, float y) {
        return r.Alpha[static_cast<std::size_t>(y) * master.Width + static_cast<std::size_t>(x)];
    };
    EXPECT_GT(at(face.Cx(), face.Cy()), 0.9f);
    EXPECT_GT(at(face.Cx(), face.Y + face.H * 0.25f), 0.9f);
    const int w = master.Width;
    // Columns 5 and w - 6 lie equally far in from the left and right edges.
    for (auto [x, y] : {std::pair{5, 5}, std::pair{w - 6, 5}}) EXPECT_LT(at(x, y), 0.1f) << x << "," << y;
    EXPECT_EQ(r.Models, std::vector<std::string>{"modnet-int8"});
    RecordProperty("hair_frizz", std::to_string(r.HairFrizz));
}

}  // namespace
}  // namespace selvano
