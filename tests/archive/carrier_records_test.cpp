/*
 * Pins the text forms the archive code writes and reads: escaped JSON strings, buffer policy words
 * and labels, the status line and the marker file in a job directory. Expected output is spelled
 * out in full, so a changed key order, indent or number format fails here. The status and marker
 * tests mostly start from a fixed value or a good line, change what they care about, and then
 * write it, parse it or do both. Refused input shows up as an empty optional, with no reason
 * given. Tests share no state, and those that touch the disk create their own temporary directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "archive/buffer_policy.h"
#include "archive/mover_marker.h"
#include "archive/mover_status.h"
#include "core/json/json_writer.h"
#include "archive/time_stamp.h"
#include "tests/archive/temp_dir.h"
#include "tests/archive/tmpfs_mount.h"

namespace selvano {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::PutFile;

// A bad literal is reported but does not end the test, because ASSERT_TRUE cannot be used in a
// function that returns a value. The default stamp keeps the return from reading an empty
// optional.
TimeStamp At(const char* text) {
    const auto t = TimeStamp::ParseIso(text);
    EXPECT_TRUE(t.has_value()) << text;
    return t.value_or(TimeStamp{});
}

// --- escaping ------------------------------------------------------------------

TEST(JsonWriterAscii, EverythingOutsideAsciiIsEscaped) {
    // Each call gets its own writer, so the text holds just this one string and its quotes.
    auto quoted = [](std::string_view text) {
        JsonWriter w(JsonWriter::Archive(false, JsonWriter::Letters::AsciiEscaped));
        w.String(text);
        return w.Text();
    };
    EXPECT_EQ(quoted("Büyük İş"), R"("B\u00FCy\u00FCk \u0130\u015F")");
    // Quote, backslash, newline and tab have short escapes, while other control characters take
    // the four-digit form. The plus sign also ends the \x01 escape in the C++ literal.
    EXPECT_EQ(quoted("a\"b\\c\n\t\x01+"), R"("a\"b\\c\n\t\u0001+")");
    // U+1F4F7 does not fit in 16 bits. Less 0x10000 it is 0xF4F7, whose upper ten bits 0x3D give
    // D83D and whose lower ten bits 0xF7 give DCF7.
    EXPECT_EQ(quoted("\xF0\x9F\x93\xB7"), R"("\uD83D\uDCF7")");  // camera emoji
    // FF can never occur in UTF-8, and C3 opens a two-byte sequence that the string ends too
    // early. Each becomes one U+FFFD and the letters around them survive.
    EXPECT_EQ(quoted("x\xFFy\xC3"), R"("x\uFFFDy\uFFFD")");
    EXPECT_EQ(quoted("\xED\xA0\x80"), R"("\uFFFD\uFFFD\uFFFD")");  // a lone surrogate is not UTF-8
}

// --- buffer policy -------------------------------------------------------------

TEST(BufferPolicyNames, WordsReadExactlyElseKeep) {
    EXPECT_EQ(BufferPolicyNames::Parse("kopyalaninca-sil"), BufferPolicy::DeleteAfterVerify);
    EXPECT_EQ(BufferPolicyNames::Parse("fifo"), BufferPolicy::Fifo);
    EXPECT_EQ(BufferPolicyNames::Parse("ikiz"), BufferPolicy::Keep);
    // Nothing is trimmed or case-folded, and a dotless ı in place of i is already a different
    // word.
    for (const char* word : {"FIFO", "", " fifo", "kopyalanınca-sil"})
        EXPECT_EQ(BufferPolicyNames::Parse(word), BufferPolicy::Keep) << word;
    EXPECT_EQ(BufferPolicyNames::Parse(std::nullopt), BufferPolicy::Keep);

    for (auto p : {BufferPolicy::DeleteAfterVerify, BufferPolicy::Fifo, BufferPolicy::Keep})
        EXPECT_EQ(BufferPolicyNames::Parse(BufferPolicyNames::Key(p)), p);
    EXPECT_EQ(BufferPolicyNames::Key(static_cast<BufferPolicy>(7)), "ikiz");
}

TEST(BufferPolicyNames, LabelsAndDescriptions) {
    // Sizes are in units of 10^9 bytes, rounded to the nearest whole number: 1,499,999,999 shows
    // as 1 and 1,500,000,000 as 2.
    EXPECT_EQ(BufferPolicyNames::Label(BufferPolicy::Fifo, 500'000'000'000),
              "FIFO tampon — dolunca en eskiyi sil (500 GB)");
    EXPECT_EQ(BufferPolicyNames::Label(BufferPolicy::Fifo, 1'499'999'999),
              "FIFO tampon — dolunca en eskiyi sil (1 GB)");
    EXPECT_EQ(BufferPolicyNames::Label(BufferPolicy::Fifo, 1'500'000'000),
              "FIFO tampon — dolunca en eskiyi sil (2 GB)");
    // The byte count matters to the Fifo label alone; here neither 0 nor 5 leaves a trace in the
    // text.
    EXPECT_EQ(BufferPolicyNames::Label(BufferPolicy::DeleteAfterVerify, 0), "Kopyalanınca sil");
    EXPECT_EQ(BufferPolicyNames::Label(BufferPolicy::Keep, 0), "İkiz (tam kopya)");
    EXPECT_EQ(BufferPolicyNames::Label(static_cast<BufferPolicy>(-1), 5), "İkiz (tam kopya)");
    EXPECT_EQ(BufferPolicyNames::Description(static_cast<BufferPolicy>(9)),
              BufferPolicyNames::Description(BufferPolicy::Keep));
    EXPECT_NE(BufferPolicyNames::Description(BufferPolicy::Fifo),
              BufferPolicyNames::Description(BufferPolicy::Keep));
}

// --- status line ---------------------------------------------------------------

MoverStatus Fixed() {
    // Everything but these two fields keeps its default, which the test of a new status relies on.
    MoverStatus s;
    s.Updated = At("2024-03-05T14:07:09.1234567+03:00");
    s.Pid = 4242;
    return s;
}

// An offline target is red whatever else holds. When online, an error makes it red only while jobs
// are queued: with 2 queued it is red, with 0 green. A queue without an error is yellow, and -1
// counts as no queue.
TEST(MoverStatusLevel, FirstMatchingRuleWins) {
    struct Case {
        bool online;
        bool failed;
        int queued;
        const char* level;
    };
    for (const Case& c : {Case{false, false, 0, "red"}, Case{false, true, 3, "red"}, Case{true, true, 2, "red"},
                          Case{true, true, 0, "green"}, Case{true, false, -1, "green"},
                          Case{true, false, 2, "yellow"}}) {
        MoverStatus s = Fixed();
        s.TargetOnline = c.online;
        // The time alone marks the failure for Level(); LastError stays unset.
        if (c.failed) s.LastErrorAt = s.Updated;
        s.QueuedJobs = c.queued;
        EXPECT_EQ(s.Level(), c.level) << c.online << c.failed << c.queued;
    }
}

TEST(MoverStatusLine, NewStatusLeavesOutTheEmptyTexts) {
    // Unset target, current_job, last_error and last_error_at are dropped along with their keys,
    // whereas policy is written even when it is empty.
    EXPECT_EQ(Fixed().ToJsonLine(),
              R"({"target_online":false,"queued_jobs":0,"queued_bytes":0,"verified_jobs":0,"deleted_local":0,)"
              R"("bytes_per_sec":0,"updated":"2024-03-05T14:07:09.1234567+03:00","policy":"","buffer_bytes":0,)"
              R"("pid":4242,"level":"red"})");
}

TEST(MoverStatusLine, FullStatusInOrder) {
    MoverStatus s = Fixed();
    s.TargetOnline = true;
    s.Target = "/mnt/arşiv/Selvano";
    s.QueuedJobs = 2;
    s.QueuedBytes = 123'456'789'012;
    s.VerifiedJobs = 7;
    s.DeletedLocal = 1;
    s.CurrentJob = "24A7";
    s.BytesPerSec = 1'048'576.4;
    s.LastError = "erişim engellendi";
    s.LastErrorAt = At("2024-03-05T14:00:00+03:00");
    s.Policy = "İkiz (tam kopya)";
    s.BufferBytes = 99;
    // The last piece needs the delimiter j, because the policy text contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(s.ToJsonLine(),
              R"({"target_online":true,"target":"/mnt/ar\u015Fiv/Selvano","queued_jobs":2,)"
              R"("queued_bytes":123456789012,"verified_jobs":7,"deleted_local":1,"current_job":"24A7",)"
              R"("bytes_per_sec":1048576,"last_error":"eri\u015Fim engellendi",)"
              R"("last_error_at":"2024-03-05T14:00:00.0000000+03:00","updated":"2024-03-05T14:07:09.1234567+03:00",)"
              R"j("policy":"\u0130kiz (tam kopya)","buffer_bytes":99,"pid":4242,"level":"red"})j");

    const auto back = MoverStatus::Parse(s.ToJsonLine());
    ASSERT_TRUE(back.has_value());
    // Lines are compared, not structs, since the speed 1048576.4 was written as 1048576 and does
    // not come back exactly.
    EXPECT_EQ(back->ToJsonLine(), s.ToJsonLine());
    EXPECT_EQ(back->Target, s.Target);
    EXPECT_EQ(back->LastError, s.LastError);
    EXPECT_EQ(back->Policy, s.Policy);
}

// Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Infinity and NaN have no JSON
// form and are written as 0.
TEST(MoverStatusLine, SpeedRoundsHalfToEvenAndStaysJson) {
    struct Case {
        double speed;
        const char* text;
    };
    for (const Case& c : {Case{2.5, "2"}, Case{3.5, "4"}, Case{0.49, "0"}, Case{999'999'999'999'999.0, "999999999999999"},
                          Case{1e15, "1e+15"}, Case{std::numeric_limits<double>::infinity(), "0"},
                          Case{std::nan(""), "0"}}) {
        MoverStatus s = Fixed();
        s.BytesPerSec = c.speed;
        const std::string line = s.ToJsonLine();
        // The comma belongs to the search text; without it an expected 2 would also match 2.5 or
        // 25.
        EXPECT_NE(line.find(std::string("\"bytes_per_sec\":") + c.text + ","), std::string::npos)
            << c.speed << " " << line;
    }
}

// The name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
struct ParseCase {
    const char* name;
    const char* line;
    bool valid;
};

// Instantiated cases run under the suite Lines/MoverStatusParse, so the plain TEST of the same
// name below does not clash with this fixture.
class MoverStatusParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MoverStatusParse, AcceptsOlderAndRefusesBrokenLines) {
    EXPECT_EQ(MoverStatus::Parse(GetParam().line).has_value(), GetParam().valid) << GetParam().line;
}

// Joined to the neighbouring literals by the compiler; a key placed before it has to bring its own
// comma.
#define UPD R"("updated":"2024-03-05T14:07:09.1234567+03:00")"
// Only target_online and updated are required. An optional key of the wrong kind is ignored, so
// queued_jobs as "3" passes, but a number that is not a 64-bit integer refuses the whole line:
// 1.5, 2.0 and 2^63 all fail. Likewise last_error_at may be 7, but not text that is no time.
INSTANTIATE_TEST_SUITE_P(
    Lines, MoverStatusParse,
    ::testing::Values(
        ParseCase{"Minimal", R"({"target_online":true,)" UPD "}", true},
        ParseCase{"UnknownKeysAndLevel", R"({"target_online":true,"level":5,"extra":[1,2],)" UPD "}", true},
        ParseCase{"WrongKindsOfOptionalKeys",
                  R"({"target_online":true,"target":1,"queued_jobs":"3","policy":null,"last_error_at":7,)" UPD "}",
                  true},
        ParseCase{"UtcUpdated", R"({"target_online":false,"updated":"2024-03-05T11:07:09Z"})", true},
        ParseCase{"MissingUpdated", R"({"target_online":true})", false},
        ParseCase{"UpdatedNotText", R"({"target_online":true,"updated":20240305})", false},
        ParseCase{"UpdatedNotATime", R"({"target_online":true,"updated":"dün"})", false},
        ParseCase{"MissingOnline", "{" UPD "}", false},
        ParseCase{"OnlineAsText", R"({"target_online":"true",)" UPD "}", false},
        ParseCase{"FractionalCount", R"({"target_online":true,"queued_jobs":1.5,)" UPD "}", false},
        ParseCase{"IntegralFloatCount", R"({"target_online":true,"queued_bytes":2.0,)" UPD "}", false},
        ParseCase{"FractionalSpeed", R"({"target_online":true,"bytes_per_sec":10.25,)" UPD "}", false},
        ParseCase{"CountBeyond64Bits", R"({"target_online":true,"buffer_bytes":9223372036854775808,)" UPD "}",
                  false},
        ParseCase{"BadErrorTime", R"({"target_online":true,"last_error_at":"nope",)" UPD "}", false},
        ParseCase{"Truncated", R"({"target_online":true,"updated":"2024-03-05T14:0)", false},
        ParseCase{"Array", "[true]", false},
        ParseCase{"Poke", "simdi", false},
        ParseCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });
#undef UPD

TEST(MoverStatusParse, ValuesOfAnOlderLine) {
    const auto s = MoverStatus::Parse(
        R"({"target_online":true,"queued_jobs":4294967297,"verified_jobs":-2,"pid":"12",)"
        R"("queued_bytes":-5,"bytes_per_sec":1200,"updated":"2024-03-05T14:07:09+03:00"})");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->QueuedJobs, 1);  // low 32 bits
    EXPECT_EQ(s->VerifiedJobs, -2);
    // The pid was sent as text, so it is skipped and the default stays.
    EXPECT_EQ(s->Pid, 0);
    EXPECT_EQ(s->QueuedBytes, -5);
    EXPECT_EQ(s->BytesPerSec, 1200.0);
    EXPECT_EQ(s->Policy, "");
    EXPECT_FALSE(s->Target.has_value());
    EXPECT_FALSE(s->LastErrorAt.has_value());
    EXPECT_EQ(s->Updated, At("2024-03-05T14:07:09+03:00"));
    // The level is worked out from the parsed fields: online, no error time, and a queue of 1
    // after the cut to 32 bits.
    EXPECT_EQ(s->Level(), "yellow");
}

// --- marker --------------------------------------------------------------------

MoverMarker SampleMarker() {
    MoverMarker m;
    m.VerifiedAt = At("2024-03-05T14:07:09.1234567+03:00");
    m.ArchiveId = "0f8fad5b-d9cb-469f-a165-70867728950e";
    m.TarifSha = std::string(64, 'a');
    m.Files = 12;
    m.Bytes = 52'428'800;
    return m;
}

TEST(MoverMarker, WritesTheFileAndReadsItBack) {
    TempDir dir;
    // The test does not create this path, so Write() has to make the missing directories itself.
    const std::string job = dir / "Selvano/2024/W10/24A7";
    MoverMarker::Write(job, SampleMarker());
    EXPECT_EQ(ReadFile(job + "/.arsivde.json"),
              "{\n"
              "  \"verified_at\": \"2024-03-05T14:07:09.1234567+03:00\",\n"
              "  \"archive_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
              "  \"tarif_sha\": \"" + std::string(64, 'a') + "\",\n"
              "  \"files\": 12,\n"
              "  \"bytes\": 52428800\n"
              "}");
    EXPECT_EQ(MoverMarker::Read(job), SampleMarker());
    EXPECT_FALSE(MoverMarker::Read(dir / "elsewhere").has_value());
}

TEST(MoverMarker, DamagedMarkersReadAsNone) {
    const std::string good =
        R"({"verified_at":"2024-03-05T14:07:09+03:00","archive_id":"a","tarif_sha":"b","files":3,"bytes":4})";
    struct Case {
        std::string from, to;
        bool valid;
    };
    // Each case replaces the first match of from in the good text. It must occur there, or
    // replace() throws. Unlike the status line, a files count outside 32 bits is refused rather
    // than cut: 3000000000 is above 2147483647, and -2147483649 is one below the minimum.
    const Case cases[] = {
        {"", "", true},
        {R"("archive_id":"a")", R"("archive_id":null)", true},  // no identity: empty id
        {R"("files":3)", R"("files":3000000000)", false},
        {R"("files":3)", R"("files":-2147483649)", false},
        {R"("files":3)", R"("files":"3")", false},
        {R"("files":3)", R"("files":3.0)", false},
        {R"("bytes":4)", R"("bytes":18446744073709551615)", false},
        {R"("verified_at":"2024-03-05T14:07:09+03:00")", R"("verified_at":null)", false},
        {R"("verified_at":"2024-03-05T14:07:09+03:00")", R"("verified_at":"gestern")", false},
        {R"("tarif_sha":"b",)", "", false},
        {R"("tarif_sha":"b")", R"("tarif_sha":["b"])", false},
        {"}", "", false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string text = good;
        if (!c.from.empty()) text.replace(text.find(c.from), c.from.size(), c.to);
        PutFile(dir / ".arsivde.json", text);
        const auto m = MoverMarker::Read(dir.Path().string());
        EXPECT_EQ(m.has_value(), c.valid) << text;
        // Of the two null cases only archive_id gets this far, as a null verified_at yields no
        // marker.
        if (m && c.to.find("null") != std::string::npos) {
            EXPECT_EQ(m->ArchiveId, "");
        }
    }
}

}  // namespace
}  // namespace selvano
