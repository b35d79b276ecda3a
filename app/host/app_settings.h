#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/buffer_policy.h"

namespace selvano {

// The studio settings of this computer, the file ayarlar.json in the settings
// folder (SelvanoPaths::Dir). The desk program is the only writer; the
// carrier reads some keys.
//
// One object is loaded at start-up and shared by the whole program through
// SharedSettings, which guards it: a writer changes members and saves the
// whole file under its lock. Save itself may run on several threads at once
// and each save leaves one complete file. The file holds the studio's LAN key, so it is
// written 0600 in a folder of mode 0700.
struct AppSettings {
    static constexpr const char* FileName = "ayarlar.json";

    std::string ArchiveRoot;             // archive_root
    std::optional<std::string> ArchiveId;  // archive_id
    std::string BufferDir;               // buffer_dir
    std::string StudioCode = "TST";      // studio_code
    std::optional<std::string> HotFolder;  // hot_folder
    std::optional<std::string> Theme;      // theme: "dark", "light" or the system's
    std::optional<std::string> Printer;    // printer
    std::string OutputDir;               // output_dir, absolute after Load
    std::optional<std::string> LanKey;     // lan_key
    double FifoQuotaGb = 500.0;          // fifo_quota_gb, units of 10^9 bytes
    selvano::BufferPolicy BufferPolicy = selvano::BufferPolicy::Keep;  // buffer_policy
    bool LanJobNumbers = true;           // lan_job_numbers
    bool AutoDownloadUpdates = true;     // auto_download_updates

    bool operator==(const AppSettings&) const = default;

    // Reads the file when it exists and fills the folder defaults; never
    // fails. A file that does not read whole is logged ("ayarlar okunamadı: ")
    // and kept as ayarlar-okunamadi-<yyyyMMdd-HHmmss>.json; the values that
    // do read are kept, every other key gets its start value, the result is
    // written back to the file at once (crash-safe; a failure goes to the log
    // and problem), and problem (when given) gets a Turkish line for the
    // operator. A key of the wrong JSON kind keeps its start value. Tightens
    // the file to 0600 and the folder to 0700. readOnly (a program without the settings folder's
    // lock) only reads: nothing is kept aside, written or tightened.
    static AppSettings Load(std::string* problem = nullptr, bool readOnly = false);
    // Writes the whole object crash-safe; a failure is logged
    // ("ayarlar yazılamadı: "), never thrown.
    void Save() const;

    // The file's bytes as Save writes them: two-space indent, fixed key order,
    // optional keys left out when none, no line end after the last brace.
    std::string ToJson() const;

    // The documents folder the defaults are built on: XDG_DOCUMENTS_DIR of
    // user-dirs.dirs, else ~/Documents; the settings folder when neither is
    // absolute.
    static std::string Docs();
    // The bytes without a leading UTF-8 byte-order mark (only when there are
    // more than 2 bytes).
    static std::span<const std::uint8_t> Bom(std::span<const std::uint8_t> bytes);
};

}  // namespace selvano
