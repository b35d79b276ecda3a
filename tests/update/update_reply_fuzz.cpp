// libFuzzer target for everything the update check reads from the network:
// the reply body through the envelope checks, base64url, versions and the
// Ed25519 point decoding.

#include <cstdlib>
#include <string_view>

#include "core/base/errors.h"
#include "update/b64.h"
#include "update/ed25519.h"
#include "update/sem_ver.h"
#include "update/update_checker.h"

using namespace selvano;

namespace {

// Built on the first input and reused, so later inputs pay for the evaluation and not for the
// setup.
const UpdateChecker& Checker() {
    static const UpdateChecker checker = [] {
        std::vector<std::uint8_t> key = B64::Decode("11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo");
        TrustStore store;
        store.Add({"selvano-release-1", "Ed25519", key});
        return UpdateChecker(store, "1.0.0", "linux-x64", "https://api.example/");
    }();
    return checker;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        // Malformed JSON is normal for fuzzed input and is swallowed. Another exception leaves the
        // function and is reported as a crash.
        auto reply = CoreJson::Read<UpdateResponse>(text);
        if (reply && reply->Update) (void)Checker().Evaluate(*reply->Update);
    } catch (const JsonFormatError&) {
    }

    std::vector<std::uint8_t> bytes;
    // Text with "=" is left out of the round trip. For the rest, encoding the decoded bytes must
    // give back the same text.
    if (B64::TryDecode(text, bytes) && text.find('=') == std::string_view::npos && B64::Encode(bytes) != text) {
        std::abort();  // one text per byte string
    }

    if (SemVer::Compare(text, text) != 0) std::abort();
    const std::string_view half = text.substr(0, size / 2), rest = text.substr(size / 2);
    // Swapping the sides must flip the sign, also when one or both halves are no version.
    if (SemVer::Compare(half, rest) != -SemVer::Compare(rest, half)) std::abort();

    if (size >= 32) {
        const std::span<const std::uint8_t> enc(data, 32);
        if (auto p = Ed25519::TryDecode(enc)) {
            auto again = Ed25519::Encode(*p);
            if (!std::equal(again.begin(), again.end(), enc.begin())) std::abort();  // canonical only
        }
        // Bytes 0 to 31 are the key, 32 to 95 the signature and the rest the message, which is
        // empty at exactly 96 bytes.
        if (size >= 96) (void)Ed25519::Verify(enc, std::span(data + 96, size - 96), std::span(data + 32, 64));
    }
    return 0;
}
