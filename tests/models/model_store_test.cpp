/*
 * Checks how model ids become file paths: a manifest lists the models, lookups in it are exact,
 * and a store joins its folder with the entry's file. The built-in manifest is compared row by
 * row, and small hand-made ones cover the JSON form, duplicates and rooted paths. The last case
 * walks through the rules for the default folder, which depend on the environment and on a folder
 * beside the program, so it changes both and puts them back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/models/model_manifest.h"
#include "core/models/model_store.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;

// Everything but id and file keeps its default, which the JSON case relies on for its empty texts,
// size 0 and required false.
ModelEntry Entry(const char* id, const char* file) {
    ModelEntry e;
    e.Id = id;
    e.File = file;
    return e;
}

TEST(ModelManifest, BuiltInListsTheEightModelsInOrder) {
    ModelManifest m = ModelManifest::LoadEmbedded();
    EXPECT_EQ(m.ManifestVersion, 1);
    struct Row {
        const char* Id;
        const char* File;
        bool Required;
        std::optional<std::string> DerivedFrom;
    };
    std::vector<Row> expected{
        {"yunet", "yunet/face_detection_yunet_2023mar.onnx", true, std::nullopt},
        {"face-landmarker", "face_landmarker/model.onnx", true, std::nullopt},
        {"sface", "sface/face_recognition_sface_2021dec.onnx", false, std::nullopt},
        {"modnet-int8", "modnet/modnet_qdq_pct_cc0.onnx", true, "modnet-fp32"},
        {"modnet-fp32", "modnet/model.onnx", false, std::nullopt},
        {"birefnet-lite-dc", "birefnet_lite/var/dc1024_g8.onnx", false, "birefnet-lite"},
        {"birefnet-lite", "birefnet_lite/model.onnx", false, std::nullopt},
        {"vitmatte-s", "vitmatte_small/model.onnx", false, std::nullopt},
    };
    // Must stop the test on failure, because the loop indexes both lists by the same i.
    ASSERT_EQ(m.Models.size(), expected.size());
    const std::regex sha("[0-9a-f]{64}");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ModelEntry& e = m.Models[i];
        SCOPED_TRACE(e.Id);
        EXPECT_EQ(e.Id, expected[i].Id);
        EXPECT_EQ(e.File, expected[i].File);
        EXPECT_EQ(e.Required, expected[i].Required);
        EXPECT_EQ(e.DerivedFrom, expected[i].DerivedFrom);
        // An entry is either derived from another model, with a Derive part, or has a source of
        // its own; these two lines rule out both and neither.
        EXPECT_EQ(e.Derive.has_value(), e.DerivedFrom.has_value());
        EXPECT_EQ(e.SourceUrl.has_value(), !e.DerivedFrom.has_value());
        EXPECT_FALSE(e.Version.empty());
        EXPECT_FALSE(e.License.empty());
        EXPECT_GT(e.Size, 0);
        // The hash may be empty; if given, it has to be exactly 64 lower-case hex digits.
        if (!e.Sha256.empty()) {
            EXPECT_TRUE(std::regex_match(e.Sha256, sha)) << e.Sha256;
        }
    }
    EXPECT_EQ(m.Get("yunet").Version, "2023mar");
    EXPECT_EQ(m.Get("yunet").Size, 232589);
    EXPECT_TRUE(m.Get("face-landmarker").UpstreamUrl.has_value());
    EXPECT_EQ(m.Get("sface").Note,
              "Yalnız oturum içi kişi gruplama; gömüler bellekte kalır, diske/tarife/günlüğe "
              "yazılmaz (KVKK özel nitelikli veri).");
}

TEST(ModelManifest, JsonFormLeavesAbsentTextsOut) {
    ModelManifest m;
    m.ManifestVersion = 1;
    m.Models.push_back(Entry("a", "a/m.onnx"));
    m.Models[0].Note = "n";
    std::string json = CoreJson::Write(m);
    EXPECT_EQ(json,
              "{\n  \"manifest_version\": 1,\n  \"models\": [\n    {\n      \"id\": \"a\",\n"
              "      \"file\": \"a/m.onnx\",\n      \"version\": \"\",\n      \"sha256\": \"\",\n"
              "      \"size\": 0,\n      \"license\": \"\",\n      \"note\": \"n\",\n"
              "      \"required\": false\n    }\n  ]\n}");
    // Members left out of the text come back as absent, so the round trip gives an equal manifest.
    EXPECT_EQ(CoreJson::Read<ModelManifest>(json), m);
    // Unknown members, such as the built-in document's top-level note, are skipped.
    auto read = CoreJson::Read<ModelManifest>(R"({"note": "x", "models": [{"id": "b", "extra": 1}]})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Models.at(0).Id, "b");
    // A JSON null yields an empty result, not an exception and not an empty manifest.
    EXPECT_FALSE(CoreJson::Read<ModelManifest>("null"));
}

TEST(ModelManifest, GetIsExactAndFirstWins) {
    ModelManifest m;
    m.Models.push_back(Entry("a", "first.onnx"));
    m.Models.push_back(Entry("a", "second.onnx"));
    EXPECT_EQ(m.Get("a").File, "first.onnx");

    ModelManifest builtIn = ModelManifest::LoadEmbedded();
    // Wrong case, a trailing blank and the empty id must all miss: ids are neither trimmed nor
    // case-folded.
    for (const char* id : {"YuNet", "yunet ", ""}) {
        try {
            builtIn.Get(id);
            // Reached only if Get did not throw.
            ADD_FAILURE() << "no failure for '" << id << "'";
        } catch (const KeyNotFoundError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("model yok: ") + id);
        }
    }
}

TEST(ModelStore, PathOfJoinsTheFolderAndTheManifestPath) {
    ModelStore store("/m", ModelManifest::LoadEmbedded());
    EXPECT_EQ(store.PathOf("yunet"), "/m/yunet/face_detection_yunet_2023mar.onnx");
    EXPECT_EQ(store.PathOf("birefnet-lite-dc"), "/m/birefnet_lite/var/dc1024_g8.onnx");
    EXPECT_THROW(store.PathOf("Yunet"), KeyNotFoundError);

    ModelManifest rooted;
    rooted.Models.push_back(Entry("x", "/etc/x.onnx"));
    // The entry's path is appended even when it starts with a slash. The / operator of
    // std::filesystem::path would drop "/m" and give "/etc/x.onnx".
    EXPECT_EQ(ModelStore("/m", rooted).PathOf("x"), "/m/etc/x.onnx");
}

// Puts an environment variable back when the scope ends, also after a failed assertion, so that
// later tests see the original value.
class ScopedEnv {
public:
    explicit ScopedEnv(const char* name) : name_(name) {
        // The text is copied because a later setenv may invalidate the pointer from getenv. No
        // saved value means the variable was unset, which differs from set but empty.
        if (const char* v = std::getenv(name)) saved_ = v;
    }
    ~ScopedEnv() {
        if (saved_) setenv(name_, saved_->c_str(), 1);
        else unsetenv(name_);
    }
    void Set(const char* value) { setenv(name_, value, 1); }
    void Unset() { unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive this object; string literals do.
    const char* name_;
    std::optional<std::string> saved_;
};

// One test for every rule, since the rule beside the program creates a
// folder that other cases would see.
TEST(ModelStore, DefaultDirectoryRules) {
    ScopedEnv models("SELVANO_MODELS");
    ScopedEnv home("HOME");
    // This home does not exist, so the cases below also show that the home path is returned
    // without a check that it is there.
    home.Set("/nonexistent-home");
    const std::string homeDir = "/nonexistent-home/lab-data/selvano/models";
    // On Linux this link leads to the running program, whatever the working directory is.
    const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "models";
    // A folder left by an interrupted run would hide the home rule.
    fs::remove_all(beside);

    models.Set("/data/modeller");
    EXPECT_EQ(ModelStore::DefaultDirectory(), "/data/modeller");
    models.Set("");
    EXPECT_EQ(ModelStore::DefaultDirectory(), homeDir) << "empty counts as unset";
    models.Unset();
    EXPECT_EQ(ModelStore::DefaultDirectory(), homeDir);

    // Once this folder exists it wins over the home path, but a set variable still wins over both.
    fs::create_directory(beside);
    EXPECT_EQ(ModelStore::DefaultDirectory(), beside.string());
    models.Set("/data/modeller");
    EXPECT_EQ(ModelStore::DefaultDirectory(), "/data/modeller");
    // The checks above are EXPECT, not ASSERT, so a failed one still lets this clean-up run.
    fs::remove_all(beside);
}

}  // namespace
}  // namespace selvano
