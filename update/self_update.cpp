/*
 * Decides whether the running program is an AppImage that can replace itself, and supplies the
 * pieces for the replacement. Blocker checks the environment variables against the real executable
 * path and the mount table and returns a reason text or none. WriteScript puts a shell script on
 * disk, and StartDetached runs a program in a new session with a reduced environment. The script
 * of ScriptText moves the new file only after the old process has ended, so that process has to
 * exit within about five minutes of the start.
 */
#include "update/self_update.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "archive/atomic_file.h"
#include "archive/file_bytes.h"
#include "core/base/errors.h"

extern char** environ;

namespace selvano {

namespace fs = std::filesystem;

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& field) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            // Three octal digits make one byte: \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A
            // backslash without three such digits after it is copied as it stands.
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::optional<std::string> Canonical(const std::string& path) {
    std::error_code ec;
    auto c = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return c.string();
}

bool IsInside(const std::string& path, const std::string& folder) {
    // The separator test keeps /tmp/app2/x from counting as inside /tmp/app. The folder itself is
    // not inside either. This compares text, so both paths must be canonical.
    return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

SelfUpdateEnvironment SelfUpdateEnvironment::Current() {
    SelfUpdateEnvironment env;
    if (const char* v = std::getenv("APPIMAGE")) env.AppImage = v;
    if (const char* v = std::getenv("APPDIR")) env.AppDir = v;
    std::error_code ec;
    // A failed read leaves Executable empty; Blocker cannot resolve that and reports
    // ForeignAppImage.
    env.Executable = fs::read_symlink("/proc/self/exe", ec).string();
    return env;
}

std::optional<SelfUpdate::Mount> SelfUpdate::MountAt(const std::string& mountInfoText, const std::string& mountPoint) {
    std::optional<Mount> found;
    std::istringstream lines(mountInfoText);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 5 || Unescape(f[4]) != mountPoint) continue;
        // From index 6 on come optional fields, as many as the kernel likes, up to a lone "-";
        // type and source follow it. In "36 35 98:0 / /mnt rw shared:1 - fuse src rw" the dash is
        // at 7, so the type is f[8] and the source f[9]. A later match replaces an earlier one,
        // because a mount stacked on top is listed further down.
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 2 < f.size()) found = Mount{Unescape(f[dash + 1]), Unescape(f[dash + 2])};
    }
    return found;
}

bool SelfUpdate::IsMountOf(const Mount& mount, const std::string& appImage) {
    if (mount.FsType != "fuse" && !mount.FsType.starts_with("fuse.")) return false;
    const std::string name = fs::path(appImage).filename().string();
    // appImage must be canonical, since it is compared as text. For /opt/A.AppImage the source may
    // be that path or "A.AppImage", or the type "fuse.A.AppImage". A source that does not resolve
    // is compared unresolved.
    return Canonical(mount.Source).value_or(mount.Source) == appImage || mount.Source == name ||
           mount.FsType == "fuse." + name;
}

std::optional<std::string> SelfUpdate::Blocker(const SelfUpdateEnvironment& env) {
    std::error_code ec;
    if (!env.AppImage || env.AppImage->empty() || !fs::is_regular_file(*env.AppImage, ec)) return NotAppImage;
    auto appImage = Canonical(*env.AppImage);
    auto appDir = env.AppDir && !env.AppDir->empty() ? Canonical(*env.AppDir) : std::nullopt;
    auto exe = Canonical(env.Executable);
    // All three paths are resolved first, so that a symbolic link in one of them does not spoil
    // the text comparisons here and in the mount test.
    if (!appImage || !appDir || !exe || !IsInside(*exe, *appDir)) return ForeignAppImage;
    std::optional<std::string> text;
    try {
        text = ReadFileBytes(env.MountInfo);
    } catch (const IoError&) {
    }
    // When reading the mount table failed with IoError, text is empty and the answer is
    // ForeignAppImage: without proof of the mount there is no self-update.
    auto mount = text ? MountAt(*text, *appDir) : std::nullopt;
    if (!mount || !IsMountOf(*mount, *appImage)) return ForeignAppImage;
    return std::nullopt;
}

std::string SelfUpdate::ScriptText() {
    // kill -0 sends no signal and only tests whether the process exists. When the count of
    // half-second waits passes 600, the script deletes the new file and exits without starting
    // anything. The hash is taken right before the move, and an empty or different one deletes the
    // new file. The last line runs after success and failure alike, so a failed replacement
    // reopens the program still at the old path.
    return R"(#!/bin/sh
# Selvano update: replaces the program file with the new one and reopens it once the old process has ended.
pid="$1"
old="$2"
new="$3"
log="$4"
sha="$5"
exec >>"$log" 2>&1
n=0
while kill -0 "$pid" 2>/dev/null; do
  sleep 0.5
  n=$((n + 1))
  if [ "$n" -gt 600 ]; then
    rm -f "$new"
    exit 1
  fi
done
chmod +x "$new"
sum=$(sha256sum <"$new" 2>/dev/null | cut -d ' ' -f 1)
if [ -z "$sha" ] || [ "$sum" != "$sha" ]; then
  echo "doğrulanamadı"
  rm -f "$new"
elif mv -f "$new" "$old"; then
  echo "$(date) değiştirildi"
else
  echo "taşınamadı"
  rm -f "$new"
fi
nohup "$old" >/dev/null 2>&1 &
)";
}

std::string SelfUpdate::WriteScript(const std::string& folder, const std::string& name, const std::string& text) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw IoError("klasör oluşturulamadı: " + folder + ": " + ec.message());
    std::string body;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before LF is dropped, since the shell would read it as part of the
        // last word on the line; a lone CR stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        body.push_back(text[i]);
    }
    body.push_back('\n');
    const std::string path = PathIn(folder, name);
    AtomicFile::WriteAllText(path, body);
    if (::chmod(path.c_str(), 0700) != 0) throw IoError("izin verilemedi: " + path);
    return path;
}

std::vector<std::string> SelfUpdate::HelperEnvironment(char** env, const std::optional<std::string>& appDir) {
    // The "=" makes each entry match a whole name: APPDIR_X=1 stays. PATH is dropped too, so that
    // the fixed one added at the end is the only one.
    static const char* const Dropped[] = {"APPIMAGE=", "APPDIR=", "OWD=", "ARGV0=", "APPIMAGE_UUID=", "PATH="};
    std::vector<std::string> out;
    for (char** e = env; e && *e; ++e) {
        std::string_view entry(*e);
        bool drop = false;
        for (const char* d : Dropped) drop = drop || entry.starts_with(d);
        // Library and plug-in paths into the mount stop working once the
        // program has ended.
        if (appDir && !appDir->empty() && entry.find(*appDir) != std::string_view::npos) drop = true;
        if (!drop) out.emplace_back(entry);
    }
    out.emplace_back("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    return out;
}

void SelfUpdate::StartDetached(const std::string& program, const std::vector<std::string>& args,
                               const std::string& folder, const std::optional<std::string>& appDir) {
    std::vector<std::string> argvText;
    argvText.push_back(program);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers, like those in envp, lead into the strings' own buffers, so both text vectors
    // must be complete before this and stay unchanged until posix_spawn has returned.
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = HelperEnvironment(environ, appDir);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The child carries out these actions in the order added, before it executes the program:
    // streams 0 to 2 first, then everything from 3 up is closed.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A blocked signal stays blocked and an ignored one stays ignored across exec, so the helper
    // would otherwise inherit both from this process.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno. Its result is kept so that
    // both objects are destroyed before the throw.
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw InvalidOperationError("yardımcı başlatılamadı");
}

}  // namespace selvano
