/*
 * Pins the LAN wire format of Wire down to the byte: integer and string encoding, week keys, the
 * job entry, the derived key and the reduction of text to ASCII. Writers fill a fixed stack
 * buffer, and the layout tests compare the result with literal hex before reading it back, so a
 * mistake mirrored in Writer and Reader still shows. Malformed input is made either from
 * hand-written bytes or by patching the buffer after a valid write. Writer failures surface as
 * ArgumentError and Reader failures as InvalidDataError.
 */
#include "network/wire.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <string>
#include <vector>

#include "core/base/errors.h"

namespace selvano {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string ToHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) s += {kHex[b >> 4], kHex[b & 15]};
    return s;
}

TEST(WireTest, IntegersAndIdentifiersAreLittleEndian) {
    std::array<std::uint8_t, 64> buf{};
    Wire::Writer w(buf);
    w.U16(0x0102);
    w.U32(0x03040506);
    w.I32(-2);
    w.U64(0x0708090a0b0c0d0eULL);
    w.I64(-1);
    // The first three groups of the identifier go out byte-swapped (00112233 becomes 33221100),
    // while the last eight bytes keep their textual order.
    w.Guid(*Guid::Parse("00112233-4455-6677-8899-aabbccddeeff"));
    EXPECT_EQ(ToHex(w.Written()),
              "0201" "06050403" "feffffff" "0e0d0c0b0a090807" "ffffffffffffffff"
              "33221100554477668899aabbccddeeff");

    // Reading the written span rather than the whole 64-byte buffer is what lets Remaining reach 0
    // after 2+4+4+8+8+16 = 42 bytes.
    Wire::Reader r(w.Written());
    EXPECT_EQ(r.U16(), 0x0102);
    EXPECT_EQ(r.U32(), 0x03040506u);
    EXPECT_EQ(r.I32(), -2);
    EXPECT_EQ(r.U64(), 0x0708090a0b0c0d0eULL);
    EXPECT_EQ(r.I64(), -1);
    EXPECT_EQ(r.Guid().ToString(), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(r.Remaining(), 0u);
    EXPECT_THROW(r.Take(1), InvalidDataError);
}

TEST(WireTest, WriterRefusesPastTheEndAndKeepsItsPosition) {
    std::array<std::uint8_t, 5> buf{};
    Wire::Writer w(buf);
    w.U32(1);
    // One byte is left, so both the two-byte integer and the string, which needs a two-byte length
    // plus its text, must fail without writing a part. The U8 afterwards proves that the last byte
    // is still usable.
    EXPECT_THROW(w.U16(1), ArgumentError);
    EXPECT_THROW(w.Str("a"), ArgumentError);
    EXPECT_EQ(w.Position(), 4u);
    w.U8(7);
    EXPECT_EQ(w.Position(), 5u);
}

TEST(WireTest, StringLimitIs400BytesWhenWritingOnly) {
    std::array<std::uint8_t, 1024> buf{};
    Wire::Writer w(buf);
    w.Str(std::string(400, 'x'));
    try {
        // 622 bytes are still free here, so the refusal comes from the length limit and not from
        // the buffer's end. Position stays at 402, which is the first string's 2-byte length plus
        // 400 bytes.
        w.Str(std::string(401, 'x'));
        FAIL() << "a 401-byte string was written";
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "string too long for a LAN packet");
    }
    EXPECT_EQ(w.Position(), 402u);

    // The reader takes any length the datagram holds.
    Bytes raw = {0xF4, 0x01};
    // The prefix F4 01 is 0x01F4, or 500, above the writer's limit.
    raw.resize(2 + 500, 'y');
    Wire::Reader r(raw);
    EXPECT_EQ(r.Str(), std::string(500, 'y'));
}

TEST(WireTest, ReadStringsStayValidUtf8) {
    // The length 9 counts raw bytes. FF and C0 each turn into one U+FFFD, and the truncated
    // sequence E2 82 turns into two, so the decoded text is longer than the field on the wire.
    const Bytes raw = {9, 0, 'a', 0xC3, 0xBC, 0xFF, 'b', 0xE2, 0x82, 'c', 0xC0};
    Wire::Reader r(raw);
    EXPECT_EQ(r.Str(), "a\xC3\xBC\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c\xEF\xBF\xBD");
    const Bytes cut = {5, 0, 'a'};
    Wire::Reader shortLen(cut);
    EXPECT_THROW(shortLen.Str(), InvalidDataError);
}

TEST(WireTest, WeekKeys) {
    for (const char* ok : {"2507", "0000", "9999", "2599"}) EXPECT_TRUE(Wire::IsWeek(ok)) << ok;
    // The last entry is two non-ASCII digits taking four bytes, so it has the right length and
    // must fail on its characters.
    for (const char* bad : {"", "250", "25070", "25a7", "25 7", "\xD9\xA1\xD9\xA2"}) EXPECT_FALSE(Wire::IsWeek(bad)) << bad;

    std::array<std::uint8_t, 8> buf{};
    Wire::Writer w(buf);
    EXPECT_THROW(w.Week("250"), ArgumentError);
    w.Week("25071");  // only the first four characters go out
    // Position 4 also shows that the refused "250" left nothing behind.
    EXPECT_EQ(w.Position(), 4u);

    const Bytes goodBytes = {'2', '5', '0', '7'};
    const Bytes badBytes = {'2', '5', 'x', '7'};
    Wire::Reader good(goodBytes);
    EXPECT_EQ(good.Week(), "2507");
    Wire::Reader bad(badBytes);
    try {
        bad.Week();
        FAIL();
    } catch (const InvalidDataError& e) {
        EXPECT_STREQ(e.what(), "week");
    }
}

JobNumberRow SampleRow() {
    JobNumberRow row;
    row.Week = "2507";
    // 46655 is 0xB63F, above the signed 16-bit maximum, so a sign-extending read would return a
    // negative number.
    row.Seq = 46655;
    row.Epoch = 3;
    row.State = network::JobState::Kaydedildi;
    row.Owner = *Guid::Parse("00112233-4455-6677-8899-aabbccddeeff");
    row.StampMs = 1'750'000'000'123;
    row.LeaseMs = -5;
    row.Temporary = true;
    row.OldSeq = 17;
    return row;
}

// The layout is week 4, Seq 2, Epoch 2, state 1, temporary 1, Owner 16, StampMs 8 and LeaseMs 8,
// 42 bytes in all. This puts the state at offset 8 and the temporary flag at offset 9, which the
// tests below patch directly.
TEST(WireTest, EntryIs42BytesAndDropsOldSeq) {
    std::array<std::uint8_t, 64> buf{};
    Wire::Writer w(buf);
    Wire::WriteEntry(w, SampleRow());
    ASSERT_EQ(w.Position(), Wire::EntrySize);
    EXPECT_EQ(ToHex(w.Written()),
              "32353037" "3fb6" "0300" "02" "01" "33221100554477668899aabbccddeeff"
              "7bdc207497010000" "fbffffffffffffff");

    Wire::Reader r(w.Written());
    JobNumberRow expected = SampleRow();
    // OldSeq was 17 but is not sent, so the reader reports -1.
    expected.OldSeq = -1;
    EXPECT_EQ(Wire::ReadEntry(r), expected);
}

TEST(WireTest, EntryKeepsLow16BitsAndReadsOnlyBitZeroOfTemporary) {
    JobNumberRow row = SampleRow();
    row.Seq = 0x12345;
    // Epoch comes back unsigned: -1 is sent as FF FF and read as 65535.
    row.Epoch = -1;
    std::array<std::uint8_t, 64> buf{};
    Wire::Writer w(buf);
    Wire::WriteEntry(w, row);
    buf[9] = 0xFE;  // bit 0 clear: not temporary
    Wire::Reader r(w.Written());
    const JobNumberRow read = Wire::ReadEntry(r);
    EXPECT_EQ(read.Seq, 0x2345);
    EXPECT_EQ(read.Epoch, 0xFFFF);
    EXPECT_FALSE(read.Temporary);
}

TEST(WireTest, EntryStateOutsideOneToThreeIsRefused) {
    // The entry is written with a valid state and then patched, so the refusal comes from
    // ReadEntry.
    for (std::uint8_t state : {0, 4, 255}) {
        std::array<std::uint8_t, 64> buf{};
        Wire::Writer w(buf);
        Wire::WriteEntry(w, SampleRow());
        buf[8] = state;
        Wire::Reader r(w.Written());
        try {
            Wire::ReadEntry(r);
            FAIL() << int(state);
        } catch (const InvalidDataError& e) {
            EXPECT_STREQ(e.what(), "state");
        }
    }
}

// HKDF-SHA256 spelled out with plain HMAC, as an oracle independent of the
// OpenSSL KDF interface.
Bytes Hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    Bytes out(32);
    unsigned len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
    return out;
}

TEST(WireTest, DeriveKeyIsHkdfSaltedWithTheStudioCodeAsConfigured) {
    Bytes lanKey(32);
    for (std::size_t i = 0; i < lanKey.size(); ++i) lanKey[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const Bytes salt = {'a', 'b', 'c'};
    const Bytes prk = Hmac(salt, lanKey);
    // This is the HKDF info text followed by the block counter 1. One block is enough because the
    // key is as long as a SHA-256 digest, 32 bytes.
    Bytes t1 = {'s', 'e', 'l', 'v', 'a', 'n', 'o', '-', 'l', 'a', 'n', '-', 'v', '1', 0x01};
    const Bytes expected = Hmac(prk, t1);

    const Wire::Key key = Wire::DeriveKey(lanKey, "abc");
    EXPECT_EQ(Bytes(key.begin(), key.end()), expected);
    // The studio code is used without case folding, so a different spelling gives a different key.
    EXPECT_NE(Wire::DeriveKey(lanKey, "ABC"), key);
    // Pinned: computers already in the field derive exactly this key.
    EXPECT_EQ(ToHex(key), "b85ed472a6f093c8bea6f3e4877df3ddf92a113a02385bf549cbb2cd96f23e3d");
}

struct AsciiCase {
    const char* name;
    const char* input;
    bool upper;
    const char* expected;
};

class ToAsciiTest : public ::testing::TestWithParam<AsciiCase> {};

// Uppercasing comes before the replacement by '?': dotless i (C4 B1) becomes a plain I, while
// dotted capital I (C4 B0) has no ASCII form and becomes '?'. A four-byte emoji counts as one
// character.
TEST_P(ToAsciiTest, MapsEachCharacterToOneByte) {
    EXPECT_EQ(Wire::ToAscii(GetParam().input, GetParam().upper), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToAsciiTest,
                         ::testing::Values(AsciiCase{"plain_upper", "abc", true, "ABC"},
                                           AsciiCase{"kept_case", "aBc", false, "aBc"},
                                           AsciiCase{"turkish_letters", "\xC5\x9F" "i\xC4\xB1", true, "?II"},
                                           AsciiCase{"dotted_capital_i", "\xC4\xB0st", true, "?ST"},
                                           AsciiCase{"emoji_is_one_char", "a\xF0\x9F\x98\x80", true, "A?"},
                                           AsciiCase{"invalid_byte", "a\xFF", false, "a?"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace selvano
