#include "engine/icmp_relay.h"

#include "engine/engine_thread.h"
#include "engine/forwarding_operation.h"
#include "engine/udp_session.h"

#include <vector>

namespace zavrin {

namespace {

constexpr size_t receiveBufferSize = 65536;

void relayOne(ForwardingOperation& operation, const IcmpError& error) {
    // Cheap test before the resolution, which may block.
    if (error.quotedDestinationPort != operation.liveConfig()->remotePort)
        return;
    // A bounced session's remote host is its connector, whom the error names as the destination.
    // A named remote host is resolved again for every message, so a changed record takes effect.
    const std::optional<uint32_t> remoteAddress =
        remoteAddressOf(operation, error.quotedDestination);
    if (!remoteAddress)
        return;
    std::optional<SocketAddress> connector = findIcmpConnector(operation, error, *remoteAddress);
    if (!connector)
        return;

    // Without a route the connector is unreachable anyway; the configured interface is the best
    // remaining guess.
    const uint32_t interfaceAddress =
        routingInterfaceFor(connector->address).value_or(operation.localAddress);
    const auto reply = buildIcmpReply(error, connector->address, connector->port, interfaceAddress,
                                      operation.localPort);
    // A failed send is not reported: the connector just sees no error, as without the relay.
    (void)operation.icmpSocket.socket().sendTo(reply.data(), reply.size(),
                                               SocketAddress{connector->address, 0});
}

void runIcmpRelay(ForwardingOperation& operation) {
    ThreadCountHold counted(operation);
    std::vector<uint8_t> buffer(receiveBufferSize);
    const Socket& socket = operation.icmpSocket.socket();
    for (;;) {
        const ssize_t received = socket.receiveFrom(buffer.data(), buffer.size(), nullptr);
        // Once stop has shut the socket down, receives return 0 at once instead of failing.
        if (received < 0 || operation.icmpSocket.interrupted())
            break;
        std::optional<IcmpError> error =
            parseIcmpError(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(received)));
        if (error)
            relayOne(operation, *error);
    }
    counted.release();
    // Last touch: the listener waits for this flag before it lets the operation end.
    operation.icmpRunning.store(false);
}

} // namespace

bool setUpIcmpRelay(ForwardingOperation& operation) {
    Socket raw = Socket::rawIcmp();
    if (!raw.valid() || !raw.bind(SocketAddress{0, 0}).ok())
        return false;
    operation.icmpSocket.reset(std::move(raw));
    // Raised before the thread exists, so that a listener ending early still waits for it.
    operation.icmpRunning.store(true);
    if (!startEngineThread(operation, "zv-icmp-relay", [&operation] { runIcmpRelay(operation); })) {
        operation.icmpRunning.store(false);
        operation.icmpSocket.close();
        return false;
    }
    return true;
}

std::optional<SocketAddress> findIcmpConnector(ForwardingOperation& operation,
                                               const IcmpError& error, uint32_t remoteAddress) {
    const std::shared_ptr<const OperationConfig> current = operation.liveConfig();
    if (error.quotedDestinationPort != current->remotePort)
        return std::nullopt;
    const bool toConnector = forwardsToConnector(*current);
    if (!toConnector && error.quotedDestination != remoteAddress)
        return std::nullopt;

    std::lock_guard lock(operation.udpSessionsLock);
    for (const std::shared_ptr<UdpSession>& session : operation.udpSessions) {
        if (session->sessionLocalPort != error.quotedSourcePort)
            continue;
        // Bounced sessions all go to the same remote port, each on its own connector's address.
        if (toConnector && session->clientAddress != error.quotedDestination)
            continue;
        return SocketAddress{session->clientAddress, session->clientPort};
    }
    return std::nullopt;
}

std::optional<uint32_t> routingInterfaceFor(uint32_t destination) {
    // Connecting a datagram socket sends nothing but makes the kernel pick the route and the
    // source address it would use.
    Socket probe = Socket::udp();
    SocketAddress local;
    if (!probe.valid() || !probe.connect(SocketAddress{destination, 0}).ok() ||
        !probe.localAddress(&local).ok())
        return std::nullopt;
    return local.address;
}

} // namespace zavrin
