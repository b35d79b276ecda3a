#include "app/host/app_settings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <nlohmann/json.hpp>

#include "app/services/log.h"
#include "archive/atomic_file.h"
#include "archive/file_bytes.h"
#include "archive/selvano_paths.h"
#include "archive/time_stamp.h"
#include "core/base/errors.h"
#include "core/base/regular_file.h"
#include "core/json/json_writer.h"

namespace fs = std::filesystem;

namespace selvano {

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string Home() {
    std::string home = Env("HOME");
    if (home.empty()) {
        if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    return home;
}

// XDG_DOCUMENTS_DIR of user-dirs.dirs, "$HOME" expanded; empty when absent.
std::string XdgDocuments(const std::string& home) {
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/') config = home + "/.config";
    std::string text;
    try {
        text = RegularFile::Read(config + "/user-dirs.dirs").value_or("");
    } catch (const IoError&) {
    }
    std::istringstream in(text);
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.starts_with("$HOME")) value = home + value.substr(5);
        return value;
    }
    return {};
}

std::string Join(const std::string& folder, const std::string& name) { return (fs::path(folder) / name).string(); }

// Removes group and other bits from our own file or folder; a shared folder
// such as /tmp (sticky) is left alone.
void Tighten(const std::string& path, mode_t wanted) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & S_ISVTX)) return;
    const mode_t mode = st.st_mode & 07777;
    if ((mode & ~wanted & 0077) == 0) return;
    ::chmod(path.c_str(), mode & ~(~wanted & 0077));
}

// Creates the settings folder 0700 (missing parents with the usual mode).
void EnsureFolder(const std::string& folder) {
    std::error_code ec;
    const fs::path parent = fs::path(folder).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST)
        throw IoError("klasör oluşturulamadı: " + folder + ": " + std::strerror(errno));
    Tighten(folder, kFolderMode);
}

const nlohmann::json* Find(const nlohmann::json& doc, const char* key) {
    const auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
}

void ReadKeys(const nlohmann::json& doc, AppSettings& s) {
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto* v = Find(doc, key);
        if (v && v->is_string()) return v->get<std::string>();
        return std::nullopt;
    };
    const auto flag = [&](const char* key, bool& member) {
        if (const auto* v = Find(doc, key); v && v->is_boolean()) member = v->get<bool>();
    };
    s.ArchiveRoot = text("archive_root").value_or("");
    s.ArchiveId = text("archive_id");
    s.BufferDir = text("buffer_dir").value_or("");
    s.BufferPolicy = BufferPolicyNames::Parse(text("buffer_policy"));
    if (const auto* v = Find(doc, "fifo_quota_gb"); v && v->is_number()) s.FifoQuotaGb = v->get<double>();
    if (auto code = text("studio_code")) s.StudioCode = std::move(*code);
    s.HotFolder = text("hot_folder");
    s.Theme = text("theme");
    s.Printer = text("printer");
    s.OutputDir = text("output_dir").value_or("");
    flag("lan_job_numbers", s.LanJobNumbers);
    s.LanKey = text("lan_key");
    flag("auto_download_updates", s.AutoDownloadUpdates);
}

// The members of a top-level JSON object whose values each read alone: a
// value that does not read (a number out of range, bad UTF-8, a NUL byte,
// nesting no setting has) is left out, and a file cut short gives the
// members before the cut. None when the text does not start an object.
std::optional<nlohmann::json> Salvage(std::string_view text) {
    constexpr int kMaxDepth = 16;
    std::size_t i = 0;
    const auto blank = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    };
    // Moves past a string starting at i; false when it does not end.
    const auto string = [&] {
        for (++i; i < text.size(); ++i) {
            if (text[i] == '\\') ++i;
            else if (text[i] == '"') {
                ++i;
                return true;
            }
        }
        return false;
    };
    const auto parse = [](std::string_view piece) -> std::optional<nlohmann::json> {
        try {
            return nlohmann::json::parse(piece.begin(), piece.end());
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    };
    blank();
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    ++i;
    nlohmann::json doc = nlohmann::json::object();
    for (;;) {
        blank();
        if (i >= text.size() || text[i] != '"') break;
        const std::size_t keyStart = i;
        if (!string()) break;
        const auto key = parse(text.substr(keyStart, i - keyStart));
        blank();
        if (i >= text.size() || text[i] != ':') break;
        ++i;
        blank();
        const std::size_t valueStart = i;
        int depth = 0, deepest = 0;
        bool ended = false;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                if (!string()) break;
                continue;
            }
            if (c == '{' || c == '[') deepest = std::max(deepest, ++depth);
            else if (c == '}' || c == ']') {
                if (depth == 0) {
                    ended = c == '}';
                    break;
                }
                --depth;
            } else if (c == ',' && depth == 0) {
                ended = true;
                break;
            }
            ++i;
        }
        if (!ended) break;
        std::string_view value = text.substr(valueStart, i - valueStart);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\n' ||
                                  value.back() == '\r'))
            value.remove_suffix(1);
        if (key && key->is_string() && deepest <= kMaxDepth)
            if (auto v = parse(value)) doc[key->get<std::string>()] = std::move(*v);
        if (text[i] == '}') break;
        ++i;
    }
    return doc;
}

// Moves an unreadable settings file aside under a name with the time, never
// over another file; the new name, or none when it could not be moved.
std::optional<std::string> KeepAside(const std::string& dir, const std::string& path) {
    const std::string stem = Join(dir, "ayarlar-okunamadi-" + TimeStamp::FileStamp());
    for (int n = 1; n < 100; ++n) {
        std::string target = stem;
        if (n > 1) target.append("-").append(std::to_string(n));
        target.append(".json");
        if (::link(path.c_str(), target.c_str()) == 0) {
            ::unlink(path.c_str());
            AtomicFile::FsyncDirectory(dir);
            return target;
        }
        if (errno == EEXIST) continue;
        // A file system without hard links: a plain rename to a free name.
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT && ::rename(path.c_str(), target.c_str()) == 0) {
            AtomicFile::FsyncDirectory(dir);
            return target;
        }
        break;
    }
    return std::nullopt;
}

void ApplyFolderDefaults(AppSettings& s, const std::string& settingsDir) {
    if (s.ArchiveRoot.empty()) s.ArchiveRoot = AppSettings::Docs();
    if (s.BufferDir.empty()) s.BufferDir = Join(settingsDir, "tampon");
    if (s.OutputDir.empty()) s.OutputDir = Join(Join(AppSettings::Docs(), "Selvano"), "Cikti");
    if (!s.OutputDir.starts_with('/')) s.OutputDir = Join(settingsDir, "Cikti");
}

}  // namespace

std::span<const std::uint8_t> AppSettings::Bom(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return bytes.subspan(3);
    return bytes;
}

std::string AppSettings::Docs() {
    const std::string home = Home();
    std::string docs = XdgDocuments(home);
    if (docs.empty() || docs.front() != '/') docs = Join(home, "Documents");
    if (docs.empty() || docs.front() != '/') return SelvanoPaths::Dir();
    return docs;
}

AppSettings AppSettings::Load(std::string* problem, bool readOnly) {
    AppSettings s;
    const std::string dir = SelvanoPaths::Dir();
    const std::string path = Join(dir, FileName);
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::string text;
        std::optional<std::string> failure;
        try {
            if (!readOnly) {
                Tighten(dir, kFolderMode);
                Tighten(path, kFileMode);
            }
            text = ReadFileBytes(path, false).value_or("");
            const auto body = Bom(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            const auto doc = nlohmann::json::parse(body.begin(), body.end());
            if (!doc.is_object()) throw InvalidDataError(path + ": JSON nesnesi değil");
            ReadKeys(doc, s);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure) {
            // What can be read of the file stays; the file itself is kept
            // aside before any save replaces it.
            s = AppSettings{};
            const auto body = Bom(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            if (auto doc = Salvage(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())))
                ReadKeys(*doc, s);
            const auto aside =
                readOnly || (text.empty() && !fs::exists(path, ec)) ? std::nullopt : KeepAside(dir, path);
            std::string message = "ayarlar okunamadı: " + *failure;
            Log::Write(message);
            message = "Ayarlar dosyası okunamadı (" + *failure + "); ";
            message += aside ? "dosya " + *aside + " olarak saklandı, okunabilen ayarlar kullanılıyor."
                             : "dosya yerinde bırakıldı, okunabilen ayarlar kullanılıyor.";
            if (aside) Log::Write("okunamayan ayarlar dosyası saklandı: " + *aside);
            if (problem) *problem = message;
        }
    }
    ApplyFolderDefaults(s, dir);
    return s;
}

std::string AppSettings::ToJson() const {
    JsonWriter w(JsonWriter::Archive());
    const auto optional = [&](const char* key, const std::optional<std::string>& value) {
        if (value) w.Key(key).String(*value);
    };
    w.BeginObject();
    w.Key("archive_root").String(ArchiveRoot);
    w.Key("studio_code").String(StudioCode);
    w.Key("output_dir").String(OutputDir);
    optional("archive_id", ArchiveId);
    w.Key("buffer_dir").String(BufferDir);
    w.Key("buffer_policy").String(BufferPolicyNames::Key(BufferPolicy));
    w.Key("fifo_quota_gb").Double(FifoQuotaGb);
    optional("hot_folder", HotFolder);
    optional("theme", Theme);
    optional("printer", Printer);
    w.Key("lan_job_numbers").Bool(LanJobNumbers);
    optional("lan_key", LanKey);
    w.Key("auto_download_updates").Bool(AutoDownloadUpdates);
    w.EndObject();
    return w.Take();
}

void AppSettings::Save() const {
    try {
        const std::string dir = SelvanoPaths::Dir();
        EnsureFolder(dir);
        const std::string text = ToJson();
        AtomicFile::WriteAllBytes(Join(dir, FileName),
                                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                  kFileMode);
    } catch (const std::exception& e) {
        Log::Write(std::string("ayarlar yazılamadı: ") + e.what());
    }
}

}  // namespace selvano
