/*
 * Carries datagrams over one IPv4 UDP socket: Start configures it, joins the multicast group and
 * launches a receive thread, and Send passes a packet to the group and the unicast targets. The
 * descriptor, the handler and the stop flag live in a state object owned jointly by the transport
 * and the thread. Dispose raises the flag, waits for the thread for a limited time and only then
 * closes the socket. Setup errors are thrown, while errors in sending a single packet are
 * swallowed.
 */
#include "network/udp_multicast_transport.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/base/errors.h"
#include "core/base/system_text.h"

namespace selvano {

namespace {

// Also the largest datagram that can be received; the loop drops longer ones.
constexpr std::size_t kReceiveBuffer = 2048;
// Dispose does not wake a blocked recvfrom, so this bounds how long an idle receive thread takes
// to notice the stop flag. It must stay well below kDisposeWait.
constexpr auto kReceiveTimeout = std::chrono::milliseconds(250);
constexpr auto kDisposeWait = std::chrono::milliseconds(2000);

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw IoError(SystemText::Turkish(what + ": " + std::strerror(errno)));
}

// Takes dotted-decimal text only; a host name throws instead of being looked up.
in_addr ParseIpv4(const std::string& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) throw ArgumentError("not an IPv4 address: " + text);
    return a;
}

sockaddr_in MakeEndpoint(const IpEndpoint& ep) {
    // Checked before the narrowing below, where 65536 would silently become port 0.
    if (ep.Port < 0 || ep.Port > 65535) throw ArgumentError("port out of range: " + std::to_string(ep.Port));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = ParseIpv4(ep.Address);
    sa.sin_port = htons(static_cast<std::uint16_t>(ep.Port));
    return sa;
}

std::string EndpointText(const sockaddr_in& sa) {
    if (sa.sin_family != AF_INET) return {};
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text)) return {};
    return std::string(text) + ":" + std::to_string(ntohs(sa.sin_port));
}

// The option's size is taken from T, so the caller's variable must have the exact type the option
// expects, such as timeval for SO_RCVTIMEO.
template <typename T>
void SetOption(int fd, int level, int name, const T& value, const char* what) {
    if (setsockopt(fd, level, name, &value, sizeof value) != 0)
        ThrowErrno(std::string("iç ağ soket ayarı yapılamadı (") + what + ")");
}

}  // namespace

// Shared with the receive thread, so an abandoned thread never touches a
// destroyed transport.
struct UdpMulticastTransport::RxState {
    std::atomic<int> Fd{-1};
    std::atomic<bool> Disposed{false};
    PacketCallback OnPacket;
    std::mutex Mutex;
    std::condition_variable Done;
    // Guarded by Mutex. Dispose tests it as the wait condition, so a thread that ended before the
    // wait began is still noticed.
    bool Finished = false;

    void Loop() {
        std::array<std::uint8_t, kReceiveBuffer> buffer;
        while (!Disposed.load()) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const int fd = Fd.load();
            if (fd < 0) break;
            // MSG_TRUNC makes the result the datagram's real length: one of 3000 bytes returns
            // 3000 although only 2048 were stored. The size test below depends on it.
            const ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0) {
                // The descriptor itself is unusable, so trying again would spin without end.
                if (errno == EBADF || errno == ENOTSOCK) break;
                continue;  // time-out or a passing socket failure
            }
            // A datagram larger than the buffer arrived cut short: drop it.
            if (static_cast<std::size_t>(n) > buffer.size()) continue;
            // Dispose may have begun while recvfrom was blocked; the packet is then dropped rather
            // than handed to the handler.
            if (Disposed.load()) break;
            try {
                OnPacket(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n),
                         fromLen >= sizeof(sockaddr_in) ? EndpointText(from) : std::string());
            } catch (...) {
                // A failing handler must not end the receive thread.
            }
        }
        std::lock_guard lock(Mutex);
        Finished = true;
        Done.notify_all();
    }
};

UdpMulticastTransport::UdpMulticastTransport(UdpTransportOptions options) : options_(std::move(options)) {}

UdpMulticastTransport::~UdpMulticastTransport() { Dispose(); }

void UdpMulticastTransport::Start(PacketCallback onPacket) {
    if (disposed_) throw InvalidOperationError("disposed");
    if (rx_) throw InvalidOperationError("already started");

    // Every address is parsed before the socket exists, so a bad option throws with nothing to
    // clean up.
    const sockaddr_in bindEp = MakeEndpoint({options_.BindAddress, options_.Port});
    const in_addr group = ParseIpv4(options_.MulticastGroup);
    // The results are discarded. A malformed target has to fail here, because TrySend would
    // swallow the error on each packet.
    for (const auto& target : options_.UnicastTargets) MakeEndpoint(target);

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) ThrowErrno("iç ağ soketi açılamadı");
    std::vector<std::string> joined;
    try {
        const int on = 1;
        SetOption(fd, SOL_SOCKET, SO_REUSEADDR, on, "SO_REUSEADDR");
        SetOption(fd, SOL_SOCKET, SO_BROADCAST, on, "SO_BROADCAST");
        timeval tv{};
        // tv_usec must stay below 1,000,000. The present 250 ms gives 250,000; a time-out of a
        // second or more would need tv_sec as well.
        tv.tv_usec = std::chrono::microseconds(kReceiveTimeout).count();
        SetOption(fd, SOL_SOCKET, SO_RCVTIMEO, tv, "SO_RCVTIMEO");
        if (bind(fd, reinterpret_cast<const sockaddr*>(&bindEp), sizeof bindEp) != 0) {
            ThrowErrno("iç ağ soketi bağlanamadı: " + options_.BindAddress + ":" + std::to_string(options_.Port));
        }

        if (options_.UseMulticast) {
            const unsigned char ttl = 1;
            const unsigned char loop = 1;
            SetOption(fd, IPPROTO_IP, IP_MULTICAST_TTL, ttl, "IP_MULTICAST_TTL");
            SetOption(fd, IPPROTO_IP, IP_MULTICAST_LOOP, loop, "IP_MULTICAST_LOOP");

            if (options_.JoinAllInterfaces) {
                ifaddrs* list = nullptr;
                if (getifaddrs(&list) != 0) ThrowErrno("ağ arayüzleri okunamadı");
                // Frees the list on the throwing path as well as the normal one.
                std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
                for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
                    const unsigned flags = ifa->ifa_flags;
                    // The list has one entry per address, so an interface can appear several
                    // times, and an entry may have no address at all.
                    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
                    if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || !(flags & IFF_MULTICAST)) continue;
                    const auto* local = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
                    ip_mreq mreq{};
                    mreq.imr_multiaddr = group;
                    mreq.imr_interface = local->sin_addr;
                    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
                        // A second address of an interface already joined.
                        if (errno == EADDRINUSE) continue;
                        ThrowErrno(std::string("iç ağ grubuna katılınamadı (") + ifa->ifa_name + ")");
                    }
                    char text[INET_ADDRSTRLEN] = {};
                    inet_ntop(AF_INET, &local->sin_addr, text, sizeof text);
                    joined.push_back(std::string(ifa->ifa_name) + "/" + text);
                }
            }
            // Reached with nothing joined when JoinAllInterfaces is off or no interface qualified.
            // INADDR_ANY leaves the choice of interface to the system.
            if (joined.empty()) {
                ip_mreq mreq{};
                mreq.imr_multiaddr = group;
                mreq.imr_interface.s_addr = htonl(INADDR_ANY);
                if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0)
                    ThrowErrno("iç ağ grubuna katılınamadı");
                joined.push_back("default");
            }
        }
    } catch (...) {
        // The descriptor is a plain int that nothing else closes yet, so each failure path in
        // Start must close it.
        close(fd);
        throw;
    }

    auto rx = std::make_shared<RxState>();
    // The state is filled in before the thread starts, so the loop can read the handler without a
    // lock.
    rx->Fd = fd;
    rx->OnPacket = std::move(onPacket);
    try {
        // The lambda holds its own shared_ptr, which keeps the state alive if Dispose detaches the
        // thread. Linux limits thread names to 15 characters; this one has 14.
        thread_ = std::thread([rx] {
            pthread_setname_np(pthread_self(), "selvano-lan-rx");
            rx->Loop();
        });
    } catch (...) {
        close(fd);
        throw;
    }
    rx_ = std::move(rx);
    joined_ = std::move(joined);
}

void UdpMulticastTransport::Send(std::span<const std::uint8_t> packet) {
    // rx_ stays set after Dispose, so a later Send does not throw here; TrySend finds the
    // descriptor at -1 and drops the packet.
    if (!rx_) throw InvalidOperationError("not started");
    if (options_.UseMulticast) TrySend(packet, GroupEp());
    for (const auto& target : options_.UnicastTargets) TrySend(packet, target);
}

void UdpMulticastTransport::TrySend(std::span<const std::uint8_t> packet, const IpEndpoint& to) {
    try {
        const int fd = rx_->Fd.load();
        if (fd < 0) return;
        const sockaddr_in sa = MakeEndpoint(to);
        // Lost packets are repaired by the protocol's periodic status.
        (void)sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                     sizeof sa);
    } catch (...) {
    }
}

void UdpMulticastTransport::Dispose() {
    if (disposed_) return;
    // Set even when Start never ran, so a disposed transport cannot be started afterwards.
    disposed_ = true;
    if (!rx_) return;
    rx_->Disposed = true;
    if (thread_.joinable()) {
        bool finished = false;
        // A thread cannot wait for itself: when the handler calls Dispose, the wait could only run
        // out, so it is skipped and the thread is detached.
        if (std::this_thread::get_id() != thread_.get_id()) {
            std::unique_lock lock(rx_->Mutex);
            finished = rx_->Done.wait_for(lock, kDisposeWait, [&] { return rx_->Finished; });
        }
        if (finished) {
            thread_.join();
        } else {
            thread_.detach();  // called from the handler, or the handler hangs
        }
    }
    // Closing comes after the wait so that the loop does not call recvfrom on a number the system
    // may have reused. A detached thread sees the stop flag when its handler returns and leaves
    // the loop.
    const int fd = rx_->Fd.exchange(-1);
    if (fd >= 0) close(fd);
}

}  // namespace selvano
