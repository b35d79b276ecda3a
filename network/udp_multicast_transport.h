#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "network/lan_transport.h"

namespace selvano {

struct IpEndpoint {
    std::string Address;  // dotted IPv4 text
    std::int32_t Port = 0;

    friend bool operator==(const IpEndpoint&, const IpEndpoint&) = default;
};

struct UdpTransportOptions {
    std::string MulticastGroup = "239.255.47.215";
    std::int32_t Port = 47215;  // bound locally and used as the group's port
    bool UseMulticast = true;
    std::vector<IpEndpoint> UnicastTargets;  // each gets a copy of every packet
    std::string BindAddress = "0.0.0.0";
    bool JoinAllInterfaces = true;  // join on every up, multicast-capable IPv4 address

    friend bool operator==(const UdpTransportOptions&, const UdpTransportOptions&) = default;
};

// IPv4 UDP multicast with a time-to-live of 1, so packets stay on the local
// segment; own packets come back through loop-back.
//
// Start once, from the thread whose network namespace the socket should live
// in. Send may be called from any thread after Start and never fails then.
// Dispose (also run by the destructor) returns within about 2 s.
class UdpMulticastTransport final : public ILanTransport {
public:
    UdpMulticastTransport() : UdpMulticastTransport(UdpTransportOptions{}) {}
    explicit UdpMulticastTransport(UdpTransportOptions options);
    ~UdpMulticastTransport() override;

    UdpMulticastTransport(const UdpMulticastTransport&) = delete;
    UdpMulticastTransport& operator=(const UdpMulticastTransport&) = delete;

    // Socket, bind and group membership failures reach the caller as IoError.
    void Start(PacketCallback onPacket) override;
    // InvalidOperationError "not started" before Start.
    void Send(std::span<const std::uint8_t> packet) override;
    void Dispose() override;

    IpEndpoint GroupEp() const { return {options_.MulticastGroup, options_.Port}; }
    const UdpTransportOptions& Options() const { return options_; }
    // "name/address" per membership, or the single "default".
    const std::vector<std::string>& JoinedInterfaces() const { return joined_; }

private:
    struct RxState;

    void TrySend(std::span<const std::uint8_t> packet, const IpEndpoint& to);

    UdpTransportOptions options_;
    std::shared_ptr<RxState> rx_;
    std::thread thread_;
    std::vector<std::string> joined_;
    bool disposed_ = false;
};

}  // namespace selvano
