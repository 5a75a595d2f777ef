#pragma once

#include "platform/socket.h"
#include "platform/socket_address.h"

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <span>
#include <sys/socket.h>
#include <vector>

namespace zavrin {

// Receives many datagrams with one call, each into a buffer of its own that holds the largest
// datagram there is, so that none is ever cut short. The buffers are reserved address space that
// becomes memory only where datagrams are written: about a page per slot while datagrams are
// small, 64 KiB per slot at most once large ones have come in.
class ReceiveBatch {
public:
    static constexpr size_t slotSize = 65536;

    explicit ReceiveBatch(size_t capacity);
    ~ReceiveBatch();
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

    // False when the buffers could not be reserved.
    bool valid() const { return m_buffers != nullptr; }
    size_t capacity() const { return m_messages.size(); }

    // Waits for one datagram, then takes those already queued behind it, up to the capacity, in
    // the order they arrived. Returns how many (at least 1), or -1 with errno set. A failure after
    // the first datagram is reported by the next call, after the datagrams before it.
    int receive(const Socket& socket);

    // The datagrams of the last receive, 0 <= index < its count.
    std::span<const uint8_t> datagram(size_t index) const;
    SocketAddress source(size_t index) const;

private:
    uint8_t* m_buffers = nullptr;
    std::vector<mmsghdr> m_messages;
    std::vector<iovec> m_vectors;
    std::vector<sockaddr_in> m_sources;
};

// Collects datagrams for one connected socket and sends them with as few calls as the system
// allows. Holds only references: a datagram's bytes must stay put until send() has returned.
class SendBatch {
public:
    explicit SendBatch(size_t capacity);

    bool empty() const { return m_count == 0; }
    bool full() const { return m_count == m_messages.size(); }

    // Appends one datagram; the batch must not be full.
    void add(std::span<const uint8_t> datagram);

    // Sends every collected datagram, in order and each a datagram of its own, and empties the
    // batch. Consecutive datagrams of one size go down the stack as one segmented send where the
    // system offers it, which splits them into their datagrams again. A datagram whose send
    // fails is left out and the rest still go, as one send per datagram would have it. Returns
    // how many were sent.
    size_t send(const Socket& socket);

private:
    // The datagrams first <= i < end, one system send each.
    size_t sendEach(const Socket& socket, size_t first, size_t end);

    std::vector<mmsghdr> m_messages;
    std::vector<iovec> m_vectors;
    size_t m_count = 0;
};

} // namespace zavrin
