#include "platform/datagram_batch.h"

#include <arpa/inet.h>
#include <cerrno>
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

size_t SendBatch::send(const Socket& socket) {
    size_t sent = 0;
    size_t next = 0;
    // Every pass either sends or skips at least one datagram.
    while (next < m_count) {
        const int n = ::sendmmsg(socket.fd(), m_messages.data() + next,
                                 static_cast<unsigned>(m_count - next), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EINTR)
                ++next;
            continue;
        }
        sent += static_cast<size_t>(n);
        next += static_cast<size_t>(n);
        // A short count means the datagram after the last one sent failed; the call drops its
        // error, and the failure it reported (a pending port-unreachable, say) is used up.
        if (next < m_count)
            ++next;
    }
    m_count = 0;
    return sent;
}

} // namespace zavrin
