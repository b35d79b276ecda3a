#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace selvano {

// The desk program's command line, parsed once at start-up and kept by the
// composition root for the whole process. A plain record; read it from any
// thread.
struct AppArgs {
    std::optional<std::string> Log;      // --log path: the process log file
    std::optional<std::string> Folder;   // --folder: opened as a source after start-up
    std::optional<std::string> Watch;    // --watch: hot folder instead of the setting
    std::optional<std::string> Archive;  // --archive: replaces the archive root setting
    std::optional<std::string> Theme;    // --theme: "dark", "light", else the system's
    std::int32_t Width = 1366;           // --size WxH
    std::int32_t Height = 768;
    bool Maximized = false;      // --maximized
    bool Headless = false;       // --headless
    bool NoLan = false;          // --no-lan
    bool NoUpdate = false;       // --no-update
    bool CheckPackages = false;  // --check-packages (wins over --headless)
    bool Auto = false;           // --auto: the automatic walk-through
    std::optional<std::string> Shots;    // --shots: walk-through screenshot folder
    std::string Output = "pdf";          // --output: "print", "jpeg", "tiff", else a PDF
    std::optional<std::string> Package;  // --package: package of the walk-through
    std::int32_t Think = 0;              // --think ms: walk-through pause
    bool EditDemo = false;               // --edit-demo
    std::optional<std::string> ExtraShots;  // --extra-shots: "all" when given
    bool Exit = false;                      // --exit

    bool operator==(const AppArgs&) const = default;

    // Options are whole arguments matched exactly; a value option takes the
    // next argument whatever it is ("" when it is the last one); a later
    // option wins. Arguments not beginning with "--" are ignored. Throws
    // ArgumentError naming the option for an unknown "--" option, a --size
    // that is not two integers joined by "x", a --think that is not an
    // integer, and an empty --log.
    static AppArgs Parse(const std::vector<std::string>& args);
};

}  // namespace selvano
