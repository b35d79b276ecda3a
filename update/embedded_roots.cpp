/*
 * Builds a trust store from the key text compiled into the program, decoding that text again on
 * each CreateRelease call.
 */
#include "update/embedded_roots.h"

#include "update/b64.h"

namespace selvano {

#ifndef SELVANO_RELEASE_KEY
#error "SELVANO_RELEASE_KEY is set by the build"
#endif

std::string_view EmbeddedRoots::ReleaseKeyText() { return SELVANO_RELEASE_KEY; }

TrustStore EmbeddedRoots::CreateRelease() {
    TrustStore store;
    store.Add(TrustedKey{std::string(ReleaseKid), "Ed25519", B64::Decode(ReleaseKeyText())});
    return store;
}

}  // namespace selvano
