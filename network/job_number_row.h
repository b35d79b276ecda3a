#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "network/guid.h"

namespace selvano {

namespace network {

// State of a job number on the LAN; distinct from the archive's job states.
enum class JobState : std::uint8_t {
    Ayrildi = 1,     // reserved by its owner, job not yet saved
    Kaydedildi = 2,  // the owner committed the job under this number
    Bosaldi = 3,     // freed; may be reserved again in the same week
    Askida = 4,      // set by no operation
};

}  // namespace network

// One job number heard of on the LAN: a week, a sequence and who holds it.
struct JobNumberRow {
    std::string Week;  // week key YYWW
    std::int32_t Seq = 0;
    std::int32_t Epoch = 0;  // 0 when taken fresh, one more with every release
    network::JobState State = network::JobState::Ayrildi;
    Guid Owner;
    std::int64_t StampMs = 0;  // owner's last change of state, Unix ms
    std::int64_t LeaseMs = 0;  // lease end of a reservation, 0 otherwise
    bool Temporary = false;
    // Lost sequence a conflict made this computer's row under this key
    // replace, -1 when none; it stays when another computer wins the key
    // later. Kept locally, never sent.
    std::int32_t OldSeq = -1;
    // On another computer's row that beat a row of this computer: the state
    // the lost row had, until its renumbering ends, so that a restart resumes
    // it. Kept locally, never sent.
    std::optional<network::JobState> Lost;

    using Time = std::chrono::sys_time<std::chrono::milliseconds>;
    Time Stamp() const { return Time(std::chrono::milliseconds(StampMs)); }
    Time LeaseExpiry() const { return Time(std::chrono::milliseconds(LeaseMs)); }

    friend bool operator==(const JobNumberRow&, const JobNumberRow&) = default;
};

}  // namespace selvano
