/*
 * Exercises the multicast transport with real sockets, mostly inside Linux network namespaces that
 * the fixture builds with the ip command and joins by virtual links. Each such test starts
 * transports inside a namespace and checks what they join, refuse or deliver; arriving datagrams
 * go through a callback into an inbox on which the test waits. Where the namespaces or links
 * cannot be set up, the test is skipped and does not fail.
 */
#include "network/udp_multicast_transport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/errors.h"
#include "network/lan_codec.h"
#include "network/replay_guard.h"
#include "tests/network/netns_support.h"

namespace selvano {
namespace {

using namespace netns;

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

TEST(UdpMulticastTransportTest, SendBeforeStartFails) {
    UdpMulticastTransport transport;
    try {
        transport.Send(Bytes{1, 2, 3});
        // Without this, a Send that returned normally would pass unnoticed.
        FAIL() << "sent without a socket";
    } catch (const InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "not started");
    }
    // The group endpoint can be read before Start; these are the defaults.
    EXPECT_EQ(transport.GroupEp(), (IpEndpoint{"239.255.47.215", 47215}));
}

// Datagrams a transport handed to its callback.
struct Inbox {
    struct Item {
        Bytes Packet;
        std::string From;
    };
    std::mutex Mutex;
    std::condition_variable Arrived;
    std::vector<Item> Items;

    // The callback keeps a pointer to this inbox, so the inbox must outlive the transport; the
    // tests declare it first so that it is destroyed last.
    ILanTransport::PacketCallback Callback(bool thenThrow = false) {
        return [this, thenThrow](Bytes packet, const std::string& from) {
            {
                std::lock_guard lock(Mutex);
                Items.push_back({std::move(packet), from});
            }
            Arrived.notify_all();
            // Thrown only after the packet is stored and announced, so a failing handler still
            // counts it.
            if (thenThrow) throw std::runtime_error("handler failure");
        };
    }
    // Returns a copy of what has arrived even when the limit passes, so there may be fewer or more
    // items than asked for and callers check the size themselves.
    std::vector<Item> WaitFor(std::size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(Mutex);
        Arrived.wait_for(lock, limit, [&] { return Items.size() >= count; });
        return Items;
    }
};

// Two namespaces A and B joined by two veth pairs, plus a namespace C with
// only its loop-back; all removed again whatever the test did.
class LanNamespacesTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp at once and the test body does not run, but TearDown still
    // does.
    void SetUp() override {
        RemoveOrphans();
        // The process id in each name keeps test processes running side by side apart.
        const std::string id = std::to_string(getpid());
        a = "svlan" + id + "a";
        b = "svlan" + id + "b";
        c = "svlan" + id + "c";
        for (const auto& ns : {a, b, c}) {
            if (Ip("netns add " + ns) != 0) GTEST_SKIP() << "cannot create network namespaces (needs root and iproute2)";
            // Noted straight after creation, so a skip halfway through still removes the
            // namespaces already made.
            made.push_back(ns);
        }
        // Linux allows 15 characters in an interface name; sva2 with a seven-digit process id
        // takes 11.
        const std::string va = "sva" + id, vb = "svb" + id, va2 = "sva2" + id, vb2 = "svb2" + id;
        const std::vector<std::string> steps = {
            "-n " + a + " link add " + va + " type veth peer name " + vb + " netns " + b,
            "-n " + a + " link add " + va2 + " type veth peer name " + vb2 + " netns " + b,
            "-n " + a + " addr add 10.247.0.1/24 dev " + va,
            "-n " + a + " addr add 10.247.1.1/24 dev " + va2,
            "-n " + b + " addr add 10.247.0.2/24 dev " + vb,
            "-n " + b + " link set " + vb2 + " up",
            "-n " + a + " link set lo up",
            "-n " + b + " link set lo up",
            "-n " + c + " link set lo up",
            "-n " + a + " link set " + va + " up",
            "-n " + a + " link set " + va2 + " up",
            "-n " + b + " link set " + vb + " up",
            "-n " + a + " route add 224.0.0.0/4 dev " + va,
            "-n " + b + " route add 224.0.0.0/4 dev " + vb,
            "-n " + c + " route add 224.0.0.0/4 dev lo",
        };
        for (const auto& step : steps) {
            if (Ip(step) != 0) GTEST_SKIP() << "cannot set up the test network: ip " << step;
        }
        for (const auto& [ns, dev] : {std::pair{a, va}, std::pair{a, va2}, std::pair{b, vb}}) {
            if (!WaitRunning(ns, dev)) GTEST_SKIP() << "test link " << dev << " did not come up";
        }
        vaName = va;
        va2Name = va2;
        vbName = vb;
        ready = true;
    }

    void TearDown() override { RemoveNamespaces(); }
    ~LanNamespacesTest() override { RemoveNamespaces(); }

    // Called from both TearDown and the destructor; clearing the list makes the second call do
    // nothing.
    void RemoveNamespaces() {
        for (const auto& ns : made) Ip("netns del " + ns);
        made.clear();
    }

    // A Linux socket belongs to the namespace it was created in, so the transport is started
    // inside ns and can then be used from outside. A failure in Start passes through to the
    // caller.
    std::unique_ptr<UdpMulticastTransport> StartIn(const std::string& ns, ILanTransport::PacketCallback cb,
                                                   UdpTransportOptions options = {}) {
        return InNamespace(ns, [&] {
            auto t = std::make_unique<UdpMulticastTransport>(options);
            t->Start(cb);
            return t;
        });
    }

    std::string a, b, c, vaName, va2Name, vbName;
    std::vector<std::string> made;
    bool ready = false;
};

TEST_F(LanNamespacesTest, JoinsEveryMulticastInterfaceOrTheDefaultOne) {
    Inbox ignored;
    auto inA = StartIn(a, ignored.Callback());
    // va2 is expected although A's multicast route names only va, so joining goes by interface and
    // not by route.
    EXPECT_EQ(inA->JoinedInterfaces(), (std::vector<std::string>{vaName + "/10.247.0.1", va2Name + "/10.247.1.1"}));
    // B's second link has no IPv4 address; C has nothing but the loop-back.
    auto inB = StartIn(b, ignored.Callback());
    EXPECT_EQ(inB->JoinedInterfaces(), (std::vector<std::string>{vbName + "/10.247.0.2"}));
    auto inC = StartIn(c, ignored.Callback());
    EXPECT_EQ(inC->JoinedInterfaces(), (std::vector<std::string>{"default"}));
}

TEST_F(LanNamespacesTest, StartFailuresReachTheCaller) {
    Inbox ignored;
    UdpTransportOptions foreignBind;
    // Well formed, but held by no interface in C, so it is the bind that fails; the group below is
    // malformed and counts as a wrong argument.
    foreignBind.BindAddress = "10.99.99.99";
    EXPECT_THROW(StartIn(c, ignored.Callback(), foreignBind), IoError);
    UdpTransportOptions badGroup;
    badGroup.MulticastGroup = "239.255.47";
    EXPECT_THROW(StartIn(c, ignored.Callback(), badGroup), ArgumentError);

    auto once = StartIn(c, ignored.Callback());
    EXPECT_THROW(once->Start(ignored.Callback()), InvalidOperationError);
}

TEST_F(LanNamespacesTest, EachPacketIsAcceptedOnceAndReplayedOnceAndForeignKeysAreRefused) {
    Bytes lanKey(32, 0x5A);
    const LanCodec codec(Wire::DeriveKey(lanKey, "abc"), LanCodec::StudioBytes("abc"));
    // One flipped bit in the shared key is enough for the stranger's packets to fail the codec's
    // MAC check.
    lanKey[0] ^= 1;
    const LanCodec stranger(Wire::DeriveKey(lanKey, "abc"), LanCodec::StudioBytes("abc"));
    const Guid sender = Guid::New();

    Inbox atB;
    Inbox atA;
    // The receiver's handler throws every time; the loop must carry on.
    auto receiver = StartIn(b, atB.Callback(true));
    auto transmitter = StartIn(a, atA.Callback());

    // A fixed time, checked later at now + 1, keeps the packets inside the guard's five minutes
    // whatever the real clock says.
    const std::int64_t now = 1'750'000'000'000;
    std::vector<Bytes> sent;
    for (std::uint64_t i = 0; i < 3; ++i) {
        sent.push_back(codec.Seal(7, sender, 1000 + i, now, 9000 + i, [](Wire::Writer& w) { LanCodec::WriteEntries(w, {}); }));
    }
    const Bytes foreign = stranger.Seal(7, sender, 2000, now, 9999, [](Wire::Writer& w) { LanCodec::WriteEntries(w, {}); });
    for (const auto& p : sent) {
        // The same bytes go out twice, with the same counter and nonce, so the guard must accept
        // the first copy and refuse the second.
        transmitter->Send(p);
        transmitter->Send(p);
    }
    transmitter->Send(foreign);

    // Three packets sent twice and one foreign packet make 7.
    const auto received = atB.WaitFor(7);
    ASSERT_EQ(received.size(), 7u);
    ReplayGuard guard(5min, 2048);
    int accepted = 0, replayed = 0, badMac = 0;
    for (const auto& item : received) {
        EXPECT_EQ(item.From, "10.247.0.1:47215");
        LanMessage m;
        const LanOpenResult r = codec.TryOpen(item.Packet, m);
        if (r == LanOpenResult::BadMac) {
            // A packet that did not open has no message to show the guard.
            ++badMac;
            continue;
        }
        ASSERT_EQ(r, LanOpenResult::Opened);
        const ReplayResult check = guard.Check(m.Sender, m.Counter, m.TimeMs, m.Nonce, now + 1);
        (check == ReplayResult::Accepted ? accepted : replayed) += 1;
    }
    EXPECT_EQ(accepted, 3);
    EXPECT_EQ(replayed, 3);
    EXPECT_EQ(badMac, 1);

    // The sender hears its own packets through loop-back.
    EXPECT_EQ(atA.WaitFor(7).size(), 7u);

    const auto start = std::chrono::steady_clock::now();
    receiver->Dispose();
    // No more packets are being sent, so Dispose must not depend on one arriving.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(LanNamespacesTest, UnicastTargetsGetACopyWithoutMulticast) {
    Inbox atB;
    UdpTransportOptions plain;
    plain.Port = 47216;
    plain.UseMulticast = false;
    auto receiver = StartIn(b, atB.Callback(), plain);
    EXPECT_TRUE(receiver->JoinedInterfaces().empty());
    UdpTransportOptions options;
    options.Port = 47217;
    options.UseMulticast = false;
    // The same target listed twice gets two datagrams from one Send, which is why the receiver
    // waits for 2.
    options.UnicastTargets = {{"10.247.0.2", 47216}, {"10.247.0.2", 47216}};
    Inbox atA;
    auto transmitter = StartIn(a, atA.Callback(), options);
    transmitter->Send(Bytes{1, 2, 3});
    const auto got = atB.WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Packet, (Bytes{1, 2, 3}));
    // The source port is the transmitter's own, not the target's 47216.
    EXPECT_EQ(got[0].From, "10.247.0.1:47217");
}

// Dispose is called while the handler is still running, so it must not wait for that handler to
// finish.
TEST_F(LanNamespacesTest, DisposeFromTheHandlerReturns) {
    std::mutex m;
    std::condition_variable cv;
    bool disposed = false;
    UdpMulticastTransport* self = nullptr;
    auto transport = StartIn(b, [&](Bytes, const std::string&) {
        std::unique_lock lock(m);
        // The transport can receive as soon as it has started, before StartIn has returned the
        // pointer, so the handler waits until self is set.
        cv.wait(lock, [&] { return self != nullptr; });
        self->Dispose();
        disposed = true;
        cv.notify_all();
    });
    {
        std::lock_guard lock(m);
        self = transport.get();
    }
    cv.notify_all();
    transport->Send(Bytes{7});  // comes back through loop-back
    std::unique_lock lock(m);
    // The flag is tested before sleeping, so a handler that finished first is not missed.
    EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return disposed; }));
}

}  // namespace
}  // namespace selvano
