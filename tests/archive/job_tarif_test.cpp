/*
 * Checks how a job record is written to JSON, read back, refused when bad and paired with a
 * checksum file on disk. FullRecord supplies a filled record; BaseDocument turns it into a JSON
 * tree that a test changes and dumps before JobTarif::Parse reads it. The recurring check is that
 * whatever Parse accepts must come back equal after ToJsonBytes and a second Parse. Tests that
 * touch the disk work in a TempDir of their own. The last part checks TimeStamp alone, whose exact
 * text the record's bytes depend on.
 */
#include "archive/job_tarif.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "core/hash/sha256.h"
#include "core/base/errors.h"
#include "tests/archive/temp_dir.h"

using namespace selvano;
using selvano::testing::PutFile;
using selvano::testing::ReadFile;
using selvano::testing::TempDir;
using Json = nlohmann::json;

namespace {

// A mistyped literal throws here and fails the test, rather than reading an empty optional.
TimeStamp At(const char* iso) {
    auto t = TimeStamp::ParseIso(iso);
    if (!t) throw std::runtime_error(std::string("bad time ") + iso);
    return *t;
}

// Values are chosen to strain the writer: quotes, Turkish letters, control characters, and
// optional members both set and unset. Other tests rely on details of it, such as the phone
// number's digits and what the first frame and output hold.
JobTarif FullRecord() {
    JobTarif t;
    t.JobNo = "ABC-2501-0I";
    t.ParentJobNo = "ABC-2501-0H";
    t.CustomerName = "Şükrü Öztürk \"Çağ\"";
    t.Phone = "0555 111 22 33";
    t.Package = JobPackage{"bio-4", "Biyometrik 4'lü", "10x15", 2, {{"tr-passport", 4}, {"tr-id", 2}}};
    // Frame 0 must keep its recipe: TolerantReadingOfOptionalMembers erases it there and expects
    // nullopt, which would prove nothing if it were unset already.
    t.Frames = {{"kaynak/IMG_0001.CR3", std::string(64, 'a'), "ana.tarif.json"},
                {"kaynak/IMG_0002.JPG", std::string(64, 'b'), std::nullopt}};
    t.Outputs = {{"cikti/tr-passport.jpg", "cikti", "tr-passport", std::string(64, 'c')},
                 {"ana.png", "ana", std::nullopt, std::string(64, 'd')}};
    t.Compliance = "warn";
    t.OldJobNos = {"ABC-2501-05"};
    // Seven fraction digits mean steps of 100 ns. A clock that kept only microseconds would turn
    // the .0000001 of Updated into zero and break the round trip.
    t.Created = At("2025-01-15T14:03:22.1234567+03:00");
    t.Updated = At("2025-01-15T14:05:00.0000001+03:00");
    // The two events have different offsets, one negative with a half hour, and offsets count in
    // equality. The second text holds a newline, a tab and a backslash, which JSON must escape.
    t.History = {{At("2025-01-15T14:03:22.1234567+03:00"), "taslak", "açıldı"},
                 {At("2025-01-15T08:35:00.5000000-05:30"), "islendi", "satır1\nsatır2\t\\"}};
    t.State = "islendi";
    return t;
}

TEST(JobTarifFile, RoundTripsEveryMemberAndVerifiesSidecar) {
    TempDir dir;
    JobTarif t = FullRecord();
    std::string hash = t.Save(dir.Path().string());
    // The returned hash is that of the file's bytes as they lie on disk.
    EXPECT_EQ(hash, Sha256::Hex(ReadFile(dir / "tarif.json")));
    // Hash, two spaces, file name and newline: the line format that sha256sum -c reads.
    EXPECT_EQ(ReadFile(dir / "tarif.json.sha256"), hash + "  tarif.json\n");

    auto loaded = JobTarif::Load(dir.Path().string());
    EXPECT_EQ(loaded.Check, JobTarif::Integrity::Ok);
    EXPECT_EQ(loaded.Hash, hash);
    EXPECT_EQ(loaded.Record, t);
    // Writing is repeatable: a loaded record gives the same bytes again, so its hash stays the
    // same too.
    EXPECT_EQ(loaded.Record.ToJsonBytes(), ReadFile(dir / "tarif.json"));
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        (void)e;
        ++files;
    }
    // Just the record and its sidecar: Save may leave no temporary file behind.
    EXPECT_EQ(files, 2);
}

TEST(JobTarifFile, SidecarPassesSha256sumCheck) {
    if (std::system("command -v sha256sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "sha256sum not installed";
    TempDir dir;
    FullRecord().Save(dir.Path().string());
    // The sidecar names the file without a folder, so the check has to run inside it. With
    // --strict a malformed sidecar line fails as well.
    std::string check = "cd '" + dir.Path().string() + "' && sha256sum --quiet --strict -c tarif.json.sha256";
    EXPECT_EQ(std::system(check.c_str()), 0);
    // A trailing space is still valid JSON but changes the hash, so the failure can come only from
    // the checksum.
    PutFile(dir / "tarif.json", ReadFile(dir / "tarif.json") + " ");
    EXPECT_NE(std::system((check + " >/dev/null 2>&1").c_str()), 0);
}

// A sidecar problem is reported in Check and does not make Load throw; only a folder without a
// record does. The steps share one folder, so each starts from what the step before left there.
TEST(JobTarifFile, SidecarStates) {
    TempDir dir;
    const std::string folder = dir.Path().string();
    JobTarif t = FullRecord();
    std::string oldHash = t.Save(folder);

    // Changed record under the old sidecar: reported and still returned.
    std::string tampered = ReadFile(dir / "tarif.json");
    // The first "0555" in the file is the phone number. The replacement has the same length and
    // keeps the JSON valid, so only the checksum can notice it.
    tampered.replace(tampered.find("0555"), 4, "0556");
    PutFile(dir / "tarif.json", tampered);
    auto loaded = JobTarif::Load(folder);
    EXPECT_EQ(loaded.Check, JobTarif::Integrity::ShaMismatch);
    // Hash is computed from the file that was read. The sidecar still holds oldHash, so a copy of
    // its text would fail here.
    EXPECT_NE(loaded.Hash, oldHash);
    EXPECT_EQ(loaded.Record.Phone, "0556 111 22 33");

    // Saving again makes record and sidecar agree before the sidecar itself is changed.
    t.Save(folder);
    std::string upper = ReadFile(dir / "tarif.json.sha256");
    // This raises the file name to TARIF.JSON along with the hex digits, and Load must still
    // answer Ok. The cast to unsigned char is needed because toupper is undefined for negative
    // values, which a plain char may hold.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    PutFile(dir / "tarif.json.sha256", upper);
    EXPECT_EQ(JobTarif::Load(folder).Check, JobTarif::Integrity::Ok);

    // An empty sidecar counts as a mismatch; ShaMissing is kept for a file that is not there.
    PutFile(dir / "tarif.json.sha256", "");
    EXPECT_EQ(JobTarif::Load(folder).Check, JobTarif::Integrity::ShaMismatch);

    std::filesystem::remove(dir / "tarif.json.sha256");
    EXPECT_EQ(JobTarif::Load(folder).Check, JobTarif::Integrity::ShaMissing);

    EXPECT_THROW(JobTarif::Load(dir / "missing"), IoError);
}

// Pins member order, indentation and the absence of a final newline, since any change in them
// changes the hash of every record. Unset optional members are left out, while empty frames and
// outputs are written as [].
TEST(JobTarifFile, ExactBytesOfAMinimalRecord) {
    JobTarif t;
    t.JobNo = "ABC-2501-01";
    t.CustomerName = "Ayşe";
    t.Created = At("2025-01-15T14:03:22.1234567+03:00");
    t.Updated = At("2025-01-15T14:03:22.1234567+03:00");
    t.History = {{At("2025-01-15T11:03:22Z"), "taslak", "a\x1f\x7f"}};
    EXPECT_EQ(t.ToJsonBytes(),
              "{\n"
              "  \"schema\": \"selvano.is-tarif\",\n"
              "  \"schema_version\": 1,\n"
              "  \"job_no\": \"ABC-2501-01\",\n"
              "  \"created\": \"2025-01-15T14:03:22.1234567+03:00\",\n"
              "  \"updated\": \"2025-01-15T14:03:22.1234567+03:00\",\n"
              "  \"state\": \"taslak\",\n"
              "  \"customer\": {\n"
              "    \"name\": \"Ayşe\"\n"
              "  },\n"
              "  \"frames\": [],\n"
              "  \"outputs\": [],\n"
              "  \"history\": [\n"
              "    {\n"
              "      \"ts\": \"2025-01-15T11:03:22.0000000+00:00\",\n"
              "      \"state\": \"taslak\",\n"
              "      \"detail\": \"a\\u001F\\u007F\"\n"
              "    }\n"
              "  ]\n"
              "}");
    // Without name and phone the customer object stays, as an empty one.
    t.CustomerName.reset();
    EXPECT_NE(t.ToJsonBytes().find("\"customer\": {},"), std::string::npos);
}

TEST(JobTarifRecord, NewRecordAndEvents) {
    JobTarif t;
    EXPECT_EQ(t.State, "taslak");
    EXPECT_EQ(t.Created, t.Updated);
    t.AddEvent("islendi", "işlendi: 2 çıktı");
    ASSERT_EQ(t.History.size(), 1u);
    EXPECT_EQ(t.State, "islendi");
    // AddEvent gives the event and Updated the same time, so the two cannot drift apart.
    EXPECT_EQ(t.Updated, t.History[0].Ts);
    // Not strictly greater: both times may fall into the same clock tick.
    EXPECT_GE(t.Updated.Utc, t.Created.Utc);
    EXPECT_EQ(t.History[0].Detail, "işlendi: 2 çıktı");
}

// Json keeps object keys sorted, so dumps of this tree reach Parse in alphabetical order, not in
// the order ToJsonBytes writes. Parse must not depend on the order of members.
Json BaseDocument() { return Json::parse(FullRecord().ToJsonBytes()); }

// One way to spoil a good record. Missing stands for a required key that is absent
// (KeyNotFoundError), Invalid for a value of the wrong type or range (InvalidDataError).
struct BadCase {
    const char* name;
    std::function<void(Json&)> change;
    enum Kind { Invalid, Missing } kind;
};

class JobTarifRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(JobTarifRefuses, BadRecord) {
    Json doc = BaseDocument();
    GetParam().change(doc);
    std::string bytes = doc.dump(2);
    if (GetParam().kind == BadCase::Missing) EXPECT_THROW(JobTarif::Parse(bytes), KeyNotFoundError);
    else EXPECT_THROW(JobTarif::Parse(bytes), InvalidDataError);
}

// Absent and null differ: without "created" the case is Missing, with a null it is Invalid. The
// copies value 4294967296 is 2^32, which would become 0 if cut to 32 bits, and 1.5 is refused
// rather than rounded. Names serve as test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobTarifRefuses,
    ::testing::Values(
        BadCase{"NoSchema", [](Json& d) { d.erase("schema"); }, BadCase::Missing},
        BadCase{"NoJobNo", [](Json& d) { d.erase("job_no"); }, BadCase::Missing},
        BadCase{"JobNoNumber", [](Json& d) { d["job_no"] = 5; }, BadCase::Invalid},
        BadCase{"NoCreated", [](Json& d) { d.erase("created"); }, BadCase::Missing},
        BadCase{"CreatedNull", [](Json& d) { d["created"] = nullptr; }, BadCase::Invalid},
        BadCase{"UpdatedWithoutOffset", [](Json& d) { d["updated"] = "2025-01-15T14:03:22"; },
                BadCase::Invalid},
        BadCase{"NoState", [](Json& d) { d.erase("state"); }, BadCase::Missing},
        BadCase{"CustomerNotObject", [](Json& d) { d["customer"] = "x"; }, BadCase::Invalid},
        BadCase{"PackageWithoutCopies", [](Json& d) { d["package"].erase("copies"); }, BadCase::Missing},
        BadCase{"CopiesFraction", [](Json& d) { d["package"]["copies"] = 1.5; }, BadCase::Invalid},
        BadCase{"CopiesBeyondInt32", [](Json& d) { d["package"]["copies"] = 4294967296LL; },
                BadCase::Invalid},
        BadCase{"ItemWithoutCount", [](Json& d) { d["package"]["items"][0].erase("count"); },
                BadCase::Missing},
        BadCase{"NoFrames", [](Json& d) { d.erase("frames"); }, BadCase::Missing},
        BadCase{"OutputsNotArray", [](Json& d) { d["outputs"] = Json::object(); }, BadCase::Invalid},
        BadCase{"FrameNotObject", [](Json& d) { d["frames"][0] = "x"; }, BadCase::Invalid},
        BadCase{"EventWithoutTs", [](Json& d) { d["history"][0].erase("ts"); }, BadCase::Missing},
        BadCase{"OldNumberNotText", [](Json& d) { d["old_job_nos"] = Json::array({1}); }, BadCase::Invalid},
        BadCase{"RootArray", [](Json& d) { d = Json::array(); }, BadCase::Invalid}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share this name because the parameterised suite is registered under the prefix
// Cases/.
TEST(JobTarifRefuses, OtherSchemaAndBrokenJson) {
    Json doc = BaseDocument();
    // All else in the document stays valid, so the schema name alone causes the refusal.
    doc["schema"] = "selvano.gonderim";
    try {
        JobTarif::Parse(doc.dump());
        FAIL() << "other schema accepted";
    } catch (const InvalidDataError& e) {
        EXPECT_STREQ(e.what(), "tarif şeması tanınmadı");
    }
    std::string good = BaseDocument().dump(2);
    EXPECT_THROW(JobTarif::Parse(good.substr(0, good.size() / 2)), InvalidDataError);
    EXPECT_THROW(JobTarif::Parse("// note\n" + good), InvalidDataError);
    // Replaces the closing brace with ",}", which leaves a trailing comma in the root object.
    EXPECT_THROW(JobTarif::Parse(good.substr(0, good.size() - 1) + ",}"), InvalidDataError);
    EXPECT_THROW(JobTarif::Parse(""), InvalidDataError);
}

// Inputs a fuzzer found, kept beside the fuzz target: each is read or refused
// as invalid data, never with a foreign exception that would stop a reader.
TEST(JobTarifRefuses, FuzzCorpusFailsOnlyAsInvalidData) {
    const std::filesystem::path corpus = SELVANO_TARIF_CORPUS;
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const std::string bytes = ReadFile(entry.path().string());
        ++seen;
        try {
            JobTarif t = JobTarif::Parse(bytes);
            EXPECT_EQ(JobTarif::Parse(t.ToJsonBytes()), t) << entry.path();
        } catch (const InvalidDataError&) {
        } catch (const KeyNotFoundError&) {
        }
    }
    // An empty corpus folder would otherwise pass without checking anything.
    EXPECT_GT(seen, 0);
    // Puts an extra member right after the opening brace. Its number is too large for a double,
    // which nlohmann reports as out_of_range and not as parse_error, so Parse has to turn that
    // kind into InvalidDataError too.
    EXPECT_THROW(JobTarif::Parse(BaseDocument().dump().insert(1, R"("n":-1e999,)")), InvalidDataError);
}

// Optional members of the wrong type read as unset. The required keys "state" and "job_no" may be
// null but not absent: null gives "taslak" and an empty text, while the NoState and NoJobNo cases
// are refused.
TEST(JobTarifRecord, TolerantReadingOfOptionalMembers) {
    Json doc = BaseDocument();
    doc["state"] = nullptr;
    doc["job_no"] = nullptr;
    // Null and empty entries are dropped, leaving just "X". A number in this list is refused, as
    // OldNumberNotText shows.
    doc["old_job_nos"] = Json::array({nullptr, "", "X"});
    doc["parent_job_no"] = 7;
    doc.erase("customer");
    doc["package"]["items"][0].erase("spec");
    doc["frames"][0].erase("recipe");
    doc["outputs"][0]["spec"] = false;
    doc["unknown"] = {{"a", 1}};
    JobTarif t = JobTarif::Parse(doc.dump());
    EXPECT_EQ(t.State, "taslak");
    EXPECT_EQ(t.JobNo, "");
    EXPECT_EQ(t.OldJobNos, std::vector<std::string>{"X"});
    EXPECT_EQ(t.ParentJobNo, std::nullopt);
    EXPECT_EQ(t.CustomerName, std::nullopt);
    EXPECT_EQ(t.Phone, std::nullopt);
    EXPECT_EQ(t.Package->Items[0].Spec, "");
    EXPECT_EQ(t.Frames[0].RecipeFile, std::nullopt);
    EXPECT_EQ(t.Outputs[0].Spec, std::nullopt);

    // A text in place of the list gives an empty list, not a list of one.
    doc["old_job_nos"] = "X";
    EXPECT_TRUE(JobTarif::Parse(doc.dump()).OldJobNos.empty());
}

// Damaged records (bit flips, cut files, spliced bytes) are either read or
// refused with one of the documented kinds; whatever is read writes back and
// reads back unchanged.
TEST(JobTarifRecord, DamagedRecordsFailCleanly) {
    const std::string good = FullRecord().ToJsonBytes();
    // The fixed seed and the plain remainders, in place of library distributions, give the same
    // 3000 inputs on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    int read = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string bytes = good;
        switch (rng() % 3) {
            case 0:
                // Flips one to four bits; two flips may hit the same bit and cancel out.
                for (int k = 0, n = 1 + rng() % 4; k < n; ++k) bytes[rng() % bytes.size()] ^= static_cast<char>(1 << (rng() % 8));
                break;
            // The new length runs from 0 to size - 1, so at least one byte is lost.
            case 1: bytes.resize(rng() % bytes.size()); break;
            default: {
                // Inserts up to 39 bytes of the good record at a random place. Since from is below
                // good.size(), substr cannot throw.
                std::size_t at = rng() % bytes.size(), from = rng() % good.size();
                bytes.insert(at, good.substr(from, rng() % 40));
            }
        }
        try {
            JobTarif t = JobTarif::Parse(bytes);
            ++read;
            ASSERT_EQ(JobTarif::Parse(t.ToJsonBytes()), t) << bytes;
        } catch (const InvalidDataError&) {
        } catch (const KeyNotFoundError&) {
        }
    }
    // Shows that some inputs were accepted, so the round trip check above really ran.
    EXPECT_GT(read, 0);
}

TEST(JobTarifRecord, TurkishLettersStayUtf8) {
    std::string bytes = FullRecord().ToJsonBytes();
    EXPECT_NE(bytes.find("Şükrü Öztürk \\\"Çağ\\\""), std::string::npos);
    // Holds because this record's only control characters are newline and tab, which have the
    // short escapes \n and \t.
    EXPECT_EQ(bytes.find("\\u"), std::string::npos);
    EXPECT_EQ(bytes.find('\r'), std::string::npos);
    EXPECT_NE(bytes.find("satır1\\nsatır2\\t\\\\"), std::string::npos);
}

struct IsoCase {
    const char* name;
    const char* text;
    const char* written;  // null: refused
};

class TimeStampIso : public ::testing::TestWithParam<IsoCase> {};

TEST_P(TimeStampIso, ParsesAndWrites) {
    auto t = TimeStamp::ParseIso(GetParam().text);
    if (!GetParam().written) {
        // The message is built only when the check fails, which is when t holds a value, so the
        // dereference is valid.
        EXPECT_FALSE(t) << t->ToIso();
        return;
    }
    ASSERT_TRUE(t);
    EXPECT_EQ(t->ToIso(), GetParam().written);
}

// Fractions are padded to seven digits, but an eighth is refused rather than cut off. BeforeEpoch
// lies 0.1 s before 1970: seconds counted from there must round down to -1, not toward zero, to
// give 59.9 again.
INSTANTIATE_TEST_SUITE_P(
    Texts, TimeStampIso,
    ::testing::Values(
        IsoCase{"Full", "2025-01-15T14:03:22.1234567+03:00", "2025-01-15T14:03:22.1234567+03:00"},
        IsoCase{"Zulu", "2025-01-15T11:03:22Z", "2025-01-15T11:03:22.0000000+00:00"},
        IsoCase{"ShortFraction", "2025-01-15T11:03:22.5-05:30", "2025-01-15T11:03:22.5000000-05:30"},
        IsoCase{"LeapDay", "2024-02-29T23:59:59.9999999+14:00", "2024-02-29T23:59:59.9999999+14:00"},
        IsoCase{"BeforeEpoch", "1969-12-31T23:59:59.9000000+00:00", "1969-12-31T23:59:59.9000000+00:00"},
        IsoCase{"NoOffset", "2025-01-15T14:03:22.1234567", nullptr},
        IsoCase{"NotADay", "2025-02-29T00:00:00Z", nullptr},
        IsoCase{"EightFractionDigits", "2025-01-15T14:03:22.12345678Z", nullptr},
        IsoCase{"BlankSeparator", "2025-01-15 14:03:22Z", nullptr},
        IsoCase{"Hour24", "2025-01-15T24:00:00Z", nullptr},
        IsoCase{"TrailingText", "2025-01-15T14:03:22Z ", nullptr},
        IsoCase{"EmptyFraction", "2025-01-15T14:03:22.Z", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// 14:00 at +03:00 is 11:00 UTC, so Utc agrees, yet equality also compares the offset. Compare Utc
// to ask whether two stamps are the same moment.
TEST(TimeStampIso, SameInstantDifferentOffsetsDiffer) {
    auto a = TimeStamp::ParseIso("2025-01-15T14:00:00+03:00");
    auto b = TimeStamp::ParseIso("2025-01-15T11:00:00Z");
    EXPECT_EQ(a->Utc, b->Utc);
    EXPECT_NE(*a, *b);
}

}  // namespace
