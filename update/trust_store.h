#pragma once

#include <map>
#include <string>

#include "update/trusted_key.h"

namespace selvano {

// The keys that may sign envelopes, by exact (case-sensitive) key id.
// Filled once, then only read: safe to read from any thread.
class TrustStore {
public:
    // Stores the key under its id, replacing an earlier one; returns the
    // store. A key that is no usable public key of its algorithm throws
    // ArgumentError "invalid <alg> public key for kid '<kid>'" and leaves the
    // store unchanged.
    TrustStore& Add(const TrustedKey& key);
    // None when no key has that id.
    const TrustedKey* Find(const std::string& kid) const;
    std::size_t Size() const { return keys_.size(); }

private:
    std::map<std::string, TrustedKey, std::less<>> keys_;
};

}  // namespace selvano
