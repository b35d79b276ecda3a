#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "update/http_client.h"
#include "update/update_manifest.h"

namespace selvano {

// A download failure the downloader detected or met; Inner holds the error
// that caused it, when there was one.
class UpdateDownloadException : public Error {
public:
    explicit UpdateDownloadException(const std::string& message, std::exception_ptr inner = nullptr)
        : Error(message), inner_(std::move(inner)) {}
    std::exception_ptr Inner() const { return inner_; }

private:
    std::exception_ptr inner_;
};

// Fetches a release file into a folder and proves it is the file the signed
// manifest describes (length and SHA-256). The data goes to "<name>.part",
// created new, and is renamed to the final name only after every check;
// a failure leaves neither file behind.
//
// One downloader serves one download; the update service runs one at a time.
class UpdateDownloader {
public:
    static constexpr std::size_t BlockSize = 65536;

    // No client means the shared download client.
    explicit UpdateDownloader(std::shared_ptr<const HttpClient> client = nullptr);

    std::string UserAgent = "Selvano";

    // The full path of the verified file in folder. Failures from the
    // network on are UpdateDownloadException; OperationCanceledError passes.
    std::string Download(const UpdateFile& file, const std::string& folder, std::stop_token stop = {}) const;

    // The file exists, has exactly size bytes and that SHA-256 (any case).
    static bool Verify(const std::string& path, std::int64_t size, std::string_view sha256,
                       std::stop_token stop = {});
    // The last path segment of url; throws UpdateDownloadException
    // "geçersiz dosya adı" unless it is [A-Za-z0-9._-]+ not starting with ".".
    static std::string FileName(std::string_view url);
    // Deletes every file directly in folder except keep.
    static void Cleanup(const std::string& folder, const std::optional<std::string>& keep);
    // Deletes a file; failures and a missing file are ignored.
    static void TryDelete(const std::string& path) noexcept;

private:
    std::shared_ptr<const HttpClient> client_;
};

}  // namespace selvano
