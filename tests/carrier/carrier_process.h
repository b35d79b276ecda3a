#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace selvano::testing {

// The carrier program run with SELVANO_HOME set, its standard output and
// error read through pipes.
class CarrierProcess : public ChildProcess {
public:
    // env: further "NAME=value" entries (a preloaded fault shim, say).
    CarrierProcess(const std::string& home, const std::vector<std::string>& args,
                   std::vector<std::string> env = {})
        : ChildProcess(WithProgram(args), ChildOptions{false, WithHome(home, std::move(env)), true}) {}

    // The exit code, or 128 + signal.
    int Wait() { return ExitCode(ChildProcess::Wait()); }

    std::string ReadOut() { return ReadAll(); }

private:
    static std::vector<std::string> WithHome(const std::string& home, std::vector<std::string> env) {
        env.push_back("SELVANO_HOME=" + home);
        return env;
    }
    static std::vector<std::string> WithProgram(const std::vector<std::string>& args) {
        std::vector<std::string> all{SELVANO_CARRIER_EXE};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
};

}  // namespace selvano::testing
