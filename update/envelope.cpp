/*
 * Defines envelope equality, the bytes a signature covers and the JSON form. The signature covers
 * the payload's base64url text, not its decoded bytes, so the text must reach SigningInput
 * unchanged. Reading fills the fields without judging version, algorithm or signature.
 */
#include "update/envelope.h"

namespace selvano {

#ifndef SELVANO_SIGNING_PREFIX
#error "SELVANO_SIGNING_PREFIX is set by the build"
#endif

bool Envelope::operator==(const Envelope& o) const {
    if (V != o.V || Typ != o.Typ || Alg != o.Alg || Kid != o.Kid || Payload != o.Payload || Sig != o.Sig) {
        return false;
    }
    // Past this line both certs exist, and the next one compares their contents, recursively,
    // instead of the pointers.
    if (!Cert || !o.Cert) return !Cert && !o.Cert;
    return *Cert == *o.Cert;
}

std::string_view Envelope::SigningPrefix() {
    // sizeof counts the closing zero byte: 11 + 1 = 12.
    static_assert(sizeof(SELVANO_SIGNING_PREFIX) == 12, "the signing prefix is 11 characters");
    return SELVANO_SIGNING_PREFIX;
}

std::vector<std::uint8_t> Envelope::SigningInput(std::string_view typ, std::string_view payload) {
    std::string_view prefix = SigningPrefix();
    std::vector<std::uint8_t> out;
    out.reserve(prefix.size() + typ.size() + 1 + payload.size());
    out.insert(out.end(), prefix.begin(), prefix.end());
    out.insert(out.end(), typ.begin(), typ.end());
    // Typ "update" with payload "e30" gives the prefix and then "update.e30". Base64url has no
    // dot, so the last dot marks where the payload starts.
    out.push_back('.');
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

void JsonCodec<Envelope>::Write(JsonWriter& w, const Envelope& e) {
    w.BeginObject();
    w.Key("v").Int(e.V);
    w.Key("typ").String(e.Typ);
    w.Key("alg").String(e.Alg);
    w.Key("kid").String(e.Kid);
    w.Key("payload").String(e.Payload);
    w.Key("sig").String(e.Sig);
    // A missing cert leaves the key out; Read treats an absent key and a null alike.
    if (e.Cert) {
        w.Key("cert");
        Write(w, *e.Cert);
    }
    w.EndObject();
}

Envelope JsonCodec<Envelope>::Read(const JsonValue& v) {
    json_detail::ExpectKind(v, JsonValue::Kind::Object, "nesne bekleniyordu");
    Envelope e;
    for (const auto& [key, value] : v.Members) {
        if (key == "v") {
            e.V = JsonCodec<std::int32_t>::Read(value);
        } else if (key == "typ") {
            e.Typ = JsonCodec<std::string>::Read(value);
        } else if (key == "alg") {
            e.Alg = JsonCodec<std::string>::Read(value);
        } else if (key == "kid") {
            e.Kid = JsonCodec<std::string>::Read(value);
        } else if (key == "payload") {
            e.Payload = JsonCodec<std::string>::Read(value);
        } else if (key == "sig") {
            e.Sig = JsonCodec<std::string>::Read(value);
        } else if (key == "cert") {
            if (value.Type == JsonValue::Kind::Null) {
                e.Cert.reset();
            } else {
                e.Cert = std::make_shared<const Envelope>(Read(value));
            }
        }
    }
    return e;
}

}  // namespace selvano
