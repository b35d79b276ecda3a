#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "archive/local_socket.h"
#include "archive/mover_ipc.h"

namespace selvano::MoverIpc {

// The current status line, without line feed. Called from client threads.
using LineProvider = std::function<std::string()>;
// Asks the carrier's loop for a pass now. Called from client threads.
using WakeAction = std::function<void()>;

struct ServeTiming {
    std::chrono::milliseconds Interval{1000};  // between two lines to one client
};

// Serves the status socket of the settings folder until the stop: every
// client of this user gets a line at once and then one per interval, and a
// "simdi" line from it calls wake. The socket file is owner-only from its
// creation; a stale one of this user is replaced, one of another user is left
// alone (Serve then fails). Clients of other users are dropped unanswered.
// Blocks the calling thread, one extra thread per client. Throws IoError when
// the socket cannot be set up or accepting fails; returns on the stop after
// removing the socket file and ending every client.
void Serve(const std::string& settingsFolder, const LineProvider& line, const WakeAction& wake,
           std::stop_token stop, ServeTiming timing = {});

// Serves one connected client until it leaves, its socket fails or the stop
// comes; closes the connection. A failure of line or wake reaches the caller
// after the connection is closed.
void Handle(UniqueFd connection, const LineProvider& line, const WakeAction& wake, std::stop_token stop,
            ServeTiming timing = {});

}  // namespace selvano::MoverIpc
