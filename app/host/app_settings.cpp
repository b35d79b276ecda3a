#include "app/host/app_settings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>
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
#include "core/base/system_text.h"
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

// The keys in the order they are read.
constexpr const char* kKeys[] = {
    "archive_root", "archive_id", "buffer_dir",      "buffer_policy", "fifo_quota_gb", "studio_code", "hot_folder",
    "theme",        "printer",    "output_dir",      "lan_job_numbers", "lan_key",     "auto_download_updates",
};

// Takes every key of the right JSON kind; the names of the keys taken.
std::vector<std::string> ReadKeys(const nlohmann::json& doc, AppSettings& s) {
    std::vector<std::string> taken;
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto* v = Find(doc, key);
        if (v && v->is_string()) {
            taken.emplace_back(key);
            return v->get<std::string>();
        }
        return std::nullopt;
    };
    const auto flag = [&](const char* key, bool& member) {
        if (const auto* v = Find(doc, key); v && v->is_boolean()) {
            member = v->get<bool>();
            taken.emplace_back(key);
        }
    };
    s.ArchiveRoot = text("archive_root").value_or("");
    s.ArchiveId = text("archive_id");
    s.BufferDir = text("buffer_dir").value_or("");
    s.BufferPolicy = BufferPolicyNames::Parse(text("buffer_policy"));
    if (const auto* v = Find(doc, "fifo_quota_gb"); v && v->is_number()) {
        s.FifoQuotaGb = v->get<double>();
        taken.emplace_back("fifo_quota_gb");
    }
    if (auto code = text("studio_code")) s.StudioCode = std::move(*code);
    s.HotFolder = text("hot_folder");
    s.Theme = text("theme");
    s.Printer = text("printer");
    s.OutputDir = text("output_dir").value_or("");
    flag("lan_job_numbers", s.LanJobNumbers);
    s.LanKey = text("lan_key");
    flag("auto_download_updates", s.AutoDownloadUpdates);
    return taken;
}

// Keys that a damaged file names but whose value did not read, so they have
// their start value.
std::vector<std::string> FellBack(const std::vector<std::string>& taken, std::string_view text) {
    std::vector<std::string> out;
    for (const char* key : kKeys) {
        if (std::find(taken.begin(), taken.end(), key) != taken.end()) continue;
        std::string quoted(1, '"');
        quoted.append(key).push_back('"');
        if (text.find(quoted) != std::string_view::npos) out.emplace_back(key);
    }
    return out;
}

// Why the file did not read, in Turkish: the JSON library's messages are
// English and name its own internals.
std::string Reason(const std::exception& e, std::string_view body) {
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
        const std::size_t at = std::min<std::size_t>(parse->byte > 0 ? parse->byte - 1 : 0, body.size());
        std::size_t line = 1, column = 1;
        for (std::size_t k = 0; k < at; ++k) {
            if (body[k] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(body[k]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        if (body.empty()) return "dosya boş";
        return "JSON yazımı bozuk, satır " + std::to_string(line) + ", sütun " + std::to_string(column);
    }
    if (dynamic_cast<const nlohmann::json::exception*>(&e)) return "JSON değeri okunamadı";
    return e.what();
}

// The members of a top-level JSON object that read, as a tolerant reader
// takes them: comments count as blanks; doubled, missing or stray
// separators (",", "]") between members are passed over; a missing final
// "}" ends the object at the end of the text. A value that does not read
// (a number out of range, bad UTF-8, a NUL byte, nesting no setting has, a
// number cut off by the end of the text) is left out alone. None when the
// text does not start an object.
std::optional<nlohmann::json> Salvage(std::string_view text) {
    constexpr int kMaxDepth = 16;
    const std::size_t n = text.size();
    std::size_t i = 0;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // Moves past blanks and comments; an unclosed block comment runs to the end.
    const auto blank = [&] {
        for (;;) {
            while (i < n && isBlank(text[i])) ++i;
            if (i + 1 < n && text[i] == '/' && text[i + 1] == '/') {
                while (i < n && text[i] != '\n') ++i;
            } else if (i + 1 < n && text[i] == '/' && text[i + 1] == '*') {
                const std::size_t close = text.find("*/", i + 2);
                i = close == std::string_view::npos ? n : close + 2;
            } else {
                return;
            }
        }
    };
    // Moves past a string starting at i; false when it does not end on its
    // line (a JSON string holds no raw line end), i then at the line end.
    const auto string = [&] {
        for (++i; i < n && text[i] != '\n'; ++i) {
            if (text[i] == '\\' && i + 1 < n && text[i + 1] != '\n') ++i;
            else if (text[i] == '"') {
                ++i;
                return true;
            }
        }
        return false;
    };
    // Past the end of the line holding position k.
    const auto nextLine = [&](std::size_t k) {
        const std::size_t end = text.find('\n', k);
        return end == std::string_view::npos ? n : end + 1;
    };
    const auto parse = [](std::string_view piece) -> std::optional<nlohmann::json> {
        try {
            return nlohmann::json::parse(piece.begin(), piece.end(), nullptr, true, true);
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    };
    // Debris before the object, or a lost opening brace, still leaves the
    // members; a text with neither a brace nor a string holds none.
    while (i < n && text[i] != '{' && text[i] != '"') {
        const std::size_t before = i;
        blank();
        if (i == before) ++i;
    }
    if (i >= n) return std::nullopt;
    if (text[i] == '{') ++i;
    nlohmann::json doc = nlohmann::json::object();
    for (;;) {
        // Whatever lies between members up to the next key: separators,
        // stray closers, comments and other debris.
        while (i < n && text[i] != '"' && text[i] != '}') {
            const std::size_t before = i;
            blank();
            if (i == before) ++i;
        }
        if (i >= n) break;
        if (text[i] == '}') {
            // The end, unless members follow a stray brace.
            ++i;
            blank();
            if (i >= n) break;
            continue;
        }
        const std::size_t keyStart = i;
        // A quotation mark lost on a line costs that line, not the rest.
        if (!string()) continue;
        const auto key = parse(text.substr(keyStart, i - keyStart));
        blank();
        // A string without a colon is no key: passed over like other debris.
        if (i >= n || text[i] != ':') continue;
        ++i;
        blank();
        if (i >= n) break;
        const std::size_t valueStart = i;
        bool whole = true;
        int deepest = 0;
        if (text[i] == '"') {
            whole = string();
        } else if (text[i] == '{' || text[i] == '[') {
            int depth = 0;
            whole = false;
            while (i < n) {
                const char c = text[i];
                if (c == '"') {
                    if (!string()) break;
                    continue;
                }
                if (c == '/' && i + 1 < n && (text[i + 1] == '/' || text[i + 1] == '*')) {
                    blank();
                    continue;
                }
                ++i;
                if (c == '{' || c == '[') {
                    deepest = std::max(deepest, ++depth);
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    whole = true;
                    break;
                }
            }
        } else {
            // A number or a literal runs to the next blank or separator; one
            // that the end of the text cuts off may have lost digits.
            while (i < n && !isBlank(text[i]) && std::string_view(",}]\"/").find(text[i]) == std::string_view::npos)
                ++i;
            if (i >= n) {
                const std::string_view word = text.substr(valueStart);
                whole = word == "true" || word == "false" || word == "null";
            }
        }
        if (!whole) {
            // An unclosed string loses its line; an unclosed bracket ran to the
            // end of the text: the reading goes on after the value's line.
            if (text[valueStart] != '"') i = nextLine(valueStart);
            if (i >= n) break;
            continue;
        }
        auto v = deepest <= kMaxDepth ? parse(text.substr(valueStart, i - valueStart)) : std::nullopt;
        if (key && key->is_string() && v) doc[key->get<std::string>()] = std::move(*v);
        // A bracket that does not read may have swallowed the members after
        // it: they are read again from the next line.
        if (!v && (text[valueStart] == '{' || text[valueStart] == '[')) i = nextLine(valueStart);
    }
    return doc;
}

// Keeps an unreadable settings file under a name with the time, never over
// another file; the new name, or none when it could not be kept. A hard link
// leaves the file in place until the rescued settings replace it in one
// rename, so a reader never finds the file missing; without hard links the
// file is moved.
std::optional<std::string> KeepAside(const std::string& dir, const std::string& path) {
    const std::string stem = Join(dir, "ayarlar-okunamadi-" + TimeStamp::FileStamp());
    for (int n = 1; n < 100; ++n) {
        std::string target = stem;
        if (n > 1) target.append("-").append(std::to_string(n));
        target.append(".json");
        if (::link(path.c_str(), target.c_str()) == 0) {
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

// Writes the whole object crash-safe: a reader sees the old file or the new.
void Write(const AppSettings& s) {
    const std::string dir = SelvanoPaths::Dir();
    EnsureFolder(dir);
    const std::string text = s.ToJson();
    AtomicFile::WriteAllBytes(Join(dir, AppSettings::FileName),
                              std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), kFileMode);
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
    bool keptAside = false;
    if (fs::exists(path, ec)) {
        std::string text;
        std::optional<std::string> failure;
        bool wholeButNoObject = false;
        try {
            if (!readOnly) {
                Tighten(dir, kFolderMode);
                Tighten(path, kFileMode);
            }
            text = ReadFileBytes(path, false).value_or("");
            const auto body = Bom(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            const auto doc = nlohmann::json::parse(body.begin(), body.end());
            if (!doc.is_object()) {
                // Valid JSON of another kind is no damaged settings file.
                wholeButNoObject = true;
                throw InvalidDataError(path + ": JSON nesnesi değil");
            }
            ReadKeys(doc, s);
        } catch (const std::exception& e) {
            const auto body = Bom(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            failure = SystemText::Turkish(
                Reason(e, std::string_view(reinterpret_cast<const char*>(body.data()), body.size())));
        }
        if (failure) {
            // What can be read of the file stays; the file itself is kept
            // aside before any save replaces it.
            s = AppSettings{};
            const auto body = Bom(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            const std::string_view bodyText(reinterpret_cast<const char*>(body.data()), body.size());
            std::vector<std::string> taken;
            if (auto doc = wholeButNoObject ? std::nullopt : Salvage(bodyText)) taken = ReadKeys(*doc, s);
            const auto aside =
                readOnly || (text.empty() && !fs::exists(path, ec)) ? std::nullopt : KeepAside(dir, path);
            const std::vector<std::string> fell = FellBack(taken, bodyText);
            std::string keys;
            for (const std::string& k : fell) keys += (keys.empty() ? "" : ", ") + k;
            Log::Write("ayarlar okunamadı: " + *failure);
            std::string message = "Ayarlar dosyası okunamadı (" + *failure + "); ";
            message += aside ? "dosya " + *aside + " olarak saklandı, okunabilen ayarlar kullanılıyor."
                             : "dosya yerinde bırakıldı, okunabilen ayarlar kullanılıyor.";
            if (!keys.empty()) message += " Başlangıç değerine dönen ayarlar: " + keys + ".";
            if (aside) Log::Write("okunamayan ayarlar dosyası saklandı: " + *aside);
            if (!keys.empty()) Log::Write("başlangıç değerine dönen ayarlar: " + keys);
            if (problem) *problem = message;
            keptAside = aside.has_value();
        }
    }
    ApplyFolderDefaults(s, dir);
    if (keptAside) {
        // The rescued values go back to the file at once: the next start and
        // the carrier read them, not the start values. A failed write loses
        // nothing: the kept copy stays, and with a hard link the damaged file
        // too, to be rescued again.
        try {
            Write(s);
            Log::Write("okunabilen ayarlar ayarlar.json dosyasına yazıldı");
        } catch (const std::exception& e) {
            const std::string reason = SystemText::Turkish(e.what());
            Log::Write("ayarlar yazılamadı: " + reason);
            if (problem)
                *problem += " Okunabilen ayarlar ayarlar.json dosyasına yazılamadı (" + reason +
                            "); saklanan kopya yerinde duruyor.";
        }
    }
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
        Write(*this);
    } catch (const std::exception& e) {
        Log::Write(std::string("ayarlar yazılamadı: ") + e.what());
    }
}

}  // namespace selvano
