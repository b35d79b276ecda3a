#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "archive/mover.h"

namespace selvano {

// The carrier program selvano-tasiyici: service mode, "--status" and
// "--once". Exit codes: 0 done, 1 no status arrived, 2 the single pass
// failed, 3 another carrier holds the lock, 4 no settings folder, 5 an
// unexpected failure ended the program.
namespace CarrierProgram {

constexpr const char* SettingsFileName = "ayarlar.json";
constexpr const char* LockFileName = "tasiyici.lock";

// The carrier's options from ayarlar.json in settingsFolder; a missing file
// gives the defaults, an unreadable or malformed one the line
// "ayarlar okunamadı: ..." on err and the defaults, a key of the wrong kind
// its default.
MoverOptions Load(const std::string& settingsFolder, std::ostream& err);

// The back-off wait in seconds after `failures` failed passes in a row.
std::int32_t WaitSeconds(std::int32_t failures);

// Runs the program with its arguments (without the program name). Service
// mode returns after SIGINT or SIGTERM.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace CarrierProgram
}  // namespace selvano
