/*
 * Tests how signed envelopes are opened, from their JSON form and base64url text to the trust
 * store that supplies the keys. OrderCases damages envelopes, often in two ways at once, and
 * ErrorOrderTest checks that the earliest failed check is the one reported. The order it fixes is
 * type, key id, version, algorithm, text encoding, signature, then the payload's content. The
 * remaining tests cover the successful path and the parts beneath it.
 */
#include <gtest/gtest.h>

#include "tests/update/update_fixtures.h"
#include "update/b64.h"
#include "update/embedded_roots.h"
#include "update/envelope_verifier.h"

namespace selvano {
namespace {

using testing::KeyPair;
using testing::SignEnvelope;

// Built on first use and shared afterwards, so the key that signs an envelope is the one placed in
// the verifier's store.
const KeyPair& Key() {
    static const KeyPair key(testing::TestSeed());
    return key;
}

const std::string ManifestJson = R"({"channel":"stable","version":"1.2.0","files":[]})";

struct OrderCase {
    std::string Name;
    // Called inside the test body, so signing happens per test and not while the table is built.
    std::function<Envelope()> Make;
    EnvelopeError Error;
    // Empty when the text ends in the JSON parser's own wording; the test then checks only the
    // start of the message.
    std::string Message;
};

Envelope Good() { return SignEnvelope(Key(), "selvano-release-1", "update", ManifestJson); }

std::vector<OrderCase> OrderCases() {
    return {
        {"WrongTypBeforeUnknownKey",
         [] {
             // Changing Typ also breaks the signature, which covers it, so three checks would fail
             // here and the type must win.
             Envelope e = Good();
             e.Typ = "other";
             e.Kid = "nobody";
             return e;
         },
         EnvelopeError::Type, "envelope: Type (expected update, got other)"},
        {"UnknownKeyBeforeVersion",
         [] {
             Envelope e = Good();
             e.Kid = "selvano-release-2";
             e.V = 2;
             return e;
         },
         EnvelopeError::UnknownKey, "envelope: UnknownKey (selvano-release-2)"},
        {"KeyIdIsCaseSensitive",
         [] {
             Envelope e = Good();
             e.Kid = "Selvano-release-1";
             return e;
         },
         EnvelopeError::UnknownKey, "envelope: UnknownKey (Selvano-release-1)"},
        {"VersionBeforeAlg",
         [] {
             Envelope e = Good();
             e.V = 2;
             e.Alg = "RS256";
             return e;
         },
         EnvelopeError::Version, "envelope: Version"},
        {"AlgBeforeEncoding",
         [] {
             Envelope e = Good();
             // The accepted spelling is "Ed25519"; this one differs only in case and is refused.
             e.Alg = "ed25519";
             e.Sig += "=";
             return e;
         },
         EnvelopeError::Alg, "envelope: Alg"},
        {"PaddedSignature",
         [] {
             Envelope e = Good();
             // 64 bytes encode to 86 characters, so "==" is the correct padding to reach 88.
             // B64::Decode tolerates padding, but the envelope must not, or one signature would
             // have several spellings.
             e.Sig += "==";
             return e;
         },
         EnvelopeError::Encoding, "envelope: Encoding"},
        {"PaddedPayload",
         [] {
             Envelope e = Good();
             // The padding also changes the signed text, so this case shows that the encoding is
             // checked before the signature.
             e.Payload += "=";
             return e;
         },
         EnvelopeError::Encoding, "envelope: Encoding"},
        {"SignatureNotBase64",
         [] {
             Envelope e = Good();
             // One character carries 6 bits, too few for a byte.
             e.Sig = "A";
             return e;
         },
         EnvelopeError::Encoding, "envelope: Encoding"},
        {"SignatureOf63Bytes",
         [] {
             Envelope e = Good();
             auto sig = B64::Decode(e.Sig);
             // Encoded again after the cut, so the text is well formed and only the signature's
             // length is wrong.
             sig.pop_back();
             e.Sig = B64::Encode(sig);
             return e;
         },
         EnvelopeError::Signature, "envelope: Signature"},
        {"EmptySignature",
         [] {
             Envelope e = Good();
             // Empty text counts as valid base64url, so this gets past the encoding check and
             // fails as a signature of zero bytes.
             e.Sig.clear();
             return e;
         },
         EnvelopeError::Signature, "envelope: Signature"},
        {"PayloadChangedAfterSigning",
         [] {
             Envelope e = Good();
             // Either branch yields a different character that is still in the alphabet, so the
             // encoding check passes and the signature has to catch the change.
             e.Payload[5] = e.Payload[5] == 'A' ? 'B' : 'A';
             return e;
         },
         EnvelopeError::Signature, "envelope: Signature"},
        {"SignedForAnotherType",
         [] {
             // The type is part of the signed text, so a notice cannot be relabelled as an update.
             Envelope e = SignEnvelope(Key(), "selvano-release-1", "notice", ManifestJson);
             e.Typ = "update";
             return e;
         },
         EnvelopeError::Signature, "envelope: Signature"},
        {"SignedPayloadNotBase64",
         [] {
             Envelope e;
             e.Typ = "update";
             e.Alg = "Ed25519";
             e.Kid = "selvano-release-1";
             e.Payload = "A";
             // The signature covers the payload's text, not its decoded bytes, so even undecodable
             // text can be signed properly. That leaves the encoding as the only thing wrong.
             e.Sig = B64::Encode(Key().Sign(Envelope::SigningInput(e.Typ, e.Payload)));
             return e;
         },
         EnvelopeError::Encoding, "envelope: Encoding"},
        {"PayloadNotJson", [] { return SignEnvelope(Key(), "selvano-release-1", "update", "{\"channel\":"); },
         EnvelopeError::Json, ""},
        {"PayloadWrongShape", [] { return SignEnvelope(Key(), "selvano-release-1", "update", "[1]"); },
         EnvelopeError::Json, ""},
        {"NullPayload", [] { return SignEnvelope(Key(), "selvano-release-1", "update", "null"); },
         EnvelopeError::Json, "envelope: Json (null payload)"},
    };
}

class ErrorOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ErrorOrderTest, FirstFailureWins) {
    const OrderCase& c = GetParam();
    EnvelopeVerifier verifier(testing::StoreWith(Key()));
    Envelope e = c.Make();
    try {
        verifier.Open<UpdateManifest>(&e, "update");
        // FAIL returns from the test and throws nothing the handler below would catch. An
        // exception of another type also fails the test.
        FAIL() << "opened";
    } catch (const EnvelopeException& x) {
        EXPECT_EQ(x.Error(), c.Error);
        if (!c.Message.empty()) {
            EXPECT_EQ(std::string(x.what()), c.Message);
        } else {
            EXPECT_TRUE(std::string(x.what()).starts_with("envelope: Json (")) << x.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Envelope, ErrorOrderTest, ::testing::ValuesIn(OrderCases()),
                         [](const auto& info) { return info.param.Name; });

TEST(EnvelopeTest, GoodEnvelopeOpensToItsPayload) {
    EnvelopeVerifier verifier(testing::StoreWith(Key()));
    Envelope e = Good();
    UpdateManifest m = verifier.Open<UpdateManifest>(&e, "update");
    EXPECT_EQ(m.Channel, "stable");
    EXPECT_EQ(m.Version, "1.2.0");
    // VerifyRaw returns the payload bytes exactly as signed, before any JSON parsing.
    auto raw = verifier.VerifyRaw(&e, "update");
    EXPECT_EQ(std::string(raw.begin(), raw.end()), ManifestJson);
    EXPECT_THROW(verifier.VerifyRaw(nullptr, "update"), ArgumentError);
}

TEST(EnvelopeTest, SigningInputIsPrefixTypDotPayload) {
    auto input = Envelope::SigningInput("update", "eyJ9");
    // Signer and verifier must build identical bytes, so a change to the prefix or the dot would
    // invalidate existing signatures. Here the input is 11 + 6 + 1 + 4 = 22 bytes.
    EXPECT_EQ(Envelope::SigningPrefix().size(), 11u);
    EXPECT_EQ(std::string(input.begin(), input.end()), std::string(Envelope::SigningPrefix()) + "update.eyJ9");
}

TEST(EnvelopeTest, JsonFormKeepsDefaultsAndNestsCert) {
    // The unknown "extra" is skipped, and absent fields keep their defaults, such as V = 1.
    auto e = CoreJson::Read<Envelope>(R"({"typ":"update","extra":5,"cert":{"kid":"inner"}})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->V, 1);
    EXPECT_EQ(e->Typ, "update");
    EXPECT_EQ(e->Sig, "");
    ASSERT_TRUE(e->Cert);
    EXPECT_EQ(e->Cert->Kid, "inner");
    auto again = CoreJson::Read<Envelope>(CoreJson::Write(*e));
    EXPECT_EQ(*again, *e);
    // No conversion is attempted: a number in quotes or with a fraction is an error.
    EXPECT_THROW(CoreJson::Read<Envelope>(R"({"v":"1"})"), JsonFormatError);
    EXPECT_THROW(CoreJson::Read<Envelope>(R"({"v":1.5})"), JsonFormatError);
    // Field names are case-sensitive, so "V" is just another unknown name and the default stays.
    EXPECT_EQ(CoreJson::Read<Envelope>(R"({"V":2})")->V, 1);
}

TEST(B64Test, DecodesUrlAlphabetAndTrailingPadding) {
    // The values 62, 63 and 60 give 18 bits: 0xFB, 0xFF and two spare zero bits.
    EXPECT_EQ(B64::Decode("-_8"), (std::vector<std::uint8_t>{0xFB, 0xFF}));
    EXPECT_EQ(B64::Decode("-_8="), (std::vector<std::uint8_t>{0xFB, 0xFF}));
    EXPECT_TRUE(B64::Decode("").empty());
    // Starts non-empty to show that a failed decode clears the output.
    std::vector<std::uint8_t> out{1};
    EXPECT_FALSE(B64::TryDecode("+/8", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(B64::TryDecode("A", out));
    // '9' is 61, so the last spare bit is 1. Accepting it would let two texts decode to the same
    // bytes.
    EXPECT_FALSE(B64::TryDecode("-_9", out));  // spare bits set
    EXPECT_THROW(B64::Decode("ab c"), FormatError);
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    for (std::size_t n = 0; n < 7; ++n) {
        // Lengths 0, 37, 74 and so on to 222 leave remainders 0, 1 and 2 when divided by 3,
        // covering each form of the final group.
        std::vector<std::uint8_t> part(all.begin(), all.begin() + static_cast<long>(n * 37 % 256));
        EXPECT_EQ(B64::Decode(B64::Encode(part)), part);
    }
    EXPECT_TRUE(EnvelopeVerifier::IsB64Url(""));
    EXPECT_FALSE(EnvelopeVerifier::IsB64Url("ab="));
}

TEST(TrustStoreTest, AddReplacesAndRefusesBadKeys) {
    KeyPair other(testing::FromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"));
    TrustStore store;
    store.Add({"k", "Ed25519", Key().Public}).Add({"k", "Ed25519", other.Public});
    ASSERT_EQ(store.Size(), 1u);
    EXPECT_EQ(store.Find("k")->PublicKey, other.Public);
    EXPECT_EQ(store.Find("K"), nullptr);

    std::vector<std::uint8_t> notAPoint(32, 0);
    notAPoint[0] = 2;  // y = 2 is not on the curve
    try {
        store.Add({"bad", "Ed25519", notAPoint});
        FAIL();
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "invalid Ed25519 public key for kid 'bad'");
    }
    EXPECT_THROW(store.Add({"rsa", "RS256", Key().Public}), ArgumentError);
    EXPECT_THROW(store.Add({"short", "Ed25519", std::vector<std::uint8_t>(31, 1)}), ArgumentError);
    // The refused keys left the store as it was, still holding only "k".
    EXPECT_EQ(store.Size(), 1u);
    // Built directly, without Add and its checks: a key with another algorithm answers false
    // instead of throwing.
    EXPECT_FALSE((TrustedKey{"x", "RS256", Key().Public}.Verify({}, {})));
}

TEST(EmbeddedRootsTest, ReleaseStoreHoldsTheBuiltInKey) {
    TrustStore a = EmbeddedRoots::CreateRelease();
    ASSERT_EQ(a.Size(), 1u);
    const TrustedKey* key = a.Find("selvano-release-1");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->Alg, "Ed25519");
    // 32 bytes are ten groups of three plus two bytes: 40 + 3 = 43 characters without padding.
    EXPECT_EQ(EmbeddedRoots::ReleaseKeyText().size(), 43u);
    EXPECT_EQ(key->PublicKey, B64::Decode(EmbeddedRoots::ReleaseKeyText()));
    // A fresh store every time.
    EXPECT_NE(&*EmbeddedRoots::CreateRelease().Find("selvano-release-1"), key);
}

}  // namespace
}  // namespace selvano
