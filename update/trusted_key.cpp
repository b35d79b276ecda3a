/*
 * Ties the algorithm name Ed25519 to its signature check and to its key test, which wants exactly
 * 32 bytes that also decode.
 */
#include "update/trusted_key.h"

#include "update/ed25519.h"

namespace selvano {

bool TrustedKey::Verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const {
    return Alg == "Ed25519" && Ed25519::Verify(PublicKey, message, signature);
}

bool TrustedKey::IsValidEncoding(std::string_view alg, std::span<const std::uint8_t> bytes) {
    return alg == "Ed25519" && bytes.size() == 32 && Ed25519::TryDecode(bytes).has_value();
}

}  // namespace selvano
