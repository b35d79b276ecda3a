#include "network/job_number_node.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/base/errors.h"
#include "network/lan_codec.h"
#include "network/replay_guard.h"
#include "network/wire.h"

namespace selvano {

namespace {

using network::JobState;
using Bytes = std::vector<std::uint8_t>;
using Ms = std::chrono::milliseconds;
using RowKey = std::pair<std::string, std::int32_t>;

constexpr std::int32_t kMaxSeq = 46655;  // "ZZZ" in base 36
constexpr std::int64_t kLiveMs = 120'000;
constexpr std::int64_t kResyncGapMs = 5'000;
constexpr int kResolveSteps = 64;
constexpr std::size_t kReplayCapacity = 2048;
// Counters are saved this many ahead, so the counter file is written about
// once a day and a restart still starts above every counter sent.
constexpr std::uint64_t kCounterBlock = std::uint64_t{1} << 16;
// A clock difference with one computer is reported again after this at most.
constexpr std::int64_t kSkewWarnHoldMs = 10 * 60'000;
// A renumbering whose rows could not be saved tries again after this.
constexpr std::int64_t kSaveRetryMs = 1'000;

enum Phase : int { Querying = 0, Claiming = 1, BackingOff = 2, Finished = 3 };

int Rank(JobState s) {
    switch (s) {
        case JobState::Kaydedildi:
            return 2;
        case JobState::Ayrildi:
            return 1;
        default:
            return 0;
    }
}

JobNumberNodeOptions WithDefaults(JobNumberNodeOptions o) {
    if (!o.Clock) o.Clock = SystemLanClock::Shared();
    return o;
}

// The states a packet can carry; a row in any other cannot be sent.
bool Sendable(const JobNumberRow& r) {
    return Wire::IsWeek(r.Week) &&
           (r.State == JobState::Ayrildi || r.State == JobState::Kaydedildi || r.State == JobState::Bosaldi);
}

// "6 dk 40 sn", "2 sa 5 dk", "3 gün": the two largest units, the second left
// out when it is zero.
std::string SpanText(std::int64_t ms) {
    const std::int64_t s = ((ms < 0 ? -ms : ms) + 500) / 1000;  // a packet's way takes a few ms off
    struct Unit {
        std::int64_t Seconds;
        const char* Name;
    };
    static constexpr Unit kUnits[] = {{86'400, "gün"}, {3'600, "sa"}, {60, "dk"}, {1, "sn"}};
    for (std::size_t i = 0; i + 1 < std::size(kUnits); ++i) {
        if (s < kUnits[i].Seconds) continue;
        std::string text = std::to_string(s / kUnits[i].Seconds);
        text.append(" ").append(kUnits[i].Name);
        const std::int64_t rest = s % kUnits[i].Seconds / kUnits[i + 1].Seconds;
        if (rest != 0) text.append(" ").append(std::to_string(rest)).append(" ").append(kUnits[i + 1].Name);
        return text;
    }
    return std::to_string(s) + " sn";
}

}  // namespace

int JobNumberNode::CompareOwner(const Guid& a, const Guid& b) {
    // Bytes are kept in the order of the text form, so this is its order.
    const int c = std::memcmp(a.Bytes.data(), b.Bytes.data(), a.Bytes.size());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int JobNumberNode::Compare(const JobNumberRow& a, const JobNumberRow& b) {
    if (a.Epoch != b.Epoch) return a.Epoch > b.Epoch ? 1 : -1;
    const int ra = Rank(a.State), rb = Rank(b.State);
    if (ra != rb) return ra > rb ? 1 : -1;
    if (a.StampMs != b.StampMs) return a.StampMs < b.StampMs ? 1 : -1;
    return -CompareOwner(a.Owner, b.Owner);
}

struct JobNumberNode::Core : std::enable_shared_from_this<JobNumberNode::Core> {
    struct AllocOp {
        std::string Week;
        std::shared_ptr<std::promise<AllocatedNumber>> Completion;  // none for a renumbering
        std::unique_ptr<ILanTimer> Timer;
        int Phase = Querying;
        std::int32_t QueriesSent = 0;
        std::int32_t LostClaims = 0;
        std::uint32_t QueryId = 0;
        bool Answered = false;
        std::int32_t Seq = -1;
        std::int32_t Epoch = 0;
        std::int64_t StampMs = 0;
        bool Temporary = false;
        std::int32_t OldSeq = -1;
        bool Renumber = false;
        bool CommitPending = false;
        bool ReleasePending = false;
        std::shared_ptr<void> Registration;
    };
    using OpPtr = std::shared_ptr<AllocOp>;

    struct Peer {
        std::string Address;
        std::int64_t LastSeenMs = 0;
        // Which full status received last was its latest, 0 before the first.
        // Counted, not timed, so that a clock set back cannot make a status
        // look older than a number stamped before the step.
        std::uint64_t LastFull = 0;
        // Its latest packet was signed but too far from our clock; nothing it
        // says is taken until one passes again.
        bool OutOfSync = false;
        std::uint64_t StaleCounter = 0;  // highest counter among those packets
        std::int64_t SkewWarnedMs = std::numeric_limits<std::int64_t>::min() / 2;
    };

    // Work for after the lock: event raisings and completions. It runs even
    // when the operation failed, since what it reports has happened.
    using Pending = std::function<void()>;

    template <typename Arg>
    using Handlers = std::vector<std::function<void(const Arg&)>>;

    Core(JobNumberNodeOptions o, std::shared_ptr<ILanTransport> t, std::shared_ptr<IJobNumberStore> s)
        : opt(WithDefaults(std::move(o))),
          transport(std::move(t)),
          store(std::move(s)),
          codec(Wire::DeriveKey(opt.LanKey, opt.Studio), LanCodec::StudioBytes(opt.Studio)),
          guard(opt.ReplayWindow, kReplayCapacity) {
        if (!transport) throw ArgumentError("transport is required");
        if (!store) throw ArgumentError("store is required");
    }

    JobNumberNodeOptions opt;
    std::shared_ptr<ILanTransport> transport;
    std::shared_ptr<IJobNumberStore> store;
    LanCodec codec;

    mutable std::mutex mutex;
    ReplayGuard guard;
    std::map<std::string, std::map<std::int32_t, JobNumberRow>> rows;
    std::map<std::string, std::int32_t> highest;
    std::map<std::string, std::int64_t> newest;
    std::unordered_map<Guid, Peer, GuidHash> peers;
    std::vector<OpPtr> running;
    std::map<RowKey, OpPtr> renumberings;
    std::map<RowKey, std::int32_t> renumberMap;
    std::map<RowKey, JobNumberRow> dirty;
    // Own temporary rows: how many full statuses had arrived when each was
    // stamped. A row loaded at start counts as stamped before all of them.
    std::map<RowKey, std::uint64_t> temporarySince;
    std::uint64_t fullsReceived = 0;
    std::vector<Bytes> outbox;
    std::vector<Pending> pending;
    std::vector<std::shared_ptr<void>> garbage;  // released after the lock
    std::uint64_t counter = 0;
    std::uint64_t counterCeiling = 0;  // the value last handed to the store
    bool saveFailing = false;          // the last save failed; warned once
    std::int64_t lastFullSentMs = std::numeric_limits<std::int64_t>::min() / 2;
    LanStats stats;
    bool started = false;
    bool disposed = false;
    std::unique_ptr<ILanTimer> heartbeatTimer;
    std::unique_ptr<ILanTimer> fullTimer;
    Handlers<JobSavedAnnouncement> onSaved;
    Handlers<std::string> onWarning;
    Handlers<RenumberInfo> onRenumbered;

    // ---- lock and Run

    template <typename F>
    void Run(bool evenDisposed, F&& action) {
        std::vector<Bytes> out;
        std::vector<Pending> callbacks;
        std::vector<std::shared_ptr<void>> trash;
        std::exception_ptr failure;
        {
            std::lock_guard lock(mutex);
            if (disposed && !evenDisposed) return;
            try {
                action();
            } catch (...) {
                failure = std::current_exception();
            }
            FlushStore();
            out.swap(outbox);
            callbacks.swap(pending);
            trash.swap(garbage);
        }
        trash.clear();
        if (!failure) {
            for (const auto& p : out) {
                try {
                    transport->Send(p);
                } catch (...) {
                    // A lost datagram is the protocol's daily bread.
                }
            }
        }
        for (auto& c : callbacks) {
            try {
                c();
            } catch (...) {
                // A throwing handler must not keep the others or a waiter waiting.
            }
        }
        if (failure) std::rethrow_exception(failure);
    }

    void CheckRunning() const {
        if (disposed) throw ObjectDisposedError("JobNumberNode");
        if (!started) throw InvalidOperationError("Start() first");
    }

    std::int64_t Now() const { return opt.Clock->NowMs(); }

    std::uint64_t Draw() { return opt.Random(); }
    // Uniform in [0, 1).
    double Fraction() { return static_cast<double>(Draw() >> 11) * 0x1.0p-53; }
    std::int64_t Jitter(std::chrono::milliseconds d) {
        return static_cast<std::int64_t>(static_cast<double>(d.count()) * (0.5 + 0.5 * Fraction()));
    }

    void Send(LanMessageType type, const BodyWriter& body) {
        ++counter;
        if (counter >= counterCeiling) ExtendCounterCeiling();
        const std::int64_t now = Now();
        const std::uint64_t nonce = Draw() >> 1;
        outbox.push_back(codec.Seal(static_cast<std::uint8_t>(type), opt.PcId, counter, now, nonce, body));
        ++stats.Sent;
    }

    void ExtendCounterCeiling() {
        counterCeiling = counter + kCounterBlock;
        try {
            store->SaveCounterCeiling(counterCeiling);
        } catch (...) {
            // Costs only the speed of a later restart: it starts from the
            // clock, and peers re-baseline a sender after a long silence.
        }
    }

    void SendRow(LanMessageType type, const JobNumberRow& row) {
        Send(type, [&](Wire::Writer& w) { Wire::WriteEntry(w, row); });
    }

    template <typename Arg>
    void Raise(const Handlers<Arg>& handlers, Arg arg) {
        if (handlers.empty()) return;
        pending.push_back([hs = handlers, a = std::move(arg)] {
            for (const auto& h : hs) h(a);
        });
    }

    // ---- rows

    JobNumberRow* Get(const std::string& week, std::int32_t seq) {
        auto w = rows.find(week);
        if (w == rows.end()) return nullptr;
        auto r = w->second.find(seq);
        return r == w->second.end() ? nullptr : &r->second;
    }

    void RaiseHighest(const std::string& week, std::int32_t seq) {
        auto [it, fresh] = highest.emplace(week, seq);
        if (!fresh && seq > it->second) it->second = seq;
    }

    void Put(const JobNumberRow& row, bool markDirty) {
        const RowKey key{row.Week, row.Seq};
        if (Mine(row) && row.Temporary) {
            const JobNumberRow* before = Get(row.Week, row.Seq);
            if (!before || before->StampMs != row.StampMs) temporarySince[key] = fullsReceived;
        } else {
            temporarySince.erase(key);
        }
        rows[row.Week][row.Seq] = row;
        RaiseHighest(row.Week, row.Seq);
        auto [it, fresh] = newest.emplace(row.Week, row.StampMs);
        if (!fresh && row.StampMs > it->second) it->second = row.StampMs;
        if (markDirty) dirty[key] = row;
    }

    std::vector<JobNumberRow> DirtyRows() const {
        std::vector<JobNumberRow> batch;
        batch.reserve(dirty.size());
        for (const auto& [key, row] : dirty) batch.push_back(row);
        return batch;
    }

    void SaveFailed(const std::string& why) {
        if (saveFailing) return;
        saveFailing = true;
        Raise(onWarning, "İş numarası tablosu kaydedilemedi: " + why);
    }

    // Saves the rows left by packets and timers. A failure keeps them for
    // the next save and is reported once per run of failures; the packets of
    // the operation still go: they promise nothing this computer must keep.
    void FlushStore() {
        if (dirty.empty()) return;
        try {
            store->Save(DirtyRows());
        } catch (const std::exception& e) {
            SaveFailed(e.what());
            return;
        }
        dirty.clear();
        saveFailing = false;
    }

    // Saves rows, with every change not saved yet, before they take effect:
    // a claim, a commit, a release a caller was told of. When the store
    // refuses, nothing is saved or changed and IoError tells.
    void SaveFirst(std::span<const JobNumberRow> rows) {
        std::vector<JobNumberRow> batch = DirtyRows();
        batch.insert(batch.end(), rows.begin(), rows.end());
        try {
            store->Save(batch);
        } catch (const std::exception& e) {
            SaveFailed(e.what());
            throw IoError(std::string("İş numarası tablosu kaydedilemedi: ") + e.what());
        }
        dirty.clear();
        saveFailing = false;
    }

    bool Mine(const JobNumberRow& r) const { return r.Owner == opt.PcId; }

    void Merge(const JobNumberRow& in) {
        if (in.Seq < 0 || in.Seq > kMaxSeq) return;
        JobNumberRow* cur = Get(in.Week, in.Seq);
        if (!cur) {
            JobNumberRow copy = in;
            copy.OldSeq = -1;
            copy.Lost.reset();
            Put(copy, true);
            return;
        }
        const int c = Compare(*cur, in);
        if (c > 0) return;
        if (c < 0) {
            const JobNumberRow old = *cur;
            JobNumberRow copy = in;
            // The link from the number this row replaced stays with the key,
            // also when another computer wins it: a restart follows the chain
            // of a job renumbered twice through it.
            copy.OldSeq = old.OldSeq;
            // A pending renumbering stays marked on whichever version wins.
            copy.Lost = Mine(in) ? std::nullopt : old.Lost;
            Put(copy, true);
            if (Mine(old) && (old.State == JobState::Ayrildi || old.State == JobState::Kaydedildi) && !Mine(in)) {
                LostOwnRow(old);
            }
            return;
        }
        JobNumberRow same = *cur;
        same.LeaseMs = std::max(cur->LeaseMs, in.LeaseMs);
        same.Temporary = cur->Temporary && in.Temporary;
        if (same != *cur) Put(same, same.Temporary != cur->Temporary);
    }

    std::int32_t Resolve(const std::string& week, std::int32_t seq) const {
        for (int i = 0; i < kResolveSteps; ++i) {
            auto it = renumberMap.find({week, seq});
            if (it == renumberMap.end()) break;
            seq = it->second;
        }
        return seq;
    }

    JobNumberRow Committed(const JobNumberRow& row) {
        JobNumberRow c = row;
        c.State = JobState::Kaydedildi;
        c.StampMs = Now();
        c.LeaseMs = 0;
        return c;
    }

    JobNumberRow Released(const JobNumberRow& row) {
        JobNumberRow c = row;
        c.State = JobState::Bosaldi;
        c.Epoch = row.Epoch + 1;
        c.StampMs = Now();
        c.LeaseMs = 0;
        c.Temporary = false;
        c.OldSeq = -1;
        return c;
    }

    // A change a caller is told of: saved before it is kept or sent.
    void Settle(const JobNumberRow& changed, std::optional<LanMessageType> type = std::nullopt) {
        SaveFirst(std::span(&changed, 1));
        Put(changed, false);
        if (type) SendRow(*type, changed);
    }

    // The row of (week, seq) with its renumbering mark changed; none when it
    // has no mark or already the one asked for.
    std::optional<JobNumberRow> Remarked(const std::string& week, std::int32_t seq,
                                         std::optional<JobState> lost) const {
        auto w = rows.find(week);
        if (w == rows.end()) return std::nullopt;
        auto r = w->second.find(seq);
        if (r == w->second.end() || !r->second.Lost || r->second.Lost == lost) return std::nullopt;
        JobNumberRow copy = r->second;
        copy.Lost = lost;
        return copy;
    }

    // ---- allocation

    OpPtr NewOp(const std::string& week) {
        auto op = std::make_shared<AllocOp>();
        op->Week = week;
        std::weak_ptr<Core> core = weak_from_this();
        std::weak_ptr<AllocOp> weakOp = op;
        op->Timer = opt.Clock->CreateTimer([core, weakOp] {
            auto c = core.lock();
            auto o = weakOp.lock();
            if (c && o) c->Run(false, [&] { c->Step(o); });
        });
        return op;
    }

    void Arm(const OpPtr& op, std::int64_t ms) { op->Timer->Change(ms, 0); }

    void BeginQuery(const OpPtr& op) {
        op->Phase = Querying;
        if (op->QueriesSent == 0) {
            op->QueryId = static_cast<std::uint32_t>(1 + Draw() % 2147483646u);
            op->Answered = false;
        }
        ++op->QueriesSent;
        const std::uint32_t id = op->QueryId;
        Send(LanMessageType::Query, [&](Wire::Writer& w) {
            w.Week(op->Week);
            w.U32(id);
        });
        Arm(op, opt.QueryWait.count());
    }

    std::int32_t RecentPeers(std::int64_t now) const {
        std::int32_t n = 0;
        for (const auto& [id, p] : peers) {
            if (now - p.LastSeenMs <= opt.PeerMemory.count()) ++n;
        }
        return n;
    }

    // A computer heard lately whose clock is too far from ours: we cannot
    // take its word, nor it ours, so every number stays temporary.
    bool OutOfSyncPeerLive(std::int64_t now) const {
        return std::any_of(peers.begin(), peers.end(),
                           [&](const auto& p) { return p.second.OutOfSync && now - p.second.LastSeenMs <= kLiveMs; });
    }

    void Step(const OpPtr& op) {
        switch (op->Phase) {
            case Querying: {
                const std::int64_t now = Now();
                const std::int32_t known = RecentPeers(now);
                const bool outOfSync = OutOfSyncPeerLive(now);
                if (op->Answered) {
                    Reserve(op, outOfSync);
                    return;
                }
                const std::int32_t needed = known == 0 ? 1 : opt.QueryCount;
                if (op->QueriesSent < needed) {
                    BeginQuery(op);
                    return;
                }
                const bool temporary = known > 0;
                // A clock difference was reported on its own already.
                if (Reserve(op, temporary) && temporary && !outOfSync) {
                    Raise(onWarning, std::string("Ağ yok — diğer bilgisayarlar görünmüyor; iş numarası geçici."));
                }
                return;
            }
            case Claiming: {
                const JobNumberRow* row = Get(op->Week, op->Seq);
                if (row && Mine(*row) && row->State == JobState::Ayrildi && row->Epoch == op->Epoch &&
                    row->StampMs == op->StampMs) {
                    Succeed(op);
                    return;
                }
                ++op->LostClaims;
                if (op->LostClaims < opt.MaxLostClaims) {
                    op->Phase = BackingOff;
                    const auto spread = static_cast<double>(std::max(opt.BackoffMax - opt.BackoffMin, Ms{0}).count());
                    Arm(op, opt.BackoffMin.count() + static_cast<std::int64_t>(Fraction() * spread));
                } else {
                    Fail(op, "could not reserve a job number");
                }
                return;
            }
            case BackingOff:
                op->QueriesSent = 0;
                BeginQuery(op);
                return;
            default:
                return;
        }
    }

    bool IsRenumberedAway(const JobNumberRow& row) const {
        // A mark whose renumbering has not started yet counts too.
        return row.Lost || renumberings.contains({row.Week, row.Seq});
    }

    // False when the operation failed or waits to try again instead.
    bool Reserve(const OpPtr& op, bool temporary) {
        std::int32_t seq = -1;
        std::int32_t epoch = 0;
        if (auto w = rows.find(op->Week); w != rows.end()) {
            for (const auto& [s, row] : w->second) {
                if (row.State == JobState::Bosaldi && !IsRenumberedAway(row)) {
                    seq = s;
                    epoch = row.Epoch;
                    break;
                }
            }
        }
        if (seq < 0) {
            auto h = highest.find(op->Week);
            const std::int32_t top = h == highest.end() ? -1 : h->second;
            const std::int64_t next = std::int64_t{std::max(top, opt.FirstSeq - 1)} + 1;
            if (next > kMaxSeq) {
                Fail(op, "week is full");
                return false;
            }
            seq = static_cast<std::int32_t>(next);
        }
        const std::int64_t now = Now();
        JobNumberRow row;
        row.Week = op->Week;
        row.Seq = seq;
        row.Epoch = epoch;
        row.State = JobState::Ayrildi;
        row.Owner = opt.PcId;
        row.StampMs = now;
        row.LeaseMs = now + opt.Lease.count();
        row.Temporary = temporary;
        row.OldSeq = -1;
        // The claim leaves only once this computer will remember it after a
        // crash; a number is handed out only after its claim left.
        try {
            SaveFirst(std::span(&row, 1));
        } catch (...) {
            if (op->Completion) {
                Finish(op);
                Complete(op, [e = std::current_exception()](auto& p) { p.set_exception(e); });
            } else {
                // The job needs its new number: try again while the node runs.
                op->Phase = BackingOff;
                Arm(op, kSaveRetryMs);
            }
            return false;
        }
        Put(row, false);
        // The number is a new job's now; jobs renumbered through it skip it.
        if (auto link = renumberMap.find({op->Week, seq}); link != renumberMap.end()) {
            for (auto& [key, to] : renumberMap) {
                if (key.first == op->Week && to == seq) to = link->second;
            }
            renumberMap.erase(link);
        }
        op->Seq = seq;
        op->Epoch = epoch;
        op->StampMs = now;
        op->Temporary = temporary;
        op->Phase = Claiming;
        SendRow(LanMessageType::Claim, row);
        Arm(op, opt.ClaimWait.count());
        return true;
    }

    void Finish(const OpPtr& op) {
        op->Phase = Finished;
        std::erase(running, op);
        op->Timer->Dispose();
        // The registration is dropped after the lock: dropping it waits for a
        // cancellation action running elsewhere, which waits for the lock.
        if (op->Registration) garbage.push_back(std::move(op->Registration));
        if (op->Renumber) {
            auto it = renumberings.find({op->Week, op->OldSeq});
            if (it != renumberings.end() && it->second == op) renumberings.erase(it);
        }
    }

    void Complete(const OpPtr& op, std::function<void(std::promise<AllocatedNumber>&)> how) {
        if (!op->Completion) return;
        pending.push_back([p = op->Completion, how = std::move(how)] { how(*p); });
    }

    void Succeed(const OpPtr& op) {
        if (!op->Renumber) {
            Finish(op);
            Complete(op, [n = AllocatedNumber{op->Week, op->Seq, op->Temporary}](auto& p) { p.set_value(n); });
            return;
        }
        // The new number, its commit or release and the cleared mark are saved
        // together before the job is told, so a crash leaves either the mark
        // (and a restart renumbers) or all of it.
        JobNumberRow won = *Get(op->Week, op->Seq);
        won.OldSeq = op->OldSeq;
        JobNumberRow last = won;
        std::optional<LanMessageType> send;
        if (op->ReleasePending) {
            last = Released(won);
            send = LanMessageType::Release;
        } else if (op->CommitPending) {
            last = Committed(won);
            send = LanMessageType::Commit;
        }
        std::vector<JobNumberRow> batch{last};
        const auto unmarked = Remarked(op->Week, op->OldSeq, std::nullopt);
        if (unmarked) batch.push_back(*unmarked);
        try {
            SaveFirst(batch);
        } catch (...) {
            Arm(op, kSaveRetryMs);  // still claiming: the next expiry checks the row and tries again
            return;
        }
        Finish(op);
        renumberMap[{op->Week, op->OldSeq}] = op->Seq;
        for (const auto& r : batch) Put(r, false);
        if (send) SendRow(*send, last);
        const bool committed = send == LanMessageType::Commit;
        Raise(onRenumbered, RenumberInfo{op->Week, op->OldSeq, op->Seq, committed, op->Temporary});
    }

    void Fail(const OpPtr& op, const std::string& message) {
        Finish(op);
        if (op->Completion) {
            Complete(op,
                     [message](auto& p) { p.set_exception(std::make_exception_ptr(InvalidOperationError(message))); });
        } else {
            // Reported once and not tried again, not even after a restart.
            if (auto unmarked = Remarked(op->Week, op->OldSeq, std::nullopt)) Put(*unmarked, true);
            Raise(onWarning, op->Week + "/" + std::to_string(op->OldSeq) + " yeniden numaralanamadı: " + message);
        }
    }

    void Cancel(const OpPtr& op) {
        if (op->Phase == Finished) return;
        const bool claiming = op->Phase == Claiming;
        Finish(op);
        if (claiming) {
            const JobNumberRow* row = Get(op->Week, op->Seq);
            if (row && Mine(*row) && row->State == JobState::Ayrildi && row->StampMs == op->StampMs) {
                const JobNumberRow freed = Released(*row);
                Put(freed, true);
                SendRow(LanMessageType::Release, freed);
            }
        }
        Complete(op, [](auto& p) { p.set_exception(std::make_exception_ptr(OperationCanceledError())); });
    }

    void StartRenumbering(const std::string& week, std::int32_t oldSeq, bool commitPending) {
        OpPtr op = NewOp(week);
        op->OldSeq = oldSeq;
        op->Renumber = true;
        op->CommitPending = commitPending;
        renumberings[{week, oldSeq}] = op;
        running.push_back(op);
        BeginQuery(op);
    }

    void LostOwnRow(const JobNumberRow& lost) {
        if (renumberings.contains({lost.Week, lost.Seq})) return;
        for (const auto& op : running) {
            if (op->Phase == Claiming && op->Week == lost.Week && op->Seq == lost.Seq) return;
        }
        // Marked on the winner's row in the same save, so a crash before the
        // new number is won leaves the mark for the restart.
        JobNumberRow marked = *Get(lost.Week, lost.Seq);
        marked.Lost = lost.State;
        Put(marked, true);
        StartRenumbering(lost.Week, lost.Seq, lost.State == JobState::Kaydedildi);
    }

    // At start: renumberings a crash or an exit cut short, and the links
    // from lost numbers to the ones that replaced them.
    void ResumeRenumberings() {
        for (const auto& [week, byseq] : rows) {
            for (const auto& [seq, row] : byseq) {
                if (row.OldSeq < 0 || row.OldSeq == seq) continue;
                const JobNumberRow* old = Get(week, row.OldSeq);
                if (!old || !Mine(*old) || old->State == JobState::Bosaldi) renumberMap[{week, row.OldSeq}] = seq;
            }
        }
        std::vector<JobNumberRow> marked;
        for (const auto& [week, byseq] : rows) {
            for (const auto& [seq, row] : byseq) {
                if (row.Lost) marked.push_back(row);
            }
        }
        for (const auto& row : marked) {
            if (Mine(row) || renumberMap.contains({row.Week, row.Seq})) {
                JobNumberRow cleared = row;
                cleared.Lost.reset();
                Put(cleared, true);
                continue;
            }
            StartRenumbering(row.Week, row.Seq, row.Lost == JobState::Kaydedildi);
        }
    }

    // ---- synchronisation

    std::vector<JobNumberRow> OwnReserved() const {
        std::vector<JobNumberRow> out;
        for (const auto& [week, byseq] : rows) {
            for (const auto& [seq, row] : byseq) {
                if (Mine(row) && row.State == JobState::Ayrildi) out.push_back(row);
            }
        }
        return out;
    }

    void RenewLeases() {
        const std::int64_t lease = Now() + opt.Lease.count();
        for (JobNumberRow row : OwnReserved()) {
            row.LeaseMs = lease;
            Put(row, false);
        }
    }

    void SendNabiz() {
        const auto own = OwnReserved();
        std::size_t i = 0;
        do {
            const std::size_t n = std::min(LanCodec::MaxEntries, own.size() - i);
            const std::span<const JobNumberRow> part(own.data() + i, n);
            Send(LanMessageType::Pulse, [&](Wire::Writer& w) { LanCodec::WriteEntries(w, part); });
            i += n;
        } while (i < own.size());
    }

    void SendDurum(const std::string& week, bool full, std::uint32_t queryId, const std::vector<JobNumberRow>& list) {
        auto h = highest.find(week);
        const std::int32_t top = h == highest.end() ? -1 : h->second;
        std::size_t i = 0;
        do {
            const std::size_t n = std::min(LanCodec::MaxEntries, list.size() - i);
            const std::span<const JobNumberRow> part(list.data() + i, n);
            Send(LanMessageType::Status, [&](Wire::Writer& w) {
                w.Week(week);
                w.U8(full ? 1 : 0);
                w.U32(queryId);
                w.I32(top);
                LanCodec::WriteEntries(w, part);
            });
            i += n;
        } while (i < list.size());
    }

    void SendFull() {
        const std::int64_t now = Now();
        lastFullSentMs = now;
        for (const auto& [week, byseq] : rows) {
            auto n = newest.find(week);
            if (n == newest.end() || now - n->second > opt.SyncHorizon.count()) continue;
            std::vector<JobNumberRow> list;
            list.reserve(byseq.size());
            for (const auto& [seq, row] : byseq) list.push_back(row);
            SendDurum(week, true, 0, list);
        }
    }

    void Heartbeat() {
        RenewLeases();
        SendNabiz();
        const std::int64_t now = Now();
        std::erase_if(peers, [&](const auto& p) { return now - p.second.LastSeenMs > opt.PeerMemory.count(); });
    }

    void TryClearTemporary(std::int64_t now) {
        if (OutOfSyncPeerLive(now)) return;
        std::vector<const Peer*> live;
        for (const auto& [id, p] : peers) {
            if (now - p.LastSeenMs <= kLiveMs) live.push_back(&p);
        }
        if (live.empty()) return;
        std::vector<JobNumberRow> cleared;
        for (const auto& [week, byseq] : rows) {
            for (const auto& [seq, row] : byseq) {
                if (!Mine(row) || !row.Temporary || row.State == JobState::Bosaldi) continue;
                auto since = temporarySince.find({week, seq});
                const std::uint64_t stamped = since == temporarySince.end() ? 0 : since->second;
                if (std::all_of(live.begin(), live.end(), [stamped](const Peer* p) { return p->LastFull > stamped; })) {
                    cleared.push_back(row);
                }
            }
        }
        for (JobNumberRow row : cleared) {
            row.Temporary = false;
            Put(row, true);
        }
    }

    // A signed packet that fails only the time check. Its content stays out
    // (it may be an old packet sent again), but a newer counter than any seen
    // from its sender means a computer whose clock is off: it is known from
    // now on, so numbers stay temporary, and the operator hears of it once.
    void NoteOutOfSync(const LanMessage& m, const std::string& from, std::int64_t now) {
        if (auto top = guard.HighestOf(m.Sender); top && m.Counter <= *top) return;
        Peer& peer = peers[m.Sender];
        if (m.Counter <= peer.StaleCounter) return;
        peer.StaleCounter = m.Counter;
        peer.LastSeenMs = now;
        peer.Address = from;
        if (peer.OutOfSync) return;
        peer.OutOfSync = true;
        // A clock right at the window's edge may pass and fail by turns.
        if (now - peer.SkewWarnedMs < kSkewWarnHoldMs) return;
        peer.SkewWarnedMs = now;
        const std::int64_t skew = m.TimeMs - now;
        Raise(onWarning, "Saat farkı: " + m.Sender.ToString().substr(0, 8) + " bilgisayarının" +
                             (from.empty() ? "" : " (" + from + ")") + " saati bu bilgisayarınkinden " +
                             SpanText(skew) + (skew > 0 ? " ileri" : " geri") +
                             "; paketleri alınmıyor, iş numaraları saatler düzelene kadar geçici.");
    }

    void Handle(const std::vector<std::uint8_t>& packet, const std::string& from) {
        if (!started || disposed) return;
        LanMessage m;
        switch (codec.TryOpen(packet, m)) {
            case LanOpenResult::Opened:
                break;
            case LanOpenResult::Malformed:
                ++stats.Malformed;
                return;
            case LanOpenResult::OtherStudio:
                ++stats.ForeignStudio;
                return;
            case LanOpenResult::BadMac:
                ++stats.BadMac;
                return;
        }
        if (m.Sender == opt.PcId) {
            ++stats.Own;
            return;
        }
        const std::int64_t now = Now();
        switch (guard.Check(m.Sender, m.Counter, m.TimeMs, m.Nonce, now)) {
            case ReplayResult::Stale:
                ++stats.Stale;
                NoteOutOfSync(m, from, now);
                return;
            case ReplayResult::Replayed:
                ++stats.Replayed;
                return;
            case ReplayResult::Accepted:
                break;
        }
        ++stats.Accepted;

        auto [it, fresh] = peers.try_emplace(m.Sender);
        Peer& peer = it->second;
        const bool resync = fresh || peer.OutOfSync || now - peer.LastSeenMs > opt.ResyncAfter.count();
        peer.OutOfSync = false;
        peer.LastSeenMs = now;
        peer.Address = from;
        if (resync && now - lastFullSentMs >= kResyncGapMs) SendFull();

        switch (static_cast<LanMessageType>(m.Type)) {
            case LanMessageType::Query: {
                std::vector<JobNumberRow> open;
                if (auto w = rows.find(m.Week); w != rows.end()) {
                    for (const auto& [seq, row] : w->second) {
                        if (row.State != JobState::Kaydedildi) open.push_back(row);
                    }
                }
                SendDurum(m.Week, false, m.QueryId, open);
                break;
            }
            case LanMessageType::Status:
                for (const auto& row : m.Entries) Merge(row);
                RaiseHighest(m.Week, m.HighestSeq);
                if (m.QueryId != 0) {
                    for (const auto& op : running) {
                        if (op->Phase == Querying && op->QueryId == m.QueryId) op->Answered = true;
                    }
                }
                if (m.Full) {
                    peer.LastFull = ++fullsReceived;
                    TryClearTemporary(now);
                }
                break;
            case LanMessageType::Claim: {
                const JobNumberRow& claimed = m.Entries.front();
                Merge(claimed);
                const JobNumberRow* mine = Get(claimed.Week, claimed.Seq);
                if (mine && Compare(*mine, claimed) > 0) SendRow(LanMessageType::Conflict, *mine);
                break;
            }
            case LanMessageType::Conflict:
            case LanMessageType::Commit:
            case LanMessageType::Release:
            case LanMessageType::Pulse:
                for (const auto& row : m.Entries) Merge(row);
                break;
            case LanMessageType::JobSaved:
                if (m.Saved) Raise(onSaved, *m.Saved);
                break;
        }
    }
};

JobNumberNode::JobNumberNode(JobNumberNodeOptions options, std::shared_ptr<ILanTransport> transport,
                             std::shared_ptr<IJobNumberStore> store)
    : core_(std::make_shared<Core>(std::move(options), std::move(transport), std::move(store))) {}

JobNumberNode::~JobNumberNode() {
    try {
        Dispose();
    } catch (...) {
    }
}

const Guid& JobNumberNode::PcId() const { return core_->opt.PcId; }

void JobNumberNode::Start() {
    Core& c = *core_;
    {
        std::lock_guard lock(c.mutex);
        if (c.disposed) throw ObjectDisposedError("JobNumberNode");
        if (c.started) throw InvalidOperationError("already started");
        c.started = true;
        for (const auto& row : c.store->Load()) {
            if (Sendable(row)) c.Put(row, false);
        }
        // Above every counter sent before, whatever the clock did meanwhile;
        // the first packet saves the next ceiling.
        c.counter = std::max(static_cast<std::uint64_t>(c.Now()) << 10, c.store->LoadCounterCeiling());
        c.counterCeiling = c.counter;
        // Before any caller or packet comes in; the queries wait in the
        // outbox for the first operation after the transport started.
        c.ResumeRenumberings();
    }
    std::weak_ptr<Core> weak = core_;
    c.transport->Start([weak](std::vector<std::uint8_t> packet, const std::string& from) {
        if (auto core = weak.lock()) core->Run(false, [&] { core->Handle(packet, from); });
    });
    c.Run(false, [&] {
        c.RenewLeases();
        c.SendNabiz();
        c.SendFull();
        c.heartbeatTimer = c.opt.Clock->CreateTimer([weak] {
            if (auto core = weak.lock()) core->Run(false, [&] { core->Heartbeat(); });
        });
        c.heartbeatTimer->Change(c.Jitter(c.opt.HeartbeatEvery), c.opt.HeartbeatEvery.count());
        c.fullTimer = c.opt.Clock->CreateTimer([weak] {
            if (auto core = weak.lock()) core->Run(false, [&] { core->SendFull(); });
        });
        c.fullTimer->Change(c.Jitter(c.opt.FullSyncEvery), c.opt.FullSyncEvery.count());
    });
}

void JobNumberNode::Dispose() {
    Core& c = *core_;
    std::vector<Core::Pending> callbacks;
    std::vector<std::shared_ptr<void>> trash;
    {
        std::lock_guard lock(c.mutex);
        if (c.disposed) return;
        c.disposed = true;
        if (c.heartbeatTimer) c.heartbeatTimer->Dispose();
        if (c.fullTimer) c.fullTimer->Dispose();
        for (const auto& op : std::vector(c.running)) {
            c.Finish(op);
            c.Complete(op,
                       [](auto& p) { p.set_exception(std::make_exception_ptr(ObjectDisposedError("JobNumberNode"))); });
        }
        c.FlushStore();  // a failure is only reported: nothing is left to retry it
        c.outbox.clear();
        callbacks.swap(c.pending);
        trash.swap(c.garbage);
    }
    trash.clear();
    c.transport->Dispose();
    for (auto& cb : callbacks) {
        try {
            cb();
        } catch (...) {
        }
    }
}

std::future<AllocatedNumber> JobNumberNode::AllocateAsync(const std::string& week, std::stop_token cancel) {
    if (!Wire::IsWeek(week)) throw ArgumentError("week must be YYWW");
    Core& c = *core_;
    auto promise = std::make_shared<std::promise<AllocatedNumber>>();
    auto future = promise->get_future();
    Core::OpPtr op;
    c.Run(true, [&] {
        c.CheckRunning();
        auto fresh = c.NewOp(week);
        fresh->Completion = promise;
        c.BeginQuery(fresh);
        // Only now: a request that failed leaves nothing running.
        c.running.push_back(fresh);
        op = fresh;
    });
    if (cancel.stop_possible()) {
        std::weak_ptr<Core> weakCore = core_;
        std::weak_ptr<Core::AllocOp> weakOp = op;
        auto action = [weakCore, weakOp] {
            auto core = weakCore.lock();
            auto o = weakOp.lock();
            if (core && o) core->Run(false, [&] { core->Cancel(o); });
        };
        // Registering runs the action at once when the token has fired, so
        // this happens outside the lock.
        auto registration = std::make_shared<std::stop_callback<std::function<void()>>>(cancel, action);
        bool kept = false;
        {
            std::lock_guard lock(c.mutex);
            if (op->Phase != Finished) {
                op->Registration = registration;
                kept = true;
            }
        }
        if (!kept) registration.reset();
    }
    return future;
}

void JobNumberNode::Commit(const std::string& week, std::int32_t seq) {
    Core& c = *core_;
    c.Run(true, [&] {
        c.CheckRunning();
        const std::int32_t s = c.Resolve(week, seq);
        if (auto it = c.renumberings.find({week, s}); it != c.renumberings.end()) {
            // Kept in the mark too, so a restart commits the new number.
            if (auto marked = c.Remarked(week, s, JobState::Kaydedildi)) c.Settle(*marked);
            it->second->CommitPending = true;
            return;
        }
        const JobNumberRow* row = c.Get(week, s);
        if (row && c.Mine(*row)) {
            if (row->State == JobState::Kaydedildi) return;
            if (row->State == JobState::Ayrildi) {
                c.Settle(c.Committed(*row), LanMessageType::Commit);
                return;
            }
        }
        throw InvalidOperationError(week + "/" + std::to_string(seq) + " is not reserved by this PC");
    });
}

void JobNumberNode::Release(const std::string& week, std::int32_t seq) {
    Core& c = *core_;
    c.Run(true, [&] {
        c.CheckRunning();
        const std::int32_t s = c.Resolve(week, seq);
        if (auto it = c.renumberings.find({week, s}); it != c.renumberings.end()) {
            // A released job needs no number after a restart.
            if (auto unmarked = c.Remarked(week, s, std::nullopt)) c.Settle(*unmarked);
            it->second->ReleasePending = true;
            return;
        }
        const JobNumberRow* row = c.Get(week, s);
        if (row && c.Mine(*row) && row->State == JobState::Ayrildi) {
            c.Settle(c.Released(*row), LanMessageType::Release);
            return;
        }
        throw InvalidOperationError(week + "/" + std::to_string(seq) + " is not an open reservation of this PC");
    });
}

void JobNumberNode::AnnounceJobSaved(const JobSavedAnnouncement& a) {
    Core& c = *core_;
    c.Run(true, [&] {
        c.CheckRunning();
        c.Send(LanMessageType::JobSaved, [&](Wire::Writer& w) {
            w.Str(a.JobNo);
            w.Str(a.RelativePath);
            w.Str(a.ArchiveId);
            w.I64(a.UpdatedAt.time_since_epoch().count());
        });
    });
}

std::vector<PeerInfo> JobNumberNode::Peers() const {
    std::lock_guard lock(core_->mutex);
    std::vector<PeerInfo> out;
    out.reserve(core_->peers.size());
    for (const auto& [id, p] : core_->peers) {
        out.push_back(
            {id, p.Address, std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(p.LastSeenMs))});
    }
    return out;
}

LanStats JobNumberNode::Stats() const {
    std::lock_guard lock(core_->mutex);
    return core_->stats;
}

std::vector<JobNumberRow> JobNumberNode::Rows() const {
    std::lock_guard lock(core_->mutex);
    std::vector<JobNumberRow> out;
    for (const auto& [week, byseq] : core_->rows) {
        for (const auto& [seq, row] : byseq) out.push_back(row);
    }
    return out;
}

void JobNumberNode::OnJobSavedReceived(std::function<void(const JobSavedAnnouncement&)> handler) {
    std::lock_guard lock(core_->mutex);
    core_->onSaved.push_back(std::move(handler));
}

void JobNumberNode::OnNetworkWarning(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(core_->mutex);
    core_->onWarning.push_back(std::move(handler));
}

void JobNumberNode::OnRenumbered(std::function<void(const RenumberInfo&)> handler) {
    std::lock_guard lock(core_->mutex);
    core_->onRenumbered.push_back(std::move(handler));
}

}  // namespace selvano
