#include "tests/network/lan_simulation.h"

#include <future>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "network/job_number_node.h"
#include "network/job_number_store.h"
#include "tests/network/sim_lan.h"

namespace selvano {

namespace {

struct Job {
    int Node = 0;
    std::int64_t RequestedAt = 0;
    std::future<AllocatedNumber> Result;
    bool Asked = false;
    bool Ended = false;
    bool Won = false;
    std::int32_t Seq = -1;
};

Guid SeededGuid(std::mt19937_64& random) {
    Guid g;
    for (auto& b : g.Bytes) b = static_cast<std::uint8_t>(random());
    return g;
}

}  // namespace

LanSimulationResult RunLanSimulation(const LanSimulationOptions& o, std::ostream* trace) {
    LanSimulationResult result;
    std::mt19937_64 random(o.Seed);
    auto clock = std::make_shared<SimClock>();
    const std::int64_t t0 = clock->NowMs();
    SimNetworkOptions netOptions;
    netOptions.Loss = o.Loss;
    netOptions.Duplicate = o.Duplicate;
    netOptions.MinDelayMs = o.MinDelayMs;
    netOptions.MaxDelayMs = o.MaxDelayMs;
    SimNetwork net(clock, netOptions, random());

    std::vector<std::unique_ptr<JobNumberNode>> nodes;
    // Per node: lost sequence to the one that replaced it.
    std::vector<std::map<std::int32_t, std::int32_t>> renumbered(static_cast<std::size_t>(o.Nodes));
    for (int i = 0; i < o.Nodes; ++i) {
        JobNumberNodeOptions no;
        no.Studio = "ABC";
        no.LanKey.assign(32, 0x42);
        no.PcId = SeededGuid(random);
        no.Clock = clock;
        no.Random.seed(random());
        auto node = std::make_unique<JobNumberNode>(std::move(no), net.Join("10.0.0." + std::to_string(i + 1)),
                                                    std::make_shared<InMemoryJobNumberStore>());
        node->OnRenumbered([&, i](const RenumberInfo& r) {
            ++result.Renumberings;
            renumbered[static_cast<std::size_t>(i)][r.OldSeq] = r.NewSeq;
            if (trace) {
                *trace << "t=" << clock->NowMs() - t0 << " node " << i << " renumbered " << r.Week << "/" << r.OldSeq
                       << " -> " << r.NewSeq << (r.Committed ? " committed" : "") << (r.Temporary ? " temporary" : "")
                       << "\n";
            }
        });
        node->OnNetworkWarning([&](const std::string&) { ++result.Warnings; });
        nodes.push_back(std::move(node));
    }
    for (auto& node : nodes) {
        node->Start();
        clock->Advance(static_cast<std::int64_t>(random() % 200));
    }
    clock->Advance(2000);

    const std::int64_t start = clock->NowMs();
    std::vector<Job> jobs(static_cast<std::size_t>(o.Allocations));
    std::int64_t at = 0;
    std::vector<std::size_t> asked;  // requests made and not yet seen to end
    int ended = 0;
    for (int k = 0; k < o.Allocations; ++k) {
        Job& job = jobs[static_cast<std::size_t>(k)];
        job.Node = k % o.Nodes;
        at += static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(2 * o.SpacingMs + 1));
        clock->Schedule(at, [&, k] {
            Job& j = jobs[static_cast<std::size_t>(k)];
            j.RequestedAt = clock->NowMs();
            j.Result = nodes[static_cast<std::size_t>(j.Node)]->AllocateAsync(o.Week);
            j.Asked = true;
            asked.push_back(static_cast<std::size_t>(k));
        });
    }
    if (o.PartitionMs > 0) {
        std::set<int> rest;
        for (int i = 1; i < o.Nodes; ++i) rest.insert(i);
        net.Partition({{0}, rest});
        clock->Schedule(o.PartitionMs, [&] { net.Heal(); });
    }

    auto collect = [&] {
        std::vector<std::size_t> still;
        for (const std::size_t k : asked) {
            Job& j = jobs[k];
            if (j.Result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                still.push_back(k);
                continue;
            }
            j.Ended = true;
            ++ended;
            auto& node = *nodes[static_cast<std::size_t>(j.Node)];
            try {
                const AllocatedNumber n = j.Result.get();
                j.Won = true;
                j.Seq = n.Seq;
                ++result.Allocated;
                if (n.Temporary) ++result.Temporary;
                if (trace) {
                    *trace << "t=" << clock->NowMs() - t0 << " node " << j.Node << " job " << k << " got " << n.Week
                           << "/" << n.Seq << " after " << clock->NowMs() - j.RequestedAt << " ms"
                           << (n.Temporary ? " temporary" : "") << "\n";
                }
            } catch (const std::exception& e) {
                ++result.Fallbacks;
                if (trace)
                    *trace << "t=" << clock->NowMs() - t0 << " node " << j.Node << " job " << k
                           << " fallback: " << e.what() << "\n";
                continue;
            }
            try {
                node.Commit(o.Week, j.Seq);
            } catch (const std::exception& e) {
                ++result.CommitFailures;
                j.Won = false;
                if (trace)
                    *trace << "t=" << clock->NowMs() - t0 << " node " << j.Node << " job " << k
                           << " commit failed: " << e.what() << "\n";
            }
        }
        asked.swap(still);
        return ended == static_cast<int>(jobs.size());
    };

    const std::int64_t requestsEnd = at + o.PartitionMs;
    while (!(collect() && clock->NowMs() - start > requestsEnd)) {
        clock->Advance(1);
        if (clock->NowMs() - start > requestsEnd + 120'000) break;
    }

    // Every job's final number, following the renumberings of its node.
    auto finalSeq = [&](const Job& j) {
        std::int32_t s = j.Seq;
        const auto& map = renumbered[static_cast<std::size_t>(j.Node)];
        for (int step = 0; step < 64; ++step) {
            auto it = map.find(s);
            if (it == map.end()) break;
            s = it->second;
        }
        return s;
    };
    auto disagreements = [&] {
        std::map<std::int32_t, std::vector<std::tuple<Guid, int, std::int32_t, std::int64_t>>> seen;
        for (const auto& node : nodes) {
            for (const auto& r : node->Rows()) {
                if (r.Week == o.Week) seen[r.Seq].emplace_back(r.Owner, static_cast<int>(r.State), r.Epoch, r.StampMs);
            }
        }
        int n = 0;
        for (const auto& [seq, versions] : seen) {
            bool same = versions.size() == nodes.size();
            for (const auto& v : versions) same = same && v == versions.front();
            if (!same) ++n;
        }
        return n;
    };
    // Let full statuses carry the tables into line.
    for (int round = 0; round < 40 && disagreements() != 0; ++round) clock->Advance(15'000);
    clock->Advance(60'000);
    collect();

    std::map<std::int32_t, int> holders;
    for (const auto& j : jobs) {
        if (j.Won) ++holders[finalSeq(j)];
        if (!j.Ended) ++result.Unfinished;
    }
    for (const auto& [seq, count] : holders) {
        if (count > 1) result.Duplicates += count;
    }
    result.Disagreements = disagreements();
    for (const auto& node : nodes) {
        for (const auto& r : node->Rows()) {
            if (r.Owner == node->PcId() && r.Temporary) ++result.TemporaryLeft;
        }
    }
    result.SimulatedMs = clock->NowMs() - t0;
    result.Delivered = net.Delivered();
    result.Dropped = net.Dropped();
    for (auto& node : nodes) node->Dispose();
    return result;
}

std::ostream& operator<<(std::ostream& out, const LanSimulationResult& r) {
    return out << "allocated " << r.Allocated << ", fallbacks " << r.Fallbacks << ", commit failures "
               << r.CommitFailures << ", unfinished " << r.Unfinished << ", temporary " << r.Temporary << " (still "
               << r.TemporaryLeft << ")"
               << ", renumberings " << r.Renumberings << ", duplicates " << r.Duplicates << ", disagreeing rows "
               << r.Disagreements << ", warnings " << r.Warnings << ", simulated " << r.SimulatedMs / 1000
               << " s, packets delivered " << r.Delivered << ", dropped " << r.Dropped;
}

}  // namespace selvano
