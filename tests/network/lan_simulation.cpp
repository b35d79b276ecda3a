/*
 * Runs several JobNumberNode computers in one process on a simulated network and clock, and checks
 * that no two jobs end up with the same number. Simulation::Run boots the computers, puts every
 * request and fault on the shared clock and then advances it; Collect takes the answers as they
 * come and passes each won number to Settle, while renumbering callbacks move the number a job
 * holds. Once the work is over the network is made lossless, the tables get time to agree, and the
 * result is counted. Random choices come from seeded generators in a fixed order, so an added or
 * moved draw changes what a given seed produces.
 */
#include "tests/network/lan_simulation.h"

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <stop_token>
#include <tuple>
#include <vector>

#include "core/base/errors.h"
#include "network/job_number_node.h"
#include "network/job_number_store.h"
#include "tests/network/sim_lan.h"

namespace selvano {

namespace {

using Clock = std::shared_ptr<SimClock>;

// The table of one computer, kept across its restarts. A crashed computer
// writes nothing more; a failing one refuses every save.
class SimStore final : public InMemoryJobNumberStore {
public:
    // Throws before the base class is reached, so the table keeps the rows of the last save that
    // succeeded. Settle takes IoError as a reason to try again later.
    void Save(std::span<const JobNumberRow> rows) override {
        if (Failing || Crashed) throw IoError("disk full");
        InMemoryJobNumberStore::Save(rows);
    }
    void SaveCounterCeiling(std::uint64_t ceiling) override {
        if (Failing || Crashed) throw IoError("disk full");
        InMemoryJobNumberStore::SaveCounterCeiling(ceiling);
    }
    std::vector<JobNumberRow> Stored() const { return Rows(); }

    bool Failing = false;
    bool Crashed = false;
};

struct Job {
    int Computer = 0;
    std::int64_t RequestedAt = 0;
    // Has no shared state until the job is asked for, and wait_for may not be called on such a
    // future. Collect therefore polls just the jobs listed in asked_.
    std::future<AllocatedNumber> Result;
    std::stop_source GiveUp;
    bool Asked = false;
    // The answer, a number or an error, has been taken from Result. A job where this is still
    // false at the end counts as unfinished.
    bool Ended = false;
    bool Won = false;       // holds its number at the end
    bool Settled = false;   // committed or released
    bool Release = false;   // the job is cancelled once it has its number
    std::int32_t Seq = -1;  // its number now: renumberings move it
};

// Takes one draw per byte and keeps its low 8 bits.
Guid SeededGuid(std::mt19937_64& random) {
    Guid g;
    for (auto& b : g.Bytes) b = static_cast<std::uint8_t>(random());
    return g;
}

// A value from 0 up to but not including 1. The shift keeps the top 53 bits, which a double holds
// exactly, and the factor is 2^-53: a shifted value of 2^52 gives 0.5. The result doesn't depend
// on the standard library, as that of std::uniform_real_distribution does.
double Fraction(std::mt19937_64& random) { return static_cast<double>(random() >> 11) * 0x1.0p-53; }

// A value from 0 to max, both included: for 300 it is the draw modulo 301. With max at 0 or below
// it returns 0 and makes no draw, so a delay that is switched off leaves the random sequence as it
// was.
std::int64_t Upto(std::mt19937_64& random, std::int64_t max) {
    return max <= 0 ? 0 : static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(max + 1));
}

class Simulation {
public:
    // Members are initialised in the order they are declared: t0_ reads clock_, and net_ needs
    // both clock_ and random_, so those declarations must stay in this order. The network's seed
    // is the first draw. The options are held by reference and must outlive the object.
    Simulation(const LanSimulationOptions& o, std::ostream* trace)
        : o_(o), trace_(trace), random_(o.Seed), clock_(std::make_shared<SimClock>()), t0_(clock_->NowMs()),
          net_(clock_, NetOptions(o), random_()) {}

    LanSimulationResult Run();

private:
    // What belongs to one computer. Id, Clock, Store and Seed last for the whole run, while Node
    // is replaced at each restart.
    struct Computer {
        Guid Id;
        std::shared_ptr<OffsetLanClock> Clock;
        std::shared_ptr<SimStore> Store = std::make_shared<SimStore>();
        std::unique_ptr<JobNumberNode> Node;
        // Boot uses it and adds one, so a restarted node doesn't repeat the random sequence of its
        // previous life.
        std::uint64_t Seed = 0;
        // False from a crash to the restart. Node still points to the disposed node during that
        // time, so check this before calling it.
        bool Up = false;
    };

    static SimNetworkOptions NetOptions(const LanSimulationOptions& o) {
        SimNetworkOptions n;
        n.Loss = o.Loss;
        n.Duplicate = o.Duplicate;
        n.MinDelayMs = o.MinDelayMs;
        n.MaxDelayMs = o.MaxDelayMs;
        n.LongDelay = o.LongDelay;
        n.LongDelayMaxMs = o.LongDelayMaxMs;
        return n;
    }

    // Writes the time since the start and returns the stream, or null when nothing is traced. Each
    // call writes a new time, so call it once per line.
    std::ostream* Trace() {
        if (trace_) *trace_ << "t=" << clock_->NowMs() - t0_ << " ";
        return trace_;
    }

    // Starts a node on computer i, at first and after each crash. The transport is new each time,
    // but the store is the computer's own, so the node finds the rows saved before the crash. The
    // callbacks are set before Start so that nothing reported during the start is missed.
    void Boot(int i, std::shared_ptr<ILanTransport> transport) {
        Computer& c = computers_[static_cast<std::size_t>(i)];
        JobNumberNodeOptions no;
        no.Studio = "ABC";
        no.LanKey.assign(32, 0x42);
        no.PcId = c.Id;
        no.Clock = c.Clock;
        no.Random.seed(c.Seed++);
        c.Node = std::make_unique<JobNumberNode>(std::move(no), std::move(transport), c.Store);
        c.Node->OnRenumbered([this, i](const RenumberInfo& r) {
            ++result_.Renumberings;
            // As the desk does: the job holding the old number moves to the new one.
            for (auto& j : jobs_) {
                if (j.Computer == i && j.Won && j.Seq == r.OldSeq) {
                    j.Seq = r.NewSeq;
                    break;
                }
            }
            if (auto* t = Trace()) {
                *t << "node " << i << " renumbered " << r.Week << "/" << r.OldSeq << " -> " << r.NewSeq
                   << (r.Committed ? " committed" : "") << (r.Temporary ? " temporary" : "") << "\n";
            }
        });
        c.Node->OnNetworkWarning([this, i](const std::string& w) {
            ++result_.Warnings;
            // These warnings are told apart by their text. If the node's wording changes, the two
            // counters stay at 0 without any error.
            if (w.starts_with("Saat farkı")) ++result_.ClockWarnings;
            if (w.find("yeniden numaralanamadı") != std::string::npos) ++result_.RenumberFailures;
            if (auto* t = Trace()) *t << "node " << i << " warning: " << w << "\n";
        });
        c.Node->Start();
        c.Up = true;
    }

    // Adds up the counters of one node object. They end with that object, so Crash calls this
    // before a node is replaced and Run calls it for the last ones.
    void Count(const JobNumberNode& node) {
        const LanStats s = node.Stats();
        result_.Stale += s.Stale;
        result_.Replayed += s.Replayed;
    }

    // A crash: nothing more reaches the table; the restart comes later.
    void Crash(int i) {
        Computer& c = computers_[static_cast<std::size_t>(i)];
        // A crash that hits a computer already down is ignored and not counted, so no computer has
        // two restarts pending.
        if (!c.Up) return;
        ++result_.Restarts;
        if (auto* t = Trace()) *t << "node " << i << " crashes\n";
        // Set just while the node is disposed: anything it tries to save on the way out throws
        // instead of reaching the table. It is cleared afterwards because the next node uses the
        // same store.
        c.Store->Crashed = true;
        Count(*c.Node);
        c.Node->Dispose();
        c.Store->Crashed = false;
        c.Up = false;
        // The computer stays down for 500 to 3000 ms.
        clock_->Schedule(500 + Upto(random_, 2500), [this, i] {
            Computer& d = computers_[static_cast<std::size_t>(i)];
            // The clock is stepped before Boot, so the new node sees the earlier time from its
            // start. This happens at every restart, so three crashes make three steps.
            if (o_.StepBackMs != 0) d.Clock->Step(-o_.StepBackMs);
            if (auto* t = Trace()) *t << "node " << i << " restarts, clock offset " << d.Clock->Offset() << " ms\n";
            Boot(i, net_.Reconnect(i));
        });
    }

    // Commits or releases the job's number; a computer that is down or
    // cannot save yet is asked again half a second later.
    void Settle(std::size_t k) {
        Job& j = jobs_[k];
        Computer& c = computers_[static_cast<std::size_t>(j.Computer)];
        // Schedules a new call with the job's index. The number is read again at that time, so a
        // renumbering during the wait is respected.
        auto again = [this, k] { clock_->Schedule(500, [this, k] { Settle(k); }); };
        if (!c.Up) {
            again();
            return;
        }
        try {
            if (j.Release) {
                c.Node->Release(o_.Week, j.Seq);
                // A released number may go to another job, so this one must no longer count as its
                // holder. If Release throws, this line isn't reached and the job keeps its number
                // for the next try.
                j.Won = false;
                ++result_.Released;
            } else {
                c.Node->Commit(o_.Week, j.Seq);
            }
            // Reached only when the call above didn't throw, so a failed save leaves the job open
            // and Run keeps waiting for it.
            j.Settled = true;
        } catch (const IoError&) {
            ++result_.SaveRetries;
            again();
        } catch (const std::exception& e) {
            ++result_.CommitFailures;
            j.Won = false;
            j.Settled = true;
            if (auto* t = Trace()) *t << "node " << j.Computer << " job " << k << " settle failed: " << e.what() << "\n";
        }
    }

    // Takes the answers that have arrived and returns true once every job has ended, which holds
    // at once when there are no jobs. Jobs not yet asked for are missing from ended_, so they keep
    // the result false.
    bool Collect() {
        std::vector<std::size_t> still;
        for (const std::size_t k : asked_) {
            Job& j = jobs_[k];
            // Polls without waiting, because Run advances the simulated clock only after this
            // method returns.
            if (j.Result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                still.push_back(k);
                continue;
            }
            j.Ended = true;
            ++ended_;
            try {
                // Rethrows the node's error if the request failed, and can be called only once per
                // future. The job leaves asked_ in both cases.
                const AllocatedNumber n = j.Result.get();
                j.Won = true;
                j.Seq = n.Seq;
                ++result_.Allocated;
                if (n.Temporary) ++result_.Temporary;
                if (auto* t = Trace()) {
                    *t << "node " << j.Computer << " job " << k << " got " << n.Week << "/" << n.Seq << " after "
                       << clock_->NowMs() - j.RequestedAt << " ms" << (n.Temporary ? " temporary" : "") << "\n";
                }
            } catch (const std::exception& e) {
                ++result_.Fallbacks;
                // A request given up is counted both here and as a fallback.
                if (dynamic_cast<const OperationCanceledError*>(&e)) ++result_.GivenUp;
                if (auto* t = Trace()) *t << "node " << j.Computer << " job " << k << " fallback: " << e.what() << "\n";
                continue;
            }
            // A delay of 0 settles the job at once, otherwise it keeps its number unsettled for a
            // while, open to renumbering and crashes.
            const std::int64_t delay = Upto(random_, o_.CommitDelayMs);
            if (delay == 0) {
                Settle(k);
            } else {
                clock_->Schedule(delay, [this, k] { Settle(k); });
            }
        }
        asked_.swap(still);
        return ended_ == static_cast<int>(jobs_.size());
    }

    // Counts the numbers of the week on which the computers' tables differ. A row missing
    // somewhere counts too: with three computers, a number found on two gives 2 versions instead
    // of 3, even if both are equal. Owner, state, epoch and stamp are compared; the temporary mark
    // isn't.
    int Disagreements() const {
        std::map<std::int32_t, std::vector<std::tuple<Guid, int, std::int32_t, std::int64_t>>> seen;
        for (const auto& c : computers_) {
            for (const auto& r : c.Node->Rows()) {
                if (r.Week == o_.Week) seen[r.Seq].emplace_back(r.Owner, static_cast<int>(r.State), r.Epoch, r.StampMs);
            }
        }
        int n = 0;
        for (const auto& [seq, versions] : seen) {
            bool same = versions.size() == computers_.size();
            for (const auto& v : versions) same = same && v == versions.front();
            if (!same) ++n;
        }
        return n;
    }

    // A job that holds no number has nothing to settle and doesn't hold up the run.
    bool Settled() const {
        return std::all_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return !j.Won || j.Settled; });
    }

    // Splits the computers for a partition, into at least two groups. With two, computer 0 is
    // alone against the rest; with more they are dealt in turn, so 7 computers in 3 groups give
    // {0,3,6}, {1,4} and {2,5}.
    std::vector<std::set<int>> Groups() {
        std::vector<std::set<int>> groups(static_cast<std::size_t>(std::max(2, o_.PartitionGroups)));
        if (groups.size() == 2) {
            groups[0].insert(0);
            for (int i = 1; i < o_.Nodes; ++i) groups[1].insert(i);
        } else {
            for (int i = 0; i < o_.Nodes; ++i) groups[static_cast<std::size_t>(i) % groups.size()].insert(i);
        }
        return groups;
    }

    const LanSimulationOptions& o_;
    std::ostream* trace_;
    std::mt19937_64 random_;
    Clock clock_;
    std::int64_t t0_;
    SimNetwork net_;
    std::vector<Computer> computers_;
    std::vector<Job> jobs_;
    std::vector<std::size_t> asked_;  // requests made and not yet seen to end
    int ended_ = 0;
    LanSimulationResult result_;
};

// Does one whole run and can be called once per object. It needs at least one node.
LanSimulationResult Simulation::Run() {
    // The size is final from here on, as is that of jobs_ below, so references to elements stay
    // valid while callbacks run.
    computers_.resize(static_cast<std::size_t>(o_.Nodes));
    for (int i = 0; i < o_.Nodes; ++i) {
        Computer& c = computers_[static_cast<std::size_t>(i)];
        c.Id = SeededGuid(random_);
        c.Seed = random_();
        // Each clock is off by minus the offset, nothing or plus the offset: for 60'000 that is
        // -60'000, 0 or 60'000 ms. An offset of 0 makes no draw.
        const std::int64_t offset = o_.ClockOffsetMs == 0 ? 0 : (static_cast<std::int64_t>(random_() % 3) - 1) * o_.ClockOffsetMs;
        c.Clock = std::make_shared<OffsetLanClock>(clock_, offset);
    }
    for (int i = 0; i < o_.Nodes; ++i) {
        Boot(i, net_.Join("10.0.0." + std::to_string(i + 1)));
        // Computers start 0 to 199 ms apart, and the network then runs for 2 s before the first
        // request can come.
        clock_->Advance(static_cast<std::int64_t>(random_() % 200));
    }
    clock_->Advance(2000);

    // The clock doesn't move again until the loop below, so all delays scheduled in between, and
    // the end times computed from them, count from this moment.
    const std::int64_t start = clock_->NowMs();
    jobs_.resize(static_cast<std::size_t>(o_.Allocations));
    std::int64_t at = 0;
    for (int k = 0; k < o_.Allocations; ++k) {
        Job& job = jobs_[static_cast<std::size_t>(k)];
        job.Computer = k % o_.Nodes;
        job.Release = o_.ReleaseShare > 0 && Fraction(random_) < o_.ReleaseShare;
        // The gap to the previous request is 0 to twice SpacingMs, on average SpacingMs. Adding
        // the gaps up keeps the requests in the order of k.
        at += static_cast<std::int64_t>(random_() % static_cast<std::uint64_t>(2 * o_.SpacingMs + 1));
        clock_->Schedule(at, [this, k] {
            Job& j = jobs_[static_cast<std::size_t>(k)];
            Computer& c = computers_[static_cast<std::size_t>(j.Computer)];
            j.RequestedAt = clock_->NowMs();
            j.Asked = true;
            if (!c.Up) {
                // The program is not running: the job is numbered locally.
                std::promise<AllocatedNumber> down;
                // The future is ready at once with an error, so Collect counts this job as a
                // fallback in the same way as a refused request. The error outlives the promise in
                // their shared state.
                down.set_exception(std::make_exception_ptr(InvalidOperationError("the program is restarting")));
                j.Result = down.get_future();
            } else {
                j.Result = c.Node->AllocateAsync(o_.Week, j.GiveUp.get_token());
                // The timer isn't withdrawn when an answer comes first; the stop is then requested
                // all the same.
                clock_->Schedule(o_.GiveUpMs, [this, k] { jobs_[static_cast<std::size_t>(k)].GiveUp.request_stop(); });
            }
            asked_.push_back(static_cast<std::size_t>(k));
        });
    }
    const std::int64_t requestsEnd = at;
    if (o_.PartitionMs > 0) {
        for (int p = 0; p < std::max(1, o_.Partitions); ++p) {
            // Partitions and healthy stretches are equally long. With 4000 ms and two partitions,
            // the network is split from 0 to 4000 and from 8000 to 12000.
            const std::int64_t from = p * 2 * o_.PartitionMs;
            const auto groups = Groups();
            clock_->Schedule(from, [this, groups] { net_.Partition(groups); });
            clock_->Schedule(from + o_.PartitionMs, [this] {
                net_.Heal();
                if (o_.RestartAfterHeal) {
                    // The crash follows the heal by at most 300 ms, while the groups are just
                    // meeting again. The computer is drawn when the callback runs, not here.
                    clock_->Schedule(Upto(random_, 300), [this] { Crash(static_cast<int>(random_() % computers_.size())); });
                }
            });
        }
    }
    // One computer serves both the repeated crashes and the failing store. It is drawn even when
    // neither is switched on.
    const int victim = static_cast<int>(random_() % computers_.size());
    for (int r = 0; r < o_.Restarts; ++r) {
        const int who = o_.RestartSameComputer ? victim : static_cast<int>(random_() % computers_.size());
        clock_->Schedule(Upto(random_, requestsEnd), [this, who] { Crash(who); });
    }
    if (o_.StoreFailMs > 0) {
        clock_->Schedule(Upto(random_, requestsEnd), [this, victim] {
            if (auto* t = Trace()) *t << "node " << victim << " cannot save its table\n";
            // The flag sits on the store, not the node, so a crash in this period doesn't end the
            // failure.
            computers_[static_cast<std::size_t>(victim)].Store->Failing = true;
            clock_->Schedule(o_.StoreFailMs, [this, victim] {
                if (auto* t = Trace()) *t << "node " << victim << " saves again\n";
                computers_[static_cast<std::size_t>(victim)].Store->Failing = false;
            });
        });
    }
    // The moment the last partition heals: two of 4000 ms give (2 * 2 - 1) * 4000 = 12000.
    const std::int64_t partitionsEnd = o_.PartitionMs > 0 ? (2 * std::max(1, o_.Partitions) - 1) * o_.PartitionMs : 0;
    // By this time all requests are made, the partitions healed and the store working again. The
    // failure starts at requestsEnd at the latest, hence the sum.
    const std::int64_t busyEnd = std::max({requestsEnd, partitionsEnd, o_.StoreFailMs > 0 ? requestsEnd + o_.StoreFailMs : 0});
    // Offsets up to this limit stay to the end of the run; with 60'000 the tables have to agree
    // despite them. With 400'000 the clocks are set right before the final settling.
    if (o_.ClockOffsetMs > 150'000) {
        clock_->Schedule(busyEnd, [this] {
            if (auto* t = Trace()) *t << "clocks set right\n";
            for (auto& c : computers_) c.Clock->SetOffset(0);
        });
    }

    // Collect stands first so that it runs on every pass, whatever the other conditions say. The
    // loop ends when all jobs are answered and settled, the planned faults are over and every
    // computer is up.
    while (!(Collect() && clock_->NowMs() - start > busyEnd && Settled() &&
             std::all_of(computers_.begin(), computers_.end(), [](const Computer& c) { return c.Up; }))) {
        clock_->Advance(1);
        // Stops a run that can't finish, 120 s after the busy time. Jobs without an answer by the
        // final count are reported as unfinished.
        if (clock_->NowMs() - start > busyEnd + 120'000) break;
    }

    // The final settling: a clean segment, so what is left is the protocol's.
    net_.Heal();
    SimNetworkOptions clean = NetOptions(o_);
    clean.Loss = 0;
    clean.Duplicate = 0;
    clean.LongDelay = 0;
    net_.SetOptions(clean);
    // Gives the tables up to 40 * 15 s = 600 s to agree and stops early once they do. The extra
    // minute after it always runs, and the disagreements are counted again afterwards.
    for (int round = 0; round < 40 && Disagreements() != 0; ++round) clock_->Advance(15'000);
    clock_->Advance(60'000);
    // The clock has moved since the loop ended, so late answers are taken before the count.
    Collect();

    std::map<std::int32_t, int> holders;
    for (const auto& j : jobs_) {
        if (j.Won) ++holders[j.Seq];
        if (!j.Ended) ++result_.Unfinished;
    }
    for (const auto& [seq, count] : holders) {
        if (count < 2) continue;
        // Counts the jobs involved, not the numbers: two jobs holding 12 add 2.
        result_.Duplicates += count;
        if (auto* t = Trace()) {
            *t << "duplicate " << o_.Week << "/" << seq << ":";
            for (std::size_t k = 0; k < jobs_.size(); ++k) {
                if (jobs_[k].Won && jobs_[k].Seq == seq) *t << " job " << k << " (node " << jobs_[k].Computer << ", got " << jobs_[k].Seq << ")";
            }
            *t << "\n";
        }
    }
    result_.Disagreements = Disagreements();
    for (const auto& c : computers_) {
        for (const auto& r : c.Node->Rows()) {
            // Only a computer's own rows count, otherwise one temporary number would be counted
            // again for each computer with a copy.
            if (r.Owner != c.Id || !r.Temporary) continue;
            ++result_.TemporaryLeft;
            if (auto* t = Trace()) *t << "still temporary " << r.Week << "/" << r.Seq << " state " << static_cast<int>(r.State) << "\n";
        }
    }
    result_.SimulatedMs = clock_->NowMs() - t0_;
    result_.Delivered = net_.Delivered();
    result_.Dropped = net_.Dropped();
    // The nodes are disposed last, since the counts above read their rows.
    for (auto& c : computers_) {
        Count(*c.Node);
        c.Node->Dispose();
    }
    return result_;
}

}  // namespace

LanSimulationResult RunLanSimulation(const LanSimulationOptions& options, std::ostream* trace) {
    // The Simulation lives until the end of this statement, and options outlives it, so the
    // reference it keeps stays valid.
    return Simulation(options, trace).Run();
}

// Lets a sweep add up its runs. A new counter needs a line here too, or it will be missing from
// the totals.
LanSimulationResult& LanSimulationResult::operator+=(const LanSimulationResult& r) {
    Allocated += r.Allocated;
    Fallbacks += r.Fallbacks;
    GivenUp += r.GivenUp;
    Unfinished += r.Unfinished;
    Released += r.Released;
    CommitFailures += r.CommitFailures;
    SaveRetries += r.SaveRetries;
    Temporary += r.Temporary;
    TemporaryLeft += r.TemporaryLeft;
    Renumberings += r.Renumberings;
    RenumberFailures += r.RenumberFailures;
    Duplicates += r.Duplicates;
    Disagreements += r.Disagreements;
    Warnings += r.Warnings;
    ClockWarnings += r.ClockWarnings;
    Restarts += r.Restarts;
    Stale += r.Stale;
    Replayed += r.Replayed;
    SimulatedMs += r.SimulatedMs;
    Delivered += r.Delivered;
    Dropped += r.Dropped;
    return *this;
}

std::ostream& operator<<(std::ostream& out, const LanSimulationResult& r) {
    return out << "allocated " << r.Allocated << ", fallbacks " << r.Fallbacks << " (given up " << r.GivenUp
               << "), released " << r.Released << ", commit failures " << r.CommitFailures << " (save retries "
               << r.SaveRetries << "), unfinished " << r.Unfinished << ", temporary " << r.Temporary << " (still "
               << r.TemporaryLeft << "), renumberings " << r.Renumberings << " (failed " << r.RenumberFailures
               << "), restarts " << r.Restarts << ", disagreeing rows " << r.Disagreements << ", warnings "
               << r.Warnings << " (clock " << r.ClockWarnings << "), stale " << r.Stale << ", replayed " << r.Replayed
               << ", simulated " << r.SimulatedMs / 1000 << " s, packets delivered " << r.Delivered << ", dropped "
               << r.Dropped << ", duplicates=" << r.Duplicates;
}

// The list is built at the first call and lives until the program ends, so references into it stay
// valid. Settings that neither base nor a scenario changes keep the defaults of
// LanSimulationOptions.
const std::vector<LanScenario>& LanScenarios() {
    static const std::vector<LanScenario> scenarios = [] {
        // What every scenario has: late commits, cancelled jobs, copies held
        // up past the claim wait, the desk's 10 s give-up.
        LanSimulationOptions base;
        base.Allocations = 120;
        base.LongDelay = 0.03;
        base.LongDelayMaxMs = 1500;
        base.ReleaseShare = 0.1;
        base.CommitDelayMs = 20'000;
        std::vector<LanScenario> all;
        auto add = [&](std::string name, std::string what, auto change) {
            // Each scenario changes its own copy of base, so its settings don't reach the next
            // one.
            LanSimulationOptions o = base;
            change(o);
            all.push_back({std::move(name), std::move(what), o});
        };
        add("restarts", "crashes at random moments and right after partitions into 2 or 3 groups heal",
            [](LanSimulationOptions& o) {
                o.Restarts = 3;
                o.RestartAfterHeal = true;
                o.PartitionMs = 4000;
                o.Partitions = 2;
            });
        add("clocks60", "clocks 60 s apart", [](LanSimulationOptions& o) { o.ClockOffsetMs = 60'000; });
        add("clocks400", "clocks 400 s apart, set right after the requests", [](LanSimulationOptions& o) {
            o.ClockOffsetMs = 400'000;
        });
        add("stepback", "one computer crashes three times, its clock stepped back 20 s before each restart",
            [](LanSimulationOptions& o) {
                o.Restarts = 3;
                o.RestartSameComputer = true;
                o.StepBackMs = 20'000;
            });
        add("store", "one computer cannot save its table for 10 s", [](LanSimulationOptions& o) {
            o.StoreFailMs = 10'000;
        });
        return all;
    }();
    return scenarios;
}

// Turns a scenario and a seed into the options of one run, the same each time for the same pair. A
// generator of its own is used, started from another value than the one Simulation seeds with the
// plain seed, so these draws don't repeat that sequence.
LanSimulationOptions ScenarioRun(const LanScenario& scenario, std::uint64_t seed) {
    LanSimulationOptions o = scenario.Options;
    o.Seed = seed;
    std::mt19937_64 draw(seed ^ 0x5e1a0c0ffee5ULL);
    // The remainder is 0 to 5, which gives 3 to 8 nodes. A fraction of 0.5 below gives a loss of
    // 0.20.
    o.Nodes = 3 + static_cast<int>(draw() % 6);
    o.Loss = 0.10 + 0.20 * Fraction(draw);
    o.Duplicate = 0.10 + 0.20 * Fraction(draw);
    // Drawn last and only for scenarios with partitions, so the same seed gives the same nodes,
    // loss and duplication in every scenario.
    if (o.PartitionMs > 0) o.PartitionGroups = 2 + static_cast<int>(draw() % 2);
    return o;
}

}  // namespace selvano
