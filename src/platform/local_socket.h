#pragma once

#include "platform/sys_result.h"
#include "platform/unique_fd.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zavrin {

using Deadline = std::chrono::steady_clock::time_point;

// Longest path a Unix socket address holds (sun_path less its terminating zero).
size_t maxLocalSocketPath();

// Connects a Unix stream socket to `path`. The descriptor is non-blocking; the calls below wait
// with poll. A listener whose queue is full is tried again until `deadline`. ENOENT and
// ECONNREFUSED mean that nothing listens there.
Result<UniqueFd> connectLocalStream(const std::string& path, Deadline deadline);

// A non-blocking Unix stream listener bound to `path`, which must not exist yet.
Result<UniqueFd> listenLocalStream(const std::string& path, int backlog);

// Takes one waiting connection off a non-blocking listener; the connection is non-blocking too.
// EAGAIN when none waits.
Result<UniqueFd> acceptLocalStream(const UniqueFd& listener);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The process at the other end of a connected Unix socket, as the kernel recorded it at connect.
Result<PeerCredentials> peerCredentials(const UniqueFd& connection);

// Sends every byte before `deadline` (never raising SIGPIPE).
SysResult sendAllBefore(const UniqueFd& connection, std::string_view bytes, Deadline deadline);

// Sends what the connection takes now, without waiting: how many bytes went (0 when its buffer
// is full). Fails when the peer has gone (never raising SIGPIPE).
Result<size_t> sendAvailable(const UniqueFd& connection, std::string_view bytes);

// Splits what arrives on a stream into lines ended by "\n", keeping what follows a line for the
// next call. A line longer than its limit is refused without reading it to its end.
class LineReader {
public:
    enum class Result { Line, TooLong, Closed, TimedOut, Failed };

    explicit LineReader(size_t maxLineBytes) : m_maxLineBytes(maxLineBytes) {}

    // The next line, without its "\n". Closed: the peer ended the stream before a full line
    // (what came without an end stays unread). Failed: errno says why. With a deadline that has
    // passed it reads only what has arrived, never waiting: TimedOut then means no whole line
    // has come yet.
    Result next(const UniqueFd& connection, Deadline deadline, std::string* line);

private:
    size_t m_maxLineBytes;
    std::string m_pending;
    // How much of m_pending holds no "\n": a long line arriving in many pieces is searched once.
    size_t m_searched = 0;
};

} // namespace zavrin
