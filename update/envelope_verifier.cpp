/*
 * Takes an envelope from its claimed type through the key lookup to the signature check, and hands
 * out payload bytes only after the signature has passed.
 */
#include "update/envelope_verifier.h"

#include "update/b64.h"

namespace selvano {

std::vector<std::uint8_t> EnvelopeVerifier::VerifyRaw(const Envelope* env, std::string_view typ) const {
    if (!env) throw ArgumentError("Value cannot be null. (Parameter 'env')");
    if (env->Typ != typ) {
        throw EnvelopeException(EnvelopeError::Type, "expected " + std::string(typ) + ", got " + env->Typ);
    }
    return VerifyWith(*env, KeyFor(*env));
}

const TrustedKey& EnvelopeVerifier::KeyFor(const Envelope& env) const {
    const TrustedKey* key = store_.Find(env.Kid);
    if (!key) throw EnvelopeException(EnvelopeError::UnknownKey, env.Kid);
    return *key;
}

std::vector<std::uint8_t> EnvelopeVerifier::VerifyWith(const Envelope& env, const TrustedKey& key) {
    if (env.V != 1) throw EnvelopeException(EnvelopeError::Version);
    // The trusted key decides the algorithm; the envelope can merely agree with it.
    if (env.Alg != key.Alg) throw EnvelopeException(EnvelopeError::Alg);
    std::vector<std::uint8_t> sig;
    // The alphabet test is needed besides TryDecode, which drops trailing "=": "e30=" would decode
    // but is refused here.
    if (!IsB64Url(env.Sig) || !IsB64Url(env.Payload) || !B64::TryDecode(env.Sig, sig)) {
        throw EnvelopeException(EnvelopeError::Encoding);
    }
    if (!key.Verify(Envelope::SigningInput(env.Typ, env.Payload), sig)) {
        throw EnvelopeException(EnvelopeError::Signature);
    }
    std::vector<std::uint8_t> payload;
    // Signed text can still fail here, for instance with a length of 5 or non-zero spare bits.
    if (!B64::TryDecode(env.Payload, payload)) throw EnvelopeException(EnvelopeError::Encoding);
    return payload;
}

bool EnvelopeVerifier::IsB64Url(std::string_view s) {
    for (char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace selvano
