/*
 * Keeps public keys in a map by id, admits only those whose encoding TrustedKey accepts, and hands
 * out pointers to the stored entries, not copies.
 */
#include "update/trust_store.h"

#include "core/base/errors.h"

namespace selvano {

TrustStore& TrustStore::Add(const TrustedKey& key) {
    if (!TrustedKey::IsValidEncoding(key.Alg, key.PublicKey)) {
        throw ArgumentError("invalid " + key.Alg + " public key for kid '" + key.Kid + "'");
    }
    keys_.insert_or_assign(key.Kid, key);
    return *this;
}

const TrustedKey* TrustStore::Find(const std::string& kid) const {
    auto it = keys_.find(kid);
    return it == keys_.end() ? nullptr : &it->second;
}

}  // namespace selvano
