#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/core_json.h"
#include "update/envelope.h"
#include "update/envelope_exception.h"
#include "update/trust_store.h"

namespace selvano {

// Checks envelopes against one trust store and reads their payloads.
// Stateless after construction; safe from any thread.
//
// The checks run in a fixed order and the first failure throws
// EnvelopeException: typ (Type), key id (UnknownKey), version (Version),
// algorithm (Alg), alphabet of sig and payload and the signature's decoding
// (Encoding), signature (Signature), the payload's decoding (Encoding), the
// payload's JSON (Json).
class EnvelopeVerifier {
public:
    explicit EnvelopeVerifier(TrustStore store) : store_(std::move(store)) {}

    template <class T>
    T Open(const Envelope* env, std::string_view typ) const {
        std::vector<std::uint8_t> bytes = VerifyRaw(env, typ);
        std::optional<T> value;
        try {
            value = CoreJson::Read<T>(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        } catch (const JsonFormatError& e) {
            throw EnvelopeException(EnvelopeError::Json, e.what());
        }
        if (!value) throw EnvelopeException(EnvelopeError::Json, "null payload");
        return std::move(*value);
    }

    // The verified payload bytes. A null envelope throws ArgumentError "env".
    std::vector<std::uint8_t> VerifyRaw(const Envelope* env, std::string_view typ) const;
    const TrustedKey& KeyFor(const Envelope& env) const;
    static std::vector<std::uint8_t> VerifyWith(const Envelope& env, const TrustedKey& key);

    // A to Z, a to z, 0 to 9, "-" and "_" only; the empty text passes.
    static bool IsB64Url(std::string_view s);

    const TrustStore& Store() const { return store_; }

private:
    TrustStore store_;
};

}  // namespace selvano
