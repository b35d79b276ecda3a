#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/core_json.h"

namespace selvano {

// A signed JSON envelope: the payload as base64url text, the id of the key
// that signed it and its signature. A value record.
struct Envelope {
    std::int32_t V = 1;
    std::string Typ;
    std::string Alg;
    std::string Kid;
    // Base64url (no padding) of the UTF-8 JSON payload.
    std::string Payload;
    // Base64url (no padding) of the 64-byte signature.
    std::string Sig;
    // A nested envelope; an update envelope must not carry one.
    std::shared_ptr<const Envelope> Cert;

    bool operator==(const Envelope& o) const;

    // The bytes a signature covers: the fixed signing prefix, typ, "." and
    // the payload text exactly as received.
    static std::vector<std::uint8_t> SigningInput(std::string_view typ, std::string_view payload);
    // The 11 ASCII characters the signer puts in front (a build setting).
    static std::string_view SigningPrefix();
};

// JSON form: "v", "typ", "alg", "kid", "payload", "sig", "cert"; keys matched
// exactly, unknown keys skipped, absent keys keep the defaults above.
template <>
struct JsonCodec<Envelope> {
    static void Write(JsonWriter& w, const Envelope& e);
    static Envelope Read(const JsonValue& v);
};

}  // namespace selvano
