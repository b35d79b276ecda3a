#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace selvano::testing {

// The carrier program run with SELVANO_HOME set, its standard output and
// error read through pipes.
class CarrierProcess : public ChildProcess {
public:
    CarrierProcess(const std::string& home, const std::vector<std::string>& args)
        : ChildProcess(WithProgram(args), ChildOptions{false, {"SELVANO_HOME=" + home}, true}) {}

    // The exit code, or 128 + signal.
    int Wait() { return ExitCode(ChildProcess::Wait()); }

    std::string ReadOut() { return ReadAll(); }

private:
    static std::vector<std::string> WithProgram(const std::vector<std::string>& args) {
        std::vector<std::string> all{SELVANO_CARRIER_EXE};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
};

}  // namespace selvano::testing
