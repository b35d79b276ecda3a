#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "network/guid.h"
#include "network/job_number_row.h"
#include "network/job_number_store.h"
#include "network/lan_clock.h"
#include "network/lan_message.h"
#include "network/lan_transport.h"

namespace selvano {

struct JobNumberNodeOptions {
    using Ms = std::chrono::milliseconds;

    std::string Studio;
    std::vector<std::uint8_t> LanKey;  // 32 bytes
    Guid PcId;
    std::shared_ptr<ILanClock> Clock;  // none: the process-wide system clock
    std::mt19937_64 Random{std::random_device{}()};
    Ms QueryWait{150};
    std::int32_t QueryCount = 3;
    Ms ClaimWait{150};
    Ms BackoffMin{20};
    Ms BackoffMax{80};
    Ms HeartbeatEvery{10'000};
    Ms FullSyncEvery{30'000};
    Ms Lease{15 * 60'000};
    Ms ReplayWindow{5 * 60'000};
    Ms PeerMemory{24 * 3'600'000};
    Ms ResyncAfter{35'000};
    Ms SyncHorizon{8 * 24 * 3'600'000};
    std::int32_t FirstSeq = 1;
    std::int32_t MaxLostClaims = 60;
};

struct AllocatedNumber {
    std::string Week;
    std::int32_t Seq = 0;
    bool Temporary = false;

    friend bool operator==(const AllocatedNumber&, const AllocatedNumber&) = default;
};

struct PeerInfo {
    Guid PcId;
    std::string Address;
    std::chrono::sys_time<std::chrono::milliseconds> LastSeen{};

    friend bool operator==(const PeerInfo&, const PeerInfo&) = default;
};

struct LanStats {
    std::int64_t Sent = 0;
    std::int64_t Accepted = 0;
    std::int64_t Own = 0;
    std::int64_t Malformed = 0;
    std::int64_t ForeignStudio = 0;
    std::int64_t BadMac = 0;
    std::int64_t Replayed = 0;
    std::int64_t Stale = 0;

    friend bool operator==(const LanStats&, const LanStats&) = default;
};

struct RenumberInfo {
    std::string Week;
    std::int32_t OldSeq = 0;
    std::int32_t NewSeq = 0;
    bool Committed = false;  // the new number was committed at once
    bool Temporary = false;

    friend bool operator==(const RenumberInfo&, const RenumberInfo&) = default;
};

// One computer's member of the serverless agreement on job numbers: asks the
// others about a week, claims a number by multicast, keeps it unless a better
// claim turns up, and keeps its number table in step with the others'.
//
// Thread-safe. All state sits under one lock; packets are sent and events
// and completions run only after that lock is released, on the thread that
// ran the operation (a caller, a timer worker of the clock or the transport's
// receive thread), so handlers may call the node again. A handler added while
// the node runs sees the events queued after it was added.
class JobNumberNode {
public:
    JobNumberNode(JobNumberNodeOptions options, std::shared_ptr<ILanTransport> transport,
                  std::shared_ptr<IJobNumberStore> store);
    ~JobNumberNode();

    JobNumberNode(const JobNumberNode&) = delete;
    JobNumberNode& operator=(const JobNumberNode&) = delete;

    // Loads the table, starts the transport and the timers. Load and transport
    // failures reach the caller.
    void Start();
    // Ends running allocations with ObjectDisposedError and disposes the
    // transport (up to about 2 s for its receive thread). A second call does
    // nothing.
    void Dispose();

    // A number of the week (YYWW). ArgumentError, InvalidOperationError or
    // ObjectDisposedError at once; later failures through the future:
    // InvalidOperationError, OperationCanceledError when the token fires,
    // ObjectDisposedError when the node is disposed meanwhile.
    std::future<AllocatedNumber> AllocateAsync(const std::string& week, std::stop_token cancel = {});

    // Both follow renumberings, so an old number reaches its replacement.
    void Commit(const std::string& week, std::int32_t seq);
    void Release(const std::string& week, std::int32_t seq);

    // Sends a JobSaved packet; ArgumentError for a string over 400 bytes.
    void AnnounceJobSaved(const JobSavedAnnouncement& announcement);

    std::vector<PeerInfo> Peers() const;
    LanStats Stats() const;
    // Snapshot of the table, by week and ascending sequence.
    std::vector<JobNumberRow> Rows() const;
    const Guid& PcId() const;

    void OnJobSavedReceived(std::function<void(const JobSavedAnnouncement&)> handler);
    void OnNetworkWarning(std::function<void(const std::string&)> handler);
    void OnRenumbered(std::function<void(const RenumberInfo&)> handler);

    // Positive when a wins, negative when b wins, zero for the same version.
    static int Compare(const JobNumberRow& a, const JobNumberRow& b);
    // Guids as unsigned numbers in the order of their text form.
    static int CompareOwner(const Guid& a, const Guid& b);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace selvano
