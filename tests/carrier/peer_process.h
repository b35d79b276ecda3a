#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace selvano::testing {

// A child process found on PATH whose standard output the test reads.
class PeerProcess : public ChildProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& args) : ChildProcess(args, ChildOptions{true, {}, false}) {}
};

}  // namespace selvano::testing
