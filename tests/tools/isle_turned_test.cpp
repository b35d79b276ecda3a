// selvano-isle on photos without a person, each stored upright and turned
// by every quarter (pixels turned, no orientation tag), with a package whose
// photos are not biometric and with the default one: no face, every time.

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/import/importer.h"
#include "tests/support/child_process.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;

// Returns void because the ASSERT macros need that. A row stride of 0 tells libpng that rows are
// packed, so the RGBA buffer must have no padding between them.
void WritePng(const SourceImage& image, const fs::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.Width());
    png.height = static_cast<png_uint_32>(image.Height());
    png.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, image.Rgba8().data(), 0, nullptr)) << path;
}

TEST(IsleTurned, NoPersonIsNoFaceInEveryTurn) {
    const fs::path data = SELVANO_SHARED_DATA;
    if (!fs::exists(data / "models" / "yunet")) GTEST_SKIP() << "shared model folder absent: " << data / "models";
    // The process id in the name keeps runs that overlap in separate folders.
    const fs::path work = fs::temp_directory_path() / ("isle-turned-" + std::to_string(::getpid()));
    fs::create_directories(work);
    std::vector<fs::path> photos = {data / "photos" / "maxfe_non_face.jpg", data / "photos" / "skimage_coffee.png"};
    // An animal and an object, from Debian's python3-skimage when installed.
    const fs::path skimage = "/usr/lib/python3/dist-packages/skimage/data";
    for (const char* name : {"chelsea.png", "motorcycle_left.png"}) {
        if (fs::exists(skimage / name)) {
            photos.push_back(skimage / name);
        } else {
            std::printf("python3-skimage absent: %s left out\n", name);
        }
    }
    for (const fs::path& photo : photos) {
        // Loaded once per photo, and each turn starts from this upright image, so the turns do not
        // build on one another.
        const ImportResult upright = Importer::Load(photo.string());
        for (int quarter = 0; quarter < 4; ++quarter) {
            // The name carries the angle, so the second turn of chelsea.png is chelsea_90.png.
            const fs::path turned = work / (photo.stem().string() + "_" + std::to_string(quarter * 90) + ".png");
            WritePng(upright.Image.RotateQuarter(quarter), turned);
            // The empty name stands for the default package: the option is then left out
            // altogether. Each photo thus goes through eight runs, four turns with two packages.
            for (const char* package : {"ves6", ""}) {
                SCOPED_TRACE(turned.filename().string() + " " + package);
                std::vector<std::string> args = {SELVANO_ISLE, turned.string(), (work / "out").string(),
                                                 "--workers", "2"};
                if (*package) args.insert(args.end(), {"--package", package});
                testing::ChildProcess tool(args, {.Env = {"SELVANO_MODELS=" + (data / "models").string()}});
                // Output is read to its end before waiting. The other way round, a tool that
                // filled the pipe would block on writing while the test blocked on its exit.
                const std::string out = tool.ReadAll();
                // A tool ended by a signal gives 128 plus the signal number, for example 139 for
                // signal 11, so a crash cannot pass for the expected 4.
                EXPECT_EQ(testing::ChildProcess::ExitCode(tool.Wait()), 4) << out;
                EXPECT_NE(out.find("durum: yüz bulunamadı"), std::string::npos) << out;
            }
        }
    }
    // All runs share this output folder and none may create it, so a single check after the loop
    // covers them all.
    EXPECT_FALSE(fs::exists(work / "out")) << "a no-face run wrote files";
    fs::remove_all(work);
}

}  // namespace
}  // namespace selvano
