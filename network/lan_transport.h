#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace selvano {

// Sends and receives whole datagrams between the studio's computers.
class ILanTransport {
public:
    // The datagram and the sender's endpoint text ("address:port", empty when
    // unknown). Called on the transport's receive thread.
    using PacketCallback = std::function<void(std::vector<std::uint8_t> packet, const std::string& from)>;

    virtual ~ILanTransport() = default;

    virtual void Start(PacketCallback onPacket) = 0;
    virtual void Send(std::span<const std::uint8_t> packet) = 0;
    virtual void Dispose() = 0;
};

}  // namespace selvano
