/*
 * Runs three real nodes over real multicast, each in its own network namespace, and checks that
 * their numbers stay distinct. SetUp wires the namespaces to a bridge and skips the test where
 * that is impossible; StartNode then opens each node's socket inside its namespace. Unlike the
 * simulated tests, these run on real threads and real time, so they poll with deadlines instead of
 * advancing a clock. TearDown disposes the nodes before their namespaces go.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "network/job_number_node.h"
#include "network/lan_clock.h"
#include "network/udp_multicast_transport.h"
#include "tests/network/netns_support.h"
#include "tests/network/node_harness.h"

namespace selvano {
namespace {

using namespace std::chrono_literals;
using namespace netns;

// Three computers, each in its own network namespace, on one bridge that
// lives in a fourth; real multicast between them.
class NodeBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps device names of parallel runs apart. Linux allows 15 characters for
        // an interface name; "svn0" with a seven-digit id takes 11, so the prefixes must stay
        // short.
        const std::string id = std::to_string(getpid());
        if (!spaces.Add('h', hub)) GTEST_SKIP() << "cannot create network namespaces (needs root and iproute2)";
        const std::string bridge = "svbr" + id;
        // With snooping off the bridge floods multicast to every port. With it on, delivery would
        // depend on group membership the bridge has learned.
        std::vector<std::string> steps = {"-n " + hub + " link add " + bridge + " type bridge mcast_snooping 0",
                                          "-n " + hub + " link set " + bridge + " up"};
        for (int i = 0; i < 3; ++i) {
            std::string ns;
            // The three nodes get the letters x, y and z and the hub has h. The letter is all that
            // tells the namespaces of one run apart.
            if (!spaces.Add(static_cast<char>('x' + i), ns)) GTEST_SKIP() << "cannot create network namespaces";
            const std::string dev = "svn" + std::to_string(i) + id;
            const std::string port = "svh" + std::to_string(i) + id;
            const std::string addr = "10.248.0." + std::to_string(i + 1);
            // Order matters: the pair must exist before its far end can join the bridge, and the
            // multicast route comes last because the kernel refuses a route over a device that is
            // down.
            steps.insert(steps.end(),
                         {
                             "-n " + ns + " link add " + dev + " type veth peer name " + port + " netns " + hub,
                             "-n " + hub + " link set " + port + " master " + bridge,
                             "-n " + hub + " link set " + port + " up",
                             "-n " + ns + " addr add " + addr + "/24 dev " + dev,
                             "-n " + ns + " link set lo up",
                             "-n " + ns + " link set " + dev + " up",
                             "-n " + ns + " route add 224.0.0.0/4 dev " + dev,
                         });
            nodesNs.push_back(ns);
            devs.push_back(dev);
        }
        // The commands run only now, when all four namespaces exist. The first one that fails
        // skips the test and is named in the message.
        for (const auto& step : steps) {
            if (Ip(step) != 0) GTEST_SKIP() << "cannot set up the test network: ip " << step;
        }
        // A separate pass after all commands, since a node started before its link has a carrier
        // would find no running interface to join.
        for (int i = 0; i < 3; ++i) {
            if (!WaitRunning(nodesNs[i], devs[i])) GTEST_SKIP() << "test link " << devs[i] << " did not come up";
        }
    }

    // Also runs when SetUp skipped halfway, so it must cope with fewer than three nodes or none.
    // Every node is disposed before the first is destroyed.
    void TearDown() override {
        for (auto& n : nodes) n->Dispose();
        nodes.clear();
        spaces.RemoveAll();
    }

    static JobNumberNodeOptions Options() {
        JobNumberNodeOptions o;
        o.Studio = "ABC";
        o.LanKey = TestLanKey();
        // A default argument is evaluated at each call, so nodes started with StartNode(i) still
        // get an identity of their own.
        o.PcId = Guid::New();
        return o;
    }

    // The returned reference survives later calls: when the vector grows it moves the pointers,
    // not the nodes.
    JobNumberNode& StartNode(int i, JobNumberNodeOptions o = Options()) {
        auto node = std::make_unique<JobNumberNode>(std::move(o), std::make_shared<UdpMulticastTransport>(),
                                                    std::make_shared<InMemoryJobNumberStore>());
        // The socket belongs to the namespace of the thread that starts it.
        InNamespace(nodesNs[static_cast<std::size_t>(i)], [&] {
            node->Start();
            // InNamespace keeps the result in an optional, which cannot hold void, so the lambda
            // has to return something. An exception from Start is rethrown on the test's thread.
            return true;
        });
        nodes.push_back(std::move(node));
        return *nodes.back();
    }

    Namespaces spaces;  // declared first: removed last
    std::string hub;
    std::vector<std::string> nodesNs, devs;
    std::vector<std::unique_ptr<JobNumberNode>> nodes;
};

TEST_F(NodeBridgeTest, SixtyConcurrentAllocationsOnThreeComputersAreDistinct) {
    for (int i = 0; i < 3; ++i) StartNode(i);
    // No waiting for the nodes to meet: the first allocations double as
    // their introduction, which is the hardest case for the claims.
    std::vector<std::future<std::vector<AllocatedNumber>>> perNode;
    for (auto& n : nodes) {
        // One thread per node, each with 20 requests open at once, so the claims compete within a
        // node as well as between the computers.
        perNode.push_back(std::async(std::launch::async, [node = n.get()] {
            std::vector<std::future<AllocatedNumber>> pending;
            for (int k = 0; k < 20; ++k) pending.push_back(node->AllocateAsync("2507"));
            std::vector<AllocatedNumber> got;
            for (auto& f : pending) {
                // A request without an answer after 10 s is passed over, since get() would block.
                // It then shows up below as a total under 60.
                if (f.wait_for(10s) != std::future_status::ready) continue;
                got.push_back(f.get());
                node->Commit(got.back().Week, got.back().Seq);
            }
            return got;
        }));
    }
    std::set<std::int32_t> distinct;
    std::size_t total = 0;
    for (auto& f : perNode) {
        for (const auto& n : f.get()) {
            EXPECT_FALSE(n.Temporary);
            distinct.insert(n.Seq);
            ++total;
        }
    }
    EXPECT_EQ(total, 60u);
    // The two counts catch different failures: a lost request lowers the total, while a number
    // given out twice leaves the total at 60 and brings this one to 59.
    EXPECT_EQ(distinct.size(), 60u);
    // The commits reach every table: all three agree on who holds what.
    auto saved = [](const JobNumberNode& n) {
        std::set<std::pair<std::int32_t, Guid>> out;
        for (const auto& r : n.Rows()) {
            // Owners are compared along with the numbers, so two tables that list the same numbers
            // for different computers do not count as agreeing.
            if (r.State == network::JobState::Kaydedildi) out.emplace(r.Seq, r.Owner);
        }
        return out;
    };
    const auto until = std::chrono::steady_clock::now() + 3s;
    auto agreed = [&] {
        const auto first = saved(*nodes[0]);
        // The size is checked as well because tables that are still empty or equally incomplete
        // would match too early.
        return first.size() == 60 && saved(*nodes[1]) == first && saved(*nodes[2]) == first;
    };
    while (!agreed() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(agreed());
    for (const auto& n : nodes) {
        const LanStats s = n->Stats();
        EXPECT_GT(s.Accepted, 0);
        // All three nodes share the studio and the key, and the namespaces keep other traffic out,
        // so no packet may be rejected on these grounds.
        EXPECT_EQ(s.BadMac + s.Malformed + s.ForeignStudio, 0);
    }
}

// Warnings and renumberings of one node, from whatever thread raises them.
struct Events {
    // Guards both lists, which the node's threads append to while the test reads them.
    std::mutex Mutex;
    std::vector<std::string> Warnings;
    std::vector<RenumberInfo> Renumbered;

    void Listen(JobNumberNode& node) {
        node.OnNetworkWarning([this](const std::string& w) {
            std::lock_guard lock(Mutex);
            Warnings.push_back(w);
        });
        node.OnRenumbered([this](const RenumberInfo& r) {
            std::lock_guard lock(Mutex);
            Renumbered.push_back(r);
        });
    }
    // Returns a copy made under the lock, so the caller can index into it while new warnings
    // arrive. Other warnings stay in the list but are filtered out by their opening words.
    std::vector<std::string> ClockWarnings() {
        std::lock_guard lock(Mutex);
        std::vector<std::string> out;
        for (const auto& w : Warnings) {
            if (w.starts_with("Saat farkı")) out.push_back(w);
        }
        return out;
    }
    // The job numbers after the renumberings, as the desk moves its jobs.
    std::vector<std::int32_t> Moved(std::vector<std::int32_t> seqs) {
        std::lock_guard lock(Mutex);
        // Applied in the order the events came, so a job that moved twice ends at its last number:
        // with 3 to 6 and then 6 to 8, the 3 becomes 8.
        for (const auto& r : Renumbered) std::replace(seqs.begin(), seqs.end(), r.OldSeq, r.NewSeq);
        return seqs;
    }
};

// Two computers whose clocks are six minutes apart (injected clocks; the
// machine's clock is left alone) cannot take each other's word. Both warn,
// every number is temporary, and once the clock is set right the numbers
// they both handed out are renumbered on one side.
TEST_F(NodeBridgeTest, ClocksSixMinutesApartAreReportedAndNoNumberEndsUpTwice) {
    // Both clocks are built on the same base, so the offset is the only difference between them: 6
    // * 60,000 = 360,000 ms, or six minutes.
    auto base = SystemLanClock::Shared();
    auto clockA = std::make_shared<OffsetLanClock>(base);
    auto clockB = std::make_shared<OffsetLanClock>(base, 6 * 60'000);
    Events eventsA, eventsB;
    auto options = [](std::shared_ptr<ILanClock> clock) {
        auto o = Options();
        o.Clock = std::move(clock);
        // Short intervals, so that the warnings and the later repair fit into the limits of 5 and
        // 10 s below.
        o.HeartbeatEvery = 300ms;
        o.FullSyncEvery = 600ms;
        return o;
    };
    JobNumberNode& a = StartNode(0, options(clockA));
    eventsA.Listen(a);
    JobNumberNode& b = StartNode(1, options(clockB));
    eventsB.Listen(b);

    const auto until = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
        // Asks once more after the loop, so a condition that came true during the last sleep still
        // counts.
        return done();
    };
    // An assertion rather than an expectation, because the lines below read element 0 of both
    // lists.
    ASSERT_TRUE(until([&] { return !eventsA.ClockWarnings().empty() && !eventsB.ClockWarnings().empty(); }, 5s));
    // One warning per node, although packets keep arriving every few hundred milliseconds: the
    // same clock difference is not reported again.
    EXPECT_EQ(eventsA.ClockWarnings().size(), 1u);
    EXPECT_EQ(eventsB.ClockWarnings().size(), 1u);
    EXPECT_NE(eventsA.ClockWarnings()[0].find(" saati bu bilgisayarınkinden 6 dk ileri;"), std::string::npos)
        << eventsA.ClockWarnings()[0];
    // The same gap seen from the other side: A finds its peer 6 minutes ahead ("ileri"), B finds
    // its peer 6 minutes behind ("geri").
    EXPECT_NE(eventsB.ClockWarnings()[0].find(" saati bu bilgisayarınkinden 6 dk geri;"), std::string::npos)
        << eventsB.ClockWarnings()[0];
    // A peer with a wrong clock is still listed, even though its word is not taken.
    EXPECT_EQ(a.Peers().size(), 1u);
    EXPECT_EQ(b.Peers().size(), 1u);

    auto allocate = [](JobNumberNode& node) {
        std::vector<std::future<AllocatedNumber>> pending;
        for (int k = 0; k < 5; ++k) pending.push_back(node.AllocateAsync("2507"));
        std::vector<std::int32_t> seqs;
        for (auto& f : pending) {
            EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
            const AllocatedNumber n = f.get();
            EXPECT_TRUE(n.Temporary) << "a number handed out while a clock is off is temporary";
            seqs.push_back(n.Seq);
        }
        return seqs;
    };
    // std::async copies its arguments, and a node is to be shared, not copied; std::ref passes the
    // reference through.
    auto jobsA = std::async(std::launch::async, allocate, std::ref(a));
    auto jobsB = std::async(std::launch::async, allocate, std::ref(b));
    // Both results are collected before the clock is corrected, so all ten numbers were handed out
    // while the clocks disagreed.
    const auto heldA = jobsA.get();
    const auto heldB = jobsB.get();

    // The operator sets B's clock right.
    clockB->SetOffset(0);
    // Counts the numbers as the jobs hold them after the moves. While both sides still hold the
    // same five the set has 5 members; it reaches 10 only when one side's five have all moved.
    auto distinct = [&] {
        std::set<std::int32_t> all;
        for (auto s : eventsA.Moved(heldA)) all.insert(s);
        for (auto s : eventsB.Moved(heldB)) all.insert(s);
        return all.size() == 10;
    };
    // Needed besides distinct(), which looks at the numbers only: a row may have a number of its
    // own and still be marked temporary.
    auto noneTemporary = [&] {
        for (const auto* n : {&a, &b}) {
            for (const auto& r : n->Rows()) {
                if (r.Temporary) return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(until([&] { return distinct() && noneTemporary(); }, 10s));
    // Both handed out the same numbers while apart; one side gave its up.
    EXPECT_EQ(std::set(heldA.begin(), heldA.end()), std::set(heldB.begin(), heldB.end()));
}

}  // namespace
}  // namespace selvano
