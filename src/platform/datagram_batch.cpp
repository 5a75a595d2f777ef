#include "platform/datagram_batch.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/udp.h>
#include <sys/mman.h>

namespace zavrin {

ReceiveBatch::ReceiveBatch(size_t capacity)
    : m_messages(capacity), m_vectors(capacity), m_sources(capacity) {
    // Not on the heap: a block this large could be handed back from pages the heap had already
    // touched, where a fresh mapping costs only what the datagrams write into it.
    void* buffers = ::mmap(nullptr, capacity * slotSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (buffers == MAP_FAILED)
        return;
    m_buffers = static_cast<uint8_t*>(buffers);
    for (size_t i = 0; i < capacity; ++i) {
        m_vectors[i] = iovec{m_buffers + i * slotSize, slotSize};
        msghdr& header = m_messages[i].msg_hdr;
        header.msg_iov = &m_vectors[i];
        header.msg_iovlen = 1;
        header.msg_name = &m_sources[i];
    }
}

ReceiveBatch::~ReceiveBatch() {
    if (m_buffers)
        ::munmap(m_buffers, m_messages.size() * slotSize);
}

int ReceiveBatch::receive(const Socket& socket) {
    for (mmsghdr& message : m_messages)
        message.msg_hdr.msg_namelen = sizeof(sockaddr_in);
    int n;
    do
        n = ::recvmmsg(socket.fd(), m_messages.data(), static_cast<unsigned>(m_messages.size()),
                       MSG_WAITFORONE, nullptr);
    while (n < 0 && errno == EINTR);
    return n;
}

std::span<const uint8_t> ReceiveBatch::datagram(size_t index) const {
    return {m_buffers + index * slotSize, m_messages[index].msg_len};
}

SocketAddress ReceiveBatch::source(size_t index) const {
    const sockaddr_in& source = m_sources[index];
    return SocketAddress{source.sin_addr.s_addr, ntohs(source.sin_port)};
}

SendBatch::SendBatch(size_t capacity) : m_messages(capacity), m_vectors(capacity) {
    for (size_t i = 0; i < capacity; ++i) {
        m_messages[i].msg_hdr.msg_iov = &m_vectors[i];
        m_messages[i].msg_hdr.msg_iovlen = 1;
    }
}

void SendBatch::add(std::span<const uint8_t> datagram) {
    // The system only reads through the vector.
    m_vectors[m_count++] = iovec{const_cast<uint8_t*>(datagram.data()), datagram.size()};
}

namespace {

// Datagrams that one segmented send may carry: the system's limit since it has offered them.
constexpr size_t maxSegments = 64;
// A segmented send carries the bytes of all its datagrams in one, which must fit the largest UDP
// payload over IPv4.
constexpr size_t maxSegmentedBytes = 65507;

// Whether the system splits a send with a segment size into datagrams of that size. An older
// one ignores the segment size and would send everything as one datagram, so it is asked first.
bool segmentationOffered() {
    static const bool offered = [] {
        const Socket probe = Socket::udp();
        int size = 0;
        socklen_t length = sizeof size;
        return probe.valid() && ::getsockopt(probe.fd(), SOL_UDP, UDP_SEGMENT, &size, &length) == 0;
    }();
    return offered;
}

// How many datagrams from `vectors[0]` on one segmented send can carry: all of the first one's
// size, the last of them possibly shorter but not empty. 1 when no other can go with it.
size_t segmentable(const iovec* vectors, size_t count) {
    const size_t size = vectors[0].iov_len;
    if (size == 0)
        return 1;
    size_t n = 1;
    size_t total = size;
    while (n < count && n < maxSegments) {
        const size_t next = vectors[n].iov_len;
        if (next == 0 || next > size || total + next > maxSegmentedBytes)
            break;
        total += next;
        ++n;
        if (next < size)
            break;
    }
    return n;
}

// Sends `count` datagrams of the first one's size (the last possibly shorter) with one call,
// which the system splits into datagrams of their own. False when the call failed as a whole,
// and nothing was sent: no segmentation on the route, a segment above the path's MTU, a pending
// error.
bool sendSegmented(int fd, iovec* vectors, size_t count) {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += vectors[i].iov_len;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))]{};
    msghdr header{};
    header.msg_iov = vectors;
    header.msg_iovlen = count;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* segment = CMSG_FIRSTHDR(&header);
    segment->cmsg_level = SOL_UDP;
    segment->cmsg_type = UDP_SEGMENT;
    segment->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const auto size = static_cast<uint16_t>(vectors[0].iov_len);
    std::memcpy(CMSG_DATA(segment), &size, sizeof size);
    ssize_t n;
    do
        n = ::sendmsg(fd, &header, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(total);
}

} // namespace

size_t SendBatch::sendEach(const Socket& socket, size_t first, size_t end) {
    size_t sent = 0;
    size_t next = first;
    // Every pass either sends or skips at least one datagram.
    while (next < end) {
        const int n = ::sendmmsg(socket.fd(), m_messages.data() + next,
                                 static_cast<unsigned>(end - next), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EINTR)
                ++next;
            continue;
        }
        sent += static_cast<size_t>(n);
        next += static_cast<size_t>(n);
        // A short count means the datagram after the last one sent failed; the call drops its
        // error, and the failure it reported (a pending port-unreachable, say) is used up.
        if (next < end)
            ++next;
    }
    return sent;
}

size_t SendBatch::send(const Socket& socket) {
    const bool segmenting = segmentationOffered();
    size_t sent = 0;
    size_t next = 0;
    while (next < m_count) {
        size_t run = segmenting ? segmentable(&m_vectors[next], m_count - next) : 1;
        // Runs of equal datagrams go down the stack as one: a fraction of the cost per datagram
        // of sending each, the same datagrams at the other end.
        if (run > 1 && sendSegmented(socket.fd(), &m_vectors[next], run)) {
            sent += run;
            next += run;
            continue;
        }
        // One at a time up to the next run that can go as one.
        if (run == 1)
            while (next + run < m_count &&
                   (!segmenting || segmentable(&m_vectors[next + run], m_count - next - run) == 1))
                ++run;
        sent += sendEach(socket, next, next + run);
        next += run;
    }
    m_count = 0;
    return sent;
}

} // namespace zavrin
