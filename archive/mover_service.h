#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace selvano {

struct ServicePlan {
    std::string Kind;
    std::string FilePath;
    std::string FileContent;
    std::vector<std::vector<std::string>> InstallCommands;
    std::vector<std::vector<std::string>> UninstallCommands;

    bool operator==(const ServicePlan&) const = default;
};

struct ServiceStatus {
    bool Installed = false;
    bool Running = false;
    std::string Kind;  // "systemd --user", "" when not installed
    std::string Detail;

    bool operator==(const ServiceStatus&) const = default;
};

// The carrier as a systemd user unit, so it copies while the desk program
// is closed. Desk program only.
//
// Stateless; any thread. Every call blocks up to 15 s per systemctl command
// (the settings window runs them on background tasks).
struct MoverService {
    static constexpr const char* UnitName = "selvano-tasiyici.service";
    static constexpr int LimitMs = 15'000;

    // The unit under the configuration folder (XDG_CONFIG_HOME when it is
    // absolute, else ~/.config) for the carrier at `carrier`.
    static ServicePlan Plan(const std::string& carrier, const std::optional<std::string>& home = std::nullopt);

    // Runs program (looked up on PATH, no shell) and returns its standard
    // output followed by its standard error, and its exit code. After
    // limitMs the program and all its descendants are killed: ("zaman
    // aşımı", -1). A program that cannot start: (reason, -2).
    static std::pair<std::string, int> Run(const std::string& program, const std::vector<std::string>& args,
                                           int limitMs);

    // Writes the unit for the carrier (made absolute) and enables it. A
    // missing carrier, or one on a temporary mount that ends with the desk
    // program (an AppImage's), writes nothing. Write failures throw IoError.
    static ServiceStatus Install(const std::string& carrier);
    static ServiceStatus Uninstall();
    static ServiceStatus Status();
};

}  // namespace selvano
