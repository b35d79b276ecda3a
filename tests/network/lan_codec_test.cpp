/*
 * Seals messages with the LAN codec and opens them again, checking sizes, exact header bytes,
 * refused input and the result code of a failed open. Typed bodies go through Seal in the fixture,
 * while SealRaw puts arbitrary bytes under a valid MAC so that bad data reaches the body readers.
 * A packet is a 49-byte header, the body and a 16-byte MAC. The expected results show the order of
 * checks: marker and version, then studio, then MAC, and only then type and body.
 */
#include "network/lan_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/errors.h"

namespace selvano {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Time = std::chrono::sys_time<std::chrono::milliseconds>;

const Guid kSender = *Guid::Parse("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");

// The sum is cut to a byte, so seed 1 gives 1, 14, 27 and, at index 20, 261 wrapped to 5. Another
// seed shifts every byte.
Bytes LanKey(std::uint8_t seed) {
    Bytes k(32);
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 13);
    return k;
}

// The studio code enters twice: as given into the key derivation, and through StudioBytes into the
// header. Codes that differ only in case therefore share header bytes but not keys.
LanCodec MakeCodec(std::string_view studio, std::uint8_t keySeed = 1) {
    return LanCodec(Wire::DeriveKey(LanKey(keySeed), studio), LanCodec::StudioBytes(studio));
}

JobNumberRow Row(int seq, network::JobState state = network::JobState::Ayrildi) {
    JobNumberRow row;
    row.Week = "2507";
    row.Seq = seq;
    row.Epoch = seq % 3;
    row.State = state;
    row.Owner = kSender;
    row.StampMs = 1'750'000'000'000 + seq;
    row.LeaseMs = state == network::JobState::Ayrildi ? 1'750'000'060'000 : 0;
    row.Temporary = seq % 2 == 0;
    row.OldSeq = -1;
    return row;
}

// 1 + i % 3 cycles through the states 2, 3 and 1, so the value 0, which the reader refuses, does
// not occur.
std::vector<JobNumberRow> Rows(int count) {
    std::vector<JobNumberRow> rows;
    for (int i = 1; i <= count; ++i) rows.push_back(Row(i, static_cast<network::JobState>(1 + i % 3)));
    return rows;
}

class LanCodecTest : public ::testing::Test {
protected:
    Bytes Seal(LanMessageType type, const BodyWriter& body) const {
        return codec.Seal(static_cast<std::uint8_t>(type), kSender, 42, 1'750'000'000'000, 7, body);
    }
    // Takes the type as a bare byte, so that values such as 0 and 9 can be sealed, and copies the
    // body unparsed.
    Bytes SealRaw(std::uint8_t type, const Bytes& body) const {
        return codec.Seal(type, kSender, 42, 1'750'000'000'000, 7, [&](Wire::Writer& w) { w.Bytes(body); });
    }
    LanOpenResult Open(const Bytes& packet) const {
        LanMessage m;
        return codec.TryOpen(packet, m);
    }

    LanCodec codec = MakeCodec("abc");
};

// Bodies built with the writer, opened back: size and every field.
struct RoundTripCase {
    const char* name;
    LanMessageType type;
    BodyWriter body;
    std::size_t size;
    LanMessage expected;  // header fields are filled by the test
};

LanMessage Expect(auto&& fill) {
    LanMessage m;
    fill(m);
    return m;
}

std::vector<RoundTripCase> RoundTripCases() {
    // The body writers copy rows28 because they run after this function has returned. The lambdas
    // given to Expect run at once and can capture by reference.
    const auto rows28 = Rows(28);
    // The body carries three strings and a time but no sender, so SenderPc has to come from the
    // packet header. The 999 at the end keeps this time distinct from the header's TimeMs.
    JobSavedAnnouncement saved{"2507-0AB-1", "2025/07/2507-0AB-1", "", Time(std::chrono::milliseconds(1'750'000'000'999)), kSender};
    // An entry takes 42 bytes, so status_full_28 is 49 + 13 + 2 + 28 * 42 + 16 = 1256. A string
    // takes 2 bytes of length plus its text, so job_saved_largest is 49 + 3 * 402 + 8 + 16 = 1279.
    return {
        {"query", LanMessageType::Query, [](Wire::Writer& w) { w.Week("2507"); w.U32(0xDEADBEEF); }, 73,
         Expect([](LanMessage& m) { m.Week = "2507"; m.QueryId = 0xDEADBEEF; })},
        {"status_empty", LanMessageType::Status,
         [](Wire::Writer& w) { w.Week("2507"); w.U8(2); w.U32(0); w.I32(-1); LanCodec::WriteEntries(w, {}); }, 80,
         Expect([](LanMessage& m) { m.Week = "2507"; })},
        {"status_full_28", LanMessageType::Status,
         [rows28](Wire::Writer& w) { w.Week("2507"); w.U8(1); w.U32(9); w.I32(46655); LanCodec::WriteEntries(w, rows28); },
         1256, Expect([&](LanMessage& m) { m.Week = "2507"; m.Full = true; m.QueryId = 9; m.HighestSeq = 46655; m.Entries = rows28; })},
        {"claim", LanMessageType::Claim, [](Wire::Writer& w) { Wire::WriteEntry(w, Row(5)); }, 107,
         Expect([](LanMessage& m) { m.Entries = {Row(5)}; })},
        {"conflict", LanMessageType::Conflict, [](Wire::Writer& w) { Wire::WriteEntry(w, Row(6)); }, 107,
         Expect([](LanMessage& m) { m.Entries = {Row(6)}; })},
        {"commit", LanMessageType::Commit,
         [](Wire::Writer& w) { Wire::WriteEntry(w, Row(7, network::JobState::Kaydedildi)); }, 107,
         Expect([](LanMessage& m) { m.Entries = {Row(7, network::JobState::Kaydedildi)}; })},
        {"release", LanMessageType::Release,
         [](Wire::Writer& w) { Wire::WriteEntry(w, Row(8, network::JobState::Bosaldi)); }, 107,
         Expect([](LanMessage& m) { m.Entries = {Row(8, network::JobState::Bosaldi)}; })},
        {"pulse_empty", LanMessageType::Pulse, [](Wire::Writer& w) { LanCodec::WriteEntries(w, {}); }, 67,
         Expect([](LanMessage&) {})},
        {"pulse_28", LanMessageType::Pulse, [rows28](Wire::Writer& w) { LanCodec::WriteEntries(w, rows28); }, 1243,
         Expect([&](LanMessage& m) { m.Entries = rows28; })},
        {"job_saved", LanMessageType::JobSaved,
         [](Wire::Writer& w) { w.Str("2507-0AB-1"); w.Str("2025/07/2507-0AB-1"); w.Str(""); w.I64(1'750'000'000'999); },
         49 + 12 + 20 + 2 + 8 + 16, Expect([&](LanMessage& m) { m.Saved = saved; })},
        {"job_saved_largest", LanMessageType::JobSaved,
         [](Wire::Writer& w) { for (int i = 0; i < 3; ++i) w.Str(std::string(400, 'a' + i)); w.I64(0); }, 1279,
         Expect([](LanMessage& m) {
             m.Saved = JobSavedAnnouncement{std::string(400, 'a'), std::string(400, 'b'), std::string(400, 'c'), Time{}, kSender};
         })},
    };
}

class LanCodecRoundTrip : public LanCodecTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(LanCodecRoundTrip, SealsToItsSizeAndOpensToItsFields) {
    const auto& c = GetParam();
    const Bytes packet = Seal(c.type, c.body);
    EXPECT_EQ(packet.size(), c.size);

    LanMessage expected = c.expected;
    expected.Type = static_cast<std::uint8_t>(c.type);
    expected.Sender = kSender;
    expected.Counter = 42;
    expected.TimeMs = 1'750'000'000'000;
    expected.Nonce = 7;
    LanMessage opened;
    ASSERT_EQ(codec.TryOpen(packet, opened), LanOpenResult::Opened);
    EXPECT_EQ(opened, expected);
}

INSTANTIATE_TEST_SUITE_P(Types, LanCodecRoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LanCodecTest, HeaderBytesFollowTheLayout) {
    const Bytes p = codec.Seal(3, kSender, 0x0102030405060708ULL, -2, 0x1122334455667788ULL,
                               [](Wire::Writer& w) { Wire::WriteEntry(w, Row(1)); });
    const Bytes header(p.begin(), p.begin() + 49);
    // Four marker bytes, version, type and the uppercased studio come first. The first three GUID
    // groups are stored little-endian, so 0a1b2c3d becomes 3d 2c 1b 0a, while the last eight bytes
    // keep their order. Counter, time and nonce are little-endian 64-bit values, with time -2 in
    // two's complement.
    const Bytes expected = {'S', 'L', 'V', 'N', 1, 3, 'A', 'B', 'C',
                            0x3d, 0x2c, 0x1b, 0x0a, 0x5f, 0x4e, 0x71, 0x60, 0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9,
                            8, 7, 6, 5, 4, 3, 2, 1,
                            0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                            0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(header, expected);
}

TEST_F(LanCodecTest, SealRefusesWhatDoesNotFitWithItsMac) {
    const std::size_t room = LanCodec::MaxPacket - LanCodec::MinPacket;
    // Sealing does not parse the body: these zeros would not open as a type 7 message, yet they
    // seal, and only the length matters.
    EXPECT_EQ(SealRaw(7, Bytes(room, 0)).size(), LanCodec::MaxPacket);
    EXPECT_THROW(SealRaw(7, Bytes(room + 1, 0)), ArgumentError);
    EXPECT_THROW(Seal(LanMessageType::Pulse, [](Wire::Writer& w) { LanCodec::WriteEntries(w, Rows(29)); }), ArgumentError);
    try {
        // The packet as a whole would fit, since three strings of 400 bytes do; the limit applies
        // to the single string.
        Seal(LanMessageType::JobSaved, [](Wire::Writer& w) { w.Str(std::string(401, 'x')); });
        FAIL() << "sealed a 401-byte job number";
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "string too long for a LAN packet");
    }
}

Bytes EntryBytes(const JobNumberRow& row, int stateByte = -1) {
    std::array<std::uint8_t, Wire::EntrySize> buf{};
    Wire::Writer w(buf);
    Wire::WriteEntry(w, row);
    // Byte 8 of an entry is its state. Patching it after writing allows values outside 1 to 3, and
    // -1 leaves the entry as written.
    if (stateByte >= 0) buf[8] = static_cast<std::uint8_t>(stateByte);
    return {buf.begin(), buf.end()};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The announced count and the number of entries written are separate, so the two can disagree. The
// count goes out low byte first: 29 becomes 1d 00.
Bytes List(int count, int entries) {
    Bytes out = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
    for (int i = 0; i < entries; ++i) out = Concat({out, EntryBytes(Row(i + 1))});
    return out;
}

// Week, full flag 1, query id 0 and highest sequence -1 make 13 bytes, to be followed by a list.
const Bytes kStatusHead = {'2', '5', '0', '7', 1, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};

// Bodies under a valid MAC that still do not open.
struct MalformedCase {
    const char* name;
    std::uint8_t type;
    Bytes body;
};

class LanCodecMalformed : public LanCodecTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(LanCodecMalformed, IsResultOneAndLeavesTheMessageAlone) {
    LanMessage m;
    // The preset value shows whether a failed open wrote to the caller's message, even when the
    // fault sits late in the body.
    m.Week = "keep";
    EXPECT_EQ(codec.TryOpen(SealRaw(GetParam().type, GetParam().body), m), LanOpenResult::Malformed);
    EXPECT_EQ(m.Week, "keep");
}

// pulse_announces_29 really carries 29 entries, so the count itself is refused, not a short body.
// pulse_with_bad_state has a good entry before the bad one and is still refused whole.
// job_saved_string_past_end announces 255 bytes with 2 present, and the extra_byte cases show that
// a body must be used up to its end.
INSTANTIATE_TEST_SUITE_P(
    Bodies, LanCodecMalformed,
    ::testing::Values(MalformedCase{"no_body", 7, {}},
                      MalformedCase{"type_zero", 0, List(0, 0)},
                      MalformedCase{"type_nine", 9, List(0, 0)},
                      MalformedCase{"status_announces_29", 2, Concat({kStatusHead, List(29, 28)})},
                      MalformedCase{"status_short_list", 2, Concat({kStatusHead, List(3, 2)})},
                      MalformedCase{"pulse_announces_29", 7, List(29, 29)},
                      MalformedCase{"entry_state_0", 3, EntryBytes(Row(1), 0)},
                      MalformedCase{"entry_state_4", 5, EntryBytes(Row(1), 4)},
                      MalformedCase{"pulse_with_bad_state", 7, Concat({List(2, 1), EntryBytes(Row(2), 4)})},
                      MalformedCase{"claim_extra_byte", 3, Concat({EntryBytes(Row(1)), {0}})},
                      MalformedCase{"pulse_extra_byte", 7, Concat({List(0, 0), {0}})},
                      MalformedCase{"query_bad_week", 1, {'2', '5', 'W', '7', 1, 0, 0, 0}},
                      MalformedCase{"query_short", 1, {'2', '5', '0', '7', 1, 0, 0}},
                      MalformedCase{"job_saved_string_past_end", 8, {0xff, 0x00, 'a', 'b'}},
                      MalformedCase{"job_saved_no_time", 8, {1, 0, 'a', 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LanCodecTest, ShortOrForeignHeadersAreMalformed) {
    const Bytes good = Seal(LanMessageType::Pulse, [](Wire::Writer& w) { LanCodec::WriteEntries(w, {}); });
    // 64 bytes is one short of the smallest packet, which is 49 bytes of header and 16 of MAC
    // around an empty body.
    EXPECT_EQ(Open(Bytes(good.begin(), good.begin() + 64)), LanOpenResult::Malformed);
    EXPECT_EQ(Open({}), LanOpenResult::Malformed);
    Bytes version2 = good;
    version2[4] = 2;
    // The MAC no longer matches either, so Malformed shows that the version is checked first.
    EXPECT_EQ(Open(version2), LanOpenResult::Malformed);
}

TEST_F(LanCodecTest, EverySingleByteChangeIsCaught) {
    const Bytes good = Seal(LanMessageType::Status, [](Wire::Writer& w) {
        w.Week("2507"); w.U8(1); w.U32(3); w.I32(2); LanCodec::WriteEntries(w, Rows(2));
    });
    ASSERT_EQ(Open(good), LanOpenResult::Opened);
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            Bytes bad = good;
            bad[i] ^= flip;
            // Byte 5, the type, gives BadMac like the body bytes, so it is not judged before the
            // MAC is verified. The same holds for the entry count: a changed one is not reported
            // as Malformed.
            const LanOpenResult expected = i <= 4 ? LanOpenResult::Malformed
                                           : (i >= 6 && i <= 8) ? LanOpenResult::OtherStudio
                                                                : LanOpenResult::BadMac;
            EXPECT_EQ(Open(bad), expected) << "byte " << i << " ^ " << int(flip);
        }
    }
    EXPECT_EQ(Open(Bytes(good.begin(), good.end() - 1)), LanOpenResult::BadMac);
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(Open(longer), LanOpenResult::BadMac);
}

TEST(LanCodecStudioTest, ForeignStudiosAndKeysAreTold) {
    const Bytes lanKey = LanKey(1);
    auto seal = [](const LanCodec& c) {
        return c.Seal(7, kSender, 1, 2, 3, [](Wire::Writer& w) { LanCodec::WriteEntries(w, {}); });
    };
    const LanCodec abc = MakeCodec("abc");
    LanMessage m;
    // Studio and key both differ here; the studio is reported because it is compared before the
    // MAC.
    EXPECT_EQ(abc.TryOpen(seal(MakeCodec("ABD")), m), LanOpenResult::OtherStudio);
    // Both send the bytes "ABC", but the salt is the code as configured.
    EXPECT_EQ(MakeCodec("ABC").TryOpen(seal(abc), m), LanOpenResult::BadMac);
    EXPECT_EQ(abc.TryOpen(seal(MakeCodec("abc", 2)), m), LanOpenResult::BadMac);
    EXPECT_EQ(abc.TryOpen(seal(MakeCodec("abc")), m), LanOpenResult::Opened);
}

TEST(LanCodecStudioTest, StudioBytesNeedExactlyThreeCharacters) {
    // The second character is two UTF-8 bytes, so this code has four bytes but three characters.
    // ASCII letters are uppercased and the other character becomes a single question mark.
    const auto bytes = LanCodec::StudioBytes("i\xC5\x9Fk");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "I?K");
    // The last code has four bytes like the accepted one above, but only two characters.
    for (const char* bad : {"", "ab", "abcd", "\xC3\xBC\xC3\xBC"}) {
        try {
            LanCodec::StudioBytes(bad);
            FAIL() << bad;
        } catch (const ArgumentError& e) {
            EXPECT_STREQ(e.what(), "studio code must be 3 characters");
        }
    }
}

TEST_F(LanCodecTest, ReceivedFieldsKeepTheirWireMeaning) {
    // A longer job number than a sender may write still opens.
    const Bytes longNo = Concat({{0xF4, 0x01}, Bytes(500, 'n'), {0, 0}, {0, 0}, Bytes(8, 0)});
    LanMessage m;
    // F4 01 is 500 in little-endian, above the 400 bytes a writer accepts. The ASSERT stops the
    // test before Saved is read when nothing was opened.
    ASSERT_EQ(codec.TryOpen(SealRaw(8, longNo), m), LanOpenResult::Opened);
    EXPECT_EQ(m.Saved->JobNo.size(), 500u);
    EXPECT_EQ(m.Saved->SenderPc, kSender);

    // Only the byte 1 means a full listing.
    Bytes status = Concat({kStatusHead, List(0, 0)});
    // Index 4 is the full flag, right after the four week characters.
    status[4] = 2;
    ASSERT_EQ(codec.TryOpen(SealRaw(2, status), m), LanOpenResult::Opened);
    EXPECT_FALSE(m.Full);
    EXPECT_EQ(m.HighestSeq, -1);
}

}  // namespace
}  // namespace selvano
