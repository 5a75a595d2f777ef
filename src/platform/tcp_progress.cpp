#include "platform/tcp_progress.h"

#include <cstddef>
// The kernel's own record: the C library's stops before the byte counters.
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace zavrin {

namespace {

// TCP_CLOSE of the kernel's state numbers, which only the C library's header (whose tcp_info is
// too short) names.
constexpr uint8_t closedState = 7;

} // namespace

std::optional<TcpProgress> tcpProgress(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return std::nullopt;
    // Older systems fill a shorter record; without the byte counter there is no progress to see.
    if (length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return std::nullopt;
    int waiting = 0;
    if (::ioctl(fd, SIOCOUTQ, &waiting) != 0)
        return std::nullopt;
    TcpProgress progress;
    progress.acked = info.tcpi_bytes_acked;
    progress.waiting = waiting > 0 ? static_cast<uint64_t>(waiting) : 0;
    progress.lastAckAgeMs = info.tcpi_last_ack_recv;
    progress.closed = info.tcpi_state == closedState;
    return progress;
}

} // namespace zavrin
