#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "archive/mover_status.h"

namespace selvano {

// The carrier's status socket as both programs find it, and the desk side's
// client. The server is in carrier/.
namespace MoverIpc {

// "tasiyici.sock" in the settings folder; when that path is 100 bytes or
// longer, selvano-<user>-<12 hex of the folder's SHA-256>.sock (the user id
// in decimal when the user database has no name for it) in XDG_RUNTIME_DIR,
// or without one in PrivateTmpFolder: never a name in /tmp itself that
// another user could take first.
std::string SocketPath(const std::string& settingsFolder);
// "/tmp/selvano-<user id>": the folder of our own, mode 0700, that the
// server creates and checks before it binds a socket there.
std::string PrivateTmpFolder();

// Called with every status line parsed (none for a line that is not a status)
// and with none once after every lost or failed connection.
using StatusCallback = std::function<void(const std::optional<MoverStatus>&)>;
// Asked once after every line; true sends "simdi" to ask for a pass now.
using PokeCallback = std::function<bool()>;

struct WatchTiming {
    std::chrono::milliseconds LineTimeout{3000};  // silence that counts as lost
    std::chrono::milliseconds RetryDelay{2000};   // pause before reconnecting
};

// Keeps a connection to the carrier until the stop: reports its statuses,
// reports and repairs lost connections, delivers pokes. A server run by
// another user is ignored like a missing one. Blocks the calling thread;
// returns quietly on the stop. An exception thrown by a callback closes the
// connection and leaves Watch. The callbacks run on the calling thread, never
// at the same time.
void Watch(const std::string& settingsFolder, const StatusCallback& onStatus, const PokeCallback& poke,
           std::stop_token stop, WatchTiming timing = {});

}  // namespace MoverIpc
}  // namespace selvano
