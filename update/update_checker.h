#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "update/envelope_verifier.h"
#include "update/http_client.h"
#include "update/update_check_result.h"

namespace selvano {

// One update check: GET <base>v1/updates/<channel>, the signed envelope
// verified against the trust store, the manifest judged against this
// program's version and platform. Network, reply and signature problems end
// as results, never as exceptions.
//
// One checker serves one check; the shared client may serve many at once.
class UpdateChecker {
public:
    // Replies larger than this are refused as invalid.
    static constexpr std::size_t MaxReplyBytes = 1 << 20;

    // No base address means DefaultServiceBaseAddress, no client the shared
    // check client. A base address that is neither https nor on a loopback
    // host throws ArgumentError "update API must use HTTPS".
    UpdateChecker(TrustStore store, std::string currentVersion, std::string platformId,
                  std::optional<std::string> baseAddress = std::nullopt,
                  std::shared_ptr<const HttpClient> client = nullptr);

    std::string Channel = "stable";
    std::string UserAgent = "Selvano";

    // Cancellation through stop ends it with OperationCanceledError.
    UpdateCheckResult Check(std::stop_token stop = {}) const;
    UpdateCheckResult Evaluate(const Envelope& env) const;

    // Whether a release file may be downloaded from url.
    static bool IsAllowedUrl(std::string_view url);
    static bool IsSha256Hex(std::string_view text);

    // "https://" + the download host + "/indir/files/".
    static std::string AllowedDownloadPrefix();
    static std::string DefaultServiceBaseAddress();
    // SELVANO_API_URL when set, not empty and an absolute address ("/"
    // appended when missing), else DefaultServiceBaseAddress. Read afresh on
    // every call.
    static std::string ServiceBaseAddress();

    const std::string& BaseAddress() const { return base_; }

private:
    EnvelopeVerifier verifier_;
    std::string currentVersion_;
    std::string platformId_;
    std::string base_;
    std::shared_ptr<const HttpClient> client_;
};

}  // namespace selvano
