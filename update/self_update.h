#pragma once

#include <optional>
#include <string>
#include <vector>

namespace selvano {

// What the self-update needs to know of the running installation.
struct SelfUpdateEnvironment {
    // $APPIMAGE: the AppImage file the AppImage runtime started.
    std::optional<std::string> AppImage;
    // $APPDIR: where the runtime mounted that file.
    std::optional<std::string> AppDir;
    // The running program (/proc/self/exe).
    std::string Executable;
    std::string MountInfo = "/proc/self/mountinfo";

    static SelfUpdateEnvironment Current();
};

// The AppImage self-update: the blocker test, the replacement script and the
// detached start. Stateless.
struct SelfUpdate {
    static constexpr const char* NotAppImage = "AppImage değil (.deb / elle kurulum)";
    static constexpr const char* ForeignAppImage = "APPIMAGE bu programı başlatan dosya değil";

    // None when this installation can replace itself. Besides an existing
    // $APPIMAGE, the running program must lie inside $APPDIR and $APPDIR must
    // be the FUSE mount of $APPIMAGE, so that a copy started from another
    // AppImage's environment never overwrites that other program.
    static std::optional<std::string> Blocker(const SelfUpdateEnvironment& env);

    struct Mount {
        std::string FsType;
        std::string Source;
        bool operator==(const Mount&) const = default;
    };
    // The topmost mount at mountPoint in a mountinfo text; none when nothing
    // is mounted there.
    static std::optional<Mount> MountAt(const std::string& mountInfoText, const std::string& mountPoint);
    // The AppImage runtime mounts its file with FUSE; the kernel shows the
    // file's path or its name as the source, or its name as the subtype.
    static bool IsMountOf(const Mount& mount, const std::string& appImage);

    // The script run by /bin/sh with: process id, old file, new file, log
    // file, SHA-256 of the new file.
    static std::string ScriptText();

    // Writes text (CR LF as LF, one LF added) to folder/name with mode 0700,
    // creating the folder; returns the path.
    static std::string WriteScript(const std::string& folder, const std::string& name, const std::string& text);

    // Starts program with args (no shell) in folder, in its own session,
    // standard streams on /dev/null, no other descriptor inherited, and the
    // AppImage runtime's variables dropped. Nothing waits for it.
    // InvalidOperationError "yardımcı başlatılamadı" when no process starts.
    static void StartDetached(const std::string& program, const std::vector<std::string>& args,
                              const std::string& folder, const std::optional<std::string>& appDir);

    // The environment the detached helper gets.
    static std::vector<std::string> HelperEnvironment(char** environ, const std::optional<std::string>& appDir);
};

}  // namespace selvano
