#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "network/job_number_node.h"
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
        const std::string id = std::to_string(getpid());
        if (!spaces.Add('h', hub)) GTEST_SKIP() << "cannot create network namespaces (needs root and iproute2)";
        const std::string bridge = "svbr" + id;
        std::vector<std::string> steps = {"-n " + hub + " link add " + bridge + " type bridge mcast_snooping 0",
                                          "-n " + hub + " link set " + bridge + " up"};
        for (int i = 0; i < 3; ++i) {
            std::string ns;
            if (!spaces.Add(static_cast<char>('x' + i), ns)) GTEST_SKIP() << "cannot create network namespaces";
            const std::string dev = "svn" + std::to_string(i) + id;
            const std::string port = "svh" + std::to_string(i) + id;
            const std::string addr = "10.248.0." + std::to_string(i + 1);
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
        for (const auto& step : steps) {
            if (Ip(step) != 0) GTEST_SKIP() << "cannot set up the test network: ip " << step;
        }
        for (int i = 0; i < 3; ++i) {
            if (!WaitRunning(nodesNs[i], devs[i])) GTEST_SKIP() << "test link " << devs[i] << " did not come up";
        }
    }

    void TearDown() override {
        for (auto& n : nodes) n->Dispose();
        nodes.clear();
        spaces.RemoveAll();
    }

    JobNumberNode& StartNode(int i) {
        JobNumberNodeOptions o;
        o.Studio = "ABC";
        o.LanKey = TestLanKey();
        o.PcId = Guid::New();
        auto node = std::make_unique<JobNumberNode>(std::move(o), std::make_shared<UdpMulticastTransport>(),
                                                    std::make_shared<InMemoryJobNumberStore>());
        // The socket belongs to the namespace of the thread that starts it.
        InNamespace(nodesNs[static_cast<std::size_t>(i)], [&] {
            node->Start();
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
        perNode.push_back(std::async(std::launch::async, [node = n.get()] {
            std::vector<std::future<AllocatedNumber>> pending;
            for (int k = 0; k < 20; ++k) pending.push_back(node->AllocateAsync("2507"));
            std::vector<AllocatedNumber> got;
            for (auto& f : pending) {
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
    EXPECT_EQ(distinct.size(), 60u);
    // The commits reach every table: all three agree on who holds what.
    auto saved = [](const JobNumberNode& n) {
        std::set<std::pair<std::int32_t, Guid>> out;
        for (const auto& r : n.Rows()) {
            if (r.State == network::JobState::Kaydedildi) out.emplace(r.Seq, r.Owner);
        }
        return out;
    };
    const auto until = std::chrono::steady_clock::now() + 3s;
    auto agreed = [&] {
        const auto first = saved(*nodes[0]);
        return first.size() == 60 && saved(*nodes[1]) == first && saved(*nodes[2]) == first;
    };
    while (!agreed() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(agreed());
    for (const auto& n : nodes) {
        const LanStats s = n->Stats();
        EXPECT_GT(s.Accepted, 0);
        EXPECT_EQ(s.BadMac + s.Malformed + s.ForeignStudio, 0);
    }
}

}  // namespace
}  // namespace selvano
