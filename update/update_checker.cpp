/*
 * Asks the update service for an envelope and decides whether it offers this installation a newer
 * file. Check fetches and parses the reply, then hands the envelope to Evaluate, which opens it
 * with the trusted keys before it looks at channel, version, file, address, size and hash.
 * Request, format and envelope failures come back as a status with a detail text, while a
 * cancellation from the client passes through as an exception.
 */
#include "update/update_checker.h"

#include <cstdlib>

#include "update/sem_ver.h"
#include "update/url.h"

namespace selvano {

std::string_view UpdateCheckStatusName(UpdateCheckStatus s) {
    switch (s) {
        case UpdateCheckStatus::UpToDate: return "UpToDate";
        case UpdateCheckStatus::Available: return "Available";
        case UpdateCheckStatus::NoRelease: return "NoRelease";
        case UpdateCheckStatus::Network: return "Network";
        case UpdateCheckStatus::Invalid: return "Invalid";
        case UpdateCheckStatus::ForeignUrl: return "ForeignUrl";
        case UpdateCheckStatus::NoFileForPlatform: return "NoFileForPlatform";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "?";
}

std::string UpdateChecker::AllowedDownloadPrefix() {
    return std::string("https://") + SELVANO_DOWNLOAD_HOST + "/indir/files/";
}

std::string UpdateChecker::DefaultServiceBaseAddress() { return SELVANO_UPDATE_API_URL; }

std::string UpdateChecker::ServiceBaseAddress() {
    const char* env = std::getenv("SELVANO_API_URL");
    if (env && *env) {
        std::string value = env;
        if (!value.ends_with('/')) value += '/';
        if (Url::Parse(value)) return value;
    }
    // An unset, empty or unparsable variable falls back to the built-in address without an error.
    return DefaultServiceBaseAddress();
}

UpdateChecker::UpdateChecker(TrustStore store, std::string currentVersion, std::string platformId,
                             std::optional<std::string> baseAddress, std::shared_ptr<const HttpClient> client)
    : verifier_(std::move(store)),
      currentVersion_(std::move(currentVersion)),
      platformId_(std::move(platformId)),
      base_(baseAddress ? std::move(*baseAddress) : DefaultServiceBaseAddress()),
      client_(client ? std::move(client) : HttpClient::SharedCheckClient()) {
    auto url = Url::Parse(base_);
    // Another scheme than https is accepted only for a loopback host. The test reads base_ because
    // baseAddress has been moved from.
    if (!url || (url->Scheme != "https" && !Url::IsLoopbackHost(url->Host))) {
        throw ArgumentError("update API must use HTTPS");
    }
}

UpdateCheckResult UpdateChecker::Check(std::stop_token stop) const {
    auto address = Url::Resolve(base_, "v1/updates/" + Url::EscapeDataString(Channel));
    if (!address) return {UpdateCheckStatus::Network, {}, {}, "bad address " + base_};
    HttpClient::Reply reply;
    try {
        reply = client_->Get(*address, {"Accept: application/json", "User-Agent: " + UserAgent}, MaxReplyBytes,
                             stop);
    } catch (const HttpRequestError& e) {
        std::string detail = e.TimedOut() ? "timeout: " + std::string(e.what()) : std::string(e.what());
        return {UpdateCheckStatus::Network, {}, {}, detail};
    }
    // Tested before the general status range, because 404 means that nothing is released and not
    // that the request failed.
    if (reply.Status == 404) return {UpdateCheckStatus::NoRelease, {}, {}, {}};
    if (reply.Status < 200 || reply.Status > 299) {
        return {UpdateCheckStatus::Network, {}, {}, "HTTP " + std::to_string(reply.Status)};
    }
    // Must come before parsing, as Body is cut off at the cap.
    if (reply.TooLarge) return {UpdateCheckStatus::Invalid, {}, {}, "reply larger than 1 MiB"};
    std::optional<UpdateResponse> response;
    try {
        response = CoreJson::Read<UpdateResponse>(reply.Body);
    } catch (const JsonFormatError& e) {
        return {UpdateCheckStatus::Invalid, {}, {}, e.what()};
    }
    if (!response || !response->Update) return {UpdateCheckStatus::Invalid, {}, {}, "no envelope"};
    return Evaluate(*response->Update);
}

UpdateCheckResult UpdateChecker::Evaluate(const Envelope& env) const {
    using S = UpdateCheckStatus;
    // An update envelope has to name a key that is itself in the store, so one that brings a
    // certificate is refused before it is opened.
    if (env.Cert) return {S::Invalid, {}, {}, "update envelope must not carry a cert"};
    if (env.Alg != "Ed25519") return {S::Invalid, {}, {}, "update envelope must be Ed25519"};
    if (!verifier_.Store().Find(env.Kid)) return {S::Invalid, {}, {}, "unknown release key " + env.Kid};
    UpdateManifest manifest;
    try {
        manifest = verifier_.Open<UpdateManifest>(&env, "update");
    } catch (const EnvelopeException& e) {
        return {S::Invalid, {}, {}, e.what()};
    }
    // From here on the manifest goes into the result even when it is refused.
    if (manifest.Channel != Channel) return {S::Invalid, manifest, {}, "channel " + manifest.Channel};
    // Without this test a bad version would rank below a valid current one and be reported as
    // UpToDate.
    if (!SemVer::TryParse(manifest.Version)) return {S::Invalid, manifest, {}, "bad version " + manifest.Version};
    // An equal version is up to date as well. If currentVersion_ is no version itself, any valid
    // one counts as newer.
    if (SemVer::Compare(manifest.Version, currentVersion_) <= 0) return {S::UpToDate, manifest, {}, {}};
    const UpdateFile* file = nullptr;
    for (const auto& f : manifest.Files) {
        if (f.Platform == platformId_) {
            // When a platform is listed twice, the first entry wins.
            file = &f;
            break;
        }
    }
    if (!file) return {S::NoFileForPlatform, manifest, {}, platformId_};
    UpdateFile chosen = *file;
    if (!IsAllowedUrl(chosen.Url)) return {S::ForeignUrl, manifest, chosen, chosen.Url};
    if (chosen.Size > 0 && IsSha256Hex(chosen.Sha256)) return {S::Available, manifest, chosen, {}};
    return {S::Invalid, manifest, chosen, "missing size/sha256"};
}

bool UpdateChecker::IsAllowedUrl(std::string_view text) {
    const std::string prefix = AllowedDownloadPrefix();
    // The prefix ends in a slash, so a longer host name that merely begins with the allowed one
    // does not match. The parsed parts are tested as well, so that spelling and parsed meaning
    // have to agree.
    if (!text.starts_with(prefix)) return false;
    auto url = Url::Parse(text);
    if (!url) return false;
    if (url->Scheme != "https") return false;
    if (url->Host != SELVANO_DOWNLOAD_HOST) return false;
    if (url->Port != 443 || url->HasUser) return false;
    if (url->Path.size() < 13 || !url->Path.starts_with("/indir/files/")) return false;
    if (url->Query || url->Fragment) return false;
    // These tests cover the whole text: ".." could lead out of the folder, "%" could hide dots or
    // slashes, and some parsers read a backslash as a slash. A file name such as a..b is refused
    // too.
    return text.find("..") == std::string_view::npos && text.find('%') == std::string_view::npos &&
           text.find('\\') == std::string_view::npos;
}

bool UpdateChecker::IsSha256Hex(std::string_view text) {
    // SHA-256 has 32 bytes, two digits each; either letter case passes.
    if (text.size() != 64) return false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace selvano
