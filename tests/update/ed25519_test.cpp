/*
 * Pins down which Ed25519 signatures Verify accepts, using published vectors, hand-built edge
 * cases and random signatures, with OpenSSL as the reference. KeyPair derives keys and signs,
 * while Ed25519 decodes, computes and verifies. SmallOrderEncodings feeds both the small-order
 * test and CraftedCases, whose entries carry OpenSSL's expected answer next to a fixed expectation
 * that Verify refuses. The random generators have fixed seeds, so a failing case number can be
 * reproduced.
 */
#include "update/ed25519.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/update/ed25519_support.h"

namespace selvano {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::KeyPair;
using testing::OpenSslVerify;

// All values but the name are hex text for FromHex. Other tests pick table entries by position (0,
// 1 and 2), so reordering the table changes their keys.
struct RfcVector {
    const char* Name;
    const char* Secret;
    const char* Public;
    const char* Message;
    const char* Signature;
};

// RFC 8032 section 7.1.
const RfcVector RfcVectors[] = {
    {"Test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"Test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"Test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

class RfcVectorTest : public ::testing::TestWithParam<RfcVector> {};

TEST_P(RfcVectorTest, VerifiesAndEveryFlippedBitFails) {
    const RfcVector& v = GetParam();
    Bytes pub = FromHex(v.Public), msg = FromHex(v.Message), sig = FromHex(v.Signature);
    // The vector itself, checked against OpenSSL's signer.
    KeyPair pair(FromHex(v.Secret));
    // ASSERT stops here on a mistyped vector, before the loops below could pass for the wrong
    // reason.
    ASSERT_EQ(pair.Public, pub);
    ASSERT_EQ(pair.Sign(msg), sig);

    EXPECT_TRUE(Ed25519::Verify(pub, msg, sig));
    // Test1's empty message gives no passes, Test3's two bytes give 16. Bit 13, for example, is
    // bit 5 of byte 1.
    for (std::size_t bit = 0; bit < msg.size() * 8; ++bit) {
        Bytes m = msg;
        m[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(Ed25519::Verify(pub, m, sig)) << "message bit " << bit;
    }
    // A step of 3 shares no factor with 8, so each position within a byte gets its turn, though
    // only 171 of the 512 bits are flipped.
    for (std::size_t bit = 0; bit < sig.size() * 8; bit += 3) {
        Bytes s = sig;
        s[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(Ed25519::Verify(pub, msg, s)) << "signature bit " << bit;
    }
    // 86 of the 256 key bits are flipped, including bit 255, the sign of x, since 255 = 3 * 85.
    for (std::size_t bit = 0; bit < pub.size() * 8; bit += 3) {
        Bytes p = pub;
        p[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(Ed25519::Verify(p, msg, sig)) << "key bit " << bit;
    }
}

INSTANTIATE_TEST_SUITE_P(Rfc8032, RfcVectorTest, ::testing::ValuesIn(RfcVectors),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Ed25519Test, WrongLengthsFailBeforeDecoding) {
    const RfcVector& v = RfcVectors[1];
    Bytes pub = FromHex(v.Public), msg = FromHex(v.Message), sig = FromHex(v.Signature);
    Bytes shortKey(pub.begin(), pub.end() - 1), longKey = pub, shortSig(sig.begin(), sig.end() - 1),
        longSig = sig;
    // A trailing zero leaves a little-endian number unchanged, so only a check of the length
    // itself can refuse these two.
    longKey.push_back(0);
    longSig.push_back(0);
    EXPECT_FALSE(Ed25519::Verify(shortKey, msg, sig));
    EXPECT_FALSE(Ed25519::Verify(longKey, msg, sig));
    EXPECT_FALSE(Ed25519::Verify(pub, msg, shortSig));
    EXPECT_FALSE(Ed25519::Verify(pub, msg, longSig));
    EXPECT_FALSE(Ed25519::Verify(pub, msg, Bytes{}));
}

TEST(Ed25519Test, DecodingRefusesNonCanonicalEncodings) {
    // Little-endian p = 2^255 - 19, which reduces to y = 0. That is a point on the curve, so the
    // refusal must come from the range check on y.
    Bytes yIsP(32, 0xFF);
    yIsP[0] = 0xED;
    yIsP[31] = 0x7F;
    EXPECT_FALSE(Ed25519::TryDecode(yIsP));
    Bytes identity(32, 0);
    identity[0] = 1;
    EXPECT_TRUE(Ed25519::TryDecode(identity));
    Bytes identitySigned = identity;
    // The neutral element has x = 0, which has no negative, so its encoding with the sign bit set
    // is a second spelling of the same point.
    identitySigned[31] |= 0x80;
    EXPECT_FALSE(Ed25519::TryDecode(identitySigned));
    EXPECT_FALSE(Ed25519::TryDecode(Bytes(31, 0)));
    // The base point round-trips through its encoding.
    auto base = Ed25519::Encode(Ed25519::Base());
    EXPECT_EQ(FromHex("5866666666666666666666666666666666666666666666666666666666666666"),
              Bytes(base.begin(), base.end()));
}

// All eight points of small order, found as [L]P for points P of mixed order.
std::set<Bytes> SmallOrderEncodings() {
    // Multiplying by L removes the prime-order part of P and leaves its small-order part times L.
    // As L mod 8 is 5, which is odd, that maps the eight small-order points onto themselves, so
    // random P can reach each of them.
    std::set<Bytes> found;
    std::mt19937 rng(7);
    for (int tries = 0; tries < 2000 && found.size() < 8; ++tries) {
        Bytes b(32);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        // Clears the sign of x, leaving 255 random bits for y.
        b[31] &= 0x7F;
        auto p = Ed25519::TryDecode(b);
        // Only about half of all y values belong to a curve point; the rest are skipped, which is
        // why the limit on tries is far above eight.
        if (!p) continue;
        auto e = Ed25519::Encode(Ed25519::ScalarMul(Ed25519::L(), *p));
        found.insert(Bytes(e.begin(), e.end()));
    }
    return found;
}

TEST(Ed25519Test, SmallOrderPointsFailAsKeyAndAsR) {
    auto small = SmallOrderEncodings();
    // With fewer than eight points the loop below would pass while leaving some untested.
    ASSERT_EQ(small.size(), 8u);
    KeyPair pair(FromHex(RfcVectors[0].Secret));
    Bytes msg = {1, 2, 3};
    Bytes sig = pair.Sign(msg);
    for (const Bytes& t : small) {
        auto p = Ed25519::TryDecode(t);
        ASSERT_TRUE(p);
        EXPECT_TRUE(Ed25519::IsSmallOrder(*p));
        EXPECT_FALSE(Ed25519::Verify(t, msg, sig));
        Bytes r = sig;
        // Replaces R, the first 32 bytes, and keeps S. The point equation no longer holds here;
        // IdentityR in CraftedCases covers a small-order R for which it does.
        std::copy(t.begin(), t.end(), r.begin());
        EXPECT_FALSE(Ed25519::Verify(pair.Public, msg, r));
    }
    EXPECT_FALSE(Ed25519::IsSmallOrder(Ed25519::Base()));
}

// Cases crafted against the strict rules: OpenSSL's verdict is recorded beside
// ours, so a change in either shows.
struct Crafted {
    std::string Name;
    Bytes Public;
    Bytes Message;
    Bytes Signature;
    // OpenSSL's expected verdict. There is no such field for Verify, because every case must be
    // refused by it.
    bool OpenSslAccepts;
};

std::vector<Crafted> CraftedCases() {
    std::vector<Crafted> cases;
    KeyPair pair(FromHex(RfcVectors[2].Secret));
    Ed25519::Num a = pair.SecretScalar();
    Bytes msg = {'s', 'e', 'l', 'v', 'a', 'n', 'o'};

    // A key of small order: [k]A vanishes, so [S]B = R signs any message.
    auto anyMessageFor = [](const Bytes&) {
        // R = [r]B with S = r satisfies [S]B = R + [k]A whenever [k]A is neutral, whatever k is.
        // The argument is therefore ignored, and no secret key is involved.
        Ed25519::Num r = Ed25519::FromLittleEndian(FromHex("0102030405"));
        auto rEnc = Ed25519::Encode(Ed25519::ScalarMul(*r, Ed25519::Base()));
        return testing::Signature(rEnc, *r);
    };
    Bytes identity(32, 0);
    identity[0] = 1;
    cases.push_back({"IdentityKey", identity, msg, anyMessageFor(identity), true});
    Bytes identityNonCanonical(32, 0xFF);  // y = p + 1
    // p ends in byte 0xED, so 0xEE is p + 1, which reduces to y = 1, the neutral element again.
    identityNonCanonical[0] = 0xEE;
    identityNonCanonical[31] = 0x7F;
    cases.push_back({"NonCanonicalYKey", identityNonCanonical, msg, anyMessageFor(identityNonCanonical), true});
    Bytes zeroXSigned = identity;  // x = 0 with the sign bit
    zeroXSigned[31] = 0x80;
    cases.push_back({"ZeroXWithSignBitKey", zeroXSigned, msg, anyMessageFor(zeroXSigned), true});

    // R is the neutral element: S = k * a makes [S]B = R + [k]A hold.
    {
        // k must be hashed over the same R that goes into the signature, otherwise S would not fit
        // the equation.
        Ed25519::Num k = Ed25519::HashToScalar(identity, pair.Public, msg);
        Ed25519::Num zero(BN_new());
        Ed25519::Num s = testing::MulAddModL(*zero, *k, *a);
        cases.push_back({"IdentityR", pair.Public, msg, testing::Signature(identity, *s), true});
    }

    Bytes good = pair.Sign(msg);
    // S + L: the same point equation, but S is not reduced.
    {
        Ed25519::Num s = Ed25519::FromLittleEndian(std::span(good).subspan(32));
        // [L]B is neutral, so adding L changes nothing in [S]B. Both S and L are below 2^253, so
        // the sum still fits in 32 bytes.
        BN_add(s.get(), s.get(), &Ed25519::L());
        cases.push_back({"SPlusL", pair.Public, msg, testing::Signature(std::span(good).first(32), *s), false});
    }
    // Valid only under the cofactored equation: R moved by a point of order 8.
    {
        Ed25519::Num r = Ed25519::FromLittleEndian(FromHex("99887766554433221100"));
        Ed25519::Point rPoint = Ed25519::ScalarMul(*r, Ed25519::Base());
        Ed25519::Point torsion;
        for (const Bytes& t : SmallOrderEncodings()) {
            auto p = Ed25519::TryDecode(t);
            // Two doublings give [4]T. It is neutral for orders 1, 2 and 4, so any other result
            // means order 8. Four of the eight points qualify, and the last in set order is kept.
            Ed25519::Point q = Ed25519::Add(*p, *p);
            q = Ed25519::Add(q, q);
            auto e = Ed25519::Encode(q);
            if (Bytes(e.begin(), e.end()) != identity) torsion = *p;  // order 8
        }
        auto rEnc = Ed25519::Encode(Ed25519::Add(rPoint, torsion));
        Ed25519::Num k = Ed25519::HashToScalar(rEnc, pair.Public, msg);
        // S is made for R without the added point T, so [S]B and R + [k]A differ by exactly T.
        // Multiplying both sides by 8 would remove the difference; the plain equation keeps it.
        Ed25519::Num s = testing::MulAddModL(*r, *k, *a);
        cases.push_back({"CofactoredOnly", pair.Public, msg, testing::Signature(rEnc, *s), false});
    }
    // y = p as R.
    {
        Bytes yIsP(32, 0xFF);
        yIsP[0] = 0xED;
        yIsP[31] = 0x7F;
        Bytes sig = good;
        std::copy(yIsP.begin(), yIsP.end(), sig.begin());
        cases.push_back({"RWithYIsP", pair.Public, msg, sig, false});
    }
    return cases;
}

TEST(Ed25519Test, CraftedCasesRefusedWhereOpenSslDiffers) {
    for (const Crafted& c : CraftedCases()) {
        // EXPECT rather than ASSERT, so one changed verdict does not hide the remaining cases.
        EXPECT_FALSE(Ed25519::Verify(c.Public, c.Message, c.Signature)) << c.Name;
        EXPECT_EQ(OpenSslVerify(c.Public, c.Message, c.Signature), c.OpenSslAccepts) << c.Name;
    }
}

// Random valid and tampered signatures: the strict verifier agrees with
// OpenSSL on every one, since none falls into the classes above.
TEST(Ed25519Test, AgreesWithOpenSslOnRandomSignatures) {
    std::mt19937_64 rng(20261217);
    int accepted = 0, rejected = 0;
    for (int i = 0; i < 1200; ++i) {
        Bytes seed(32);
        for (auto& b : seed) b = static_cast<std::uint8_t>(rng());
        KeyPair pair(seed);
        Bytes msg(rng() % 200);
        for (auto& b : msg) b = static_cast<std::uint8_t>(rng());
        Bytes sig = pair.Sign(msg);
        Bytes pub = pair.Public;
        // One round in five stays valid; the others flip one bit in the message, R, S or the key,
        // in that order.
        switch (i % 5) {
            case 0: break;
            case 1:
                // Lengths run from 0 to 199. An empty message has no bit to flip, so it first gets
                // a zero byte and differs from the signed one either way.
                if (msg.empty()) msg.push_back(0);
                msg[rng() % msg.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 2: sig[rng() % 32] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            case 3: sig[32 + rng() % 32] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            case 4: pub[rng() % 32] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        }
        bool ours = Ed25519::Verify(pub, msg, sig);
        ASSERT_EQ(ours, OpenSslVerify(pub, msg, sig)) << "case " << i;
        (ours ? accepted : rejected)++;
    }
    // 1200 / 5 = 240 untouched rounds and 4 * 240 = 960 tampered ones. Fixed totals catch both
    // verifiers agreeing on a wrong answer.
    EXPECT_EQ(accepted, 240);
    EXPECT_EQ(rejected, 960);
}

}  // namespace
}  // namespace selvano
