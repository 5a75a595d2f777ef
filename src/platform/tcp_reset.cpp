#include "platform/tcp_reset.h"

#include <sys/socket.h>

namespace zavrin {

void lingerForReset(int fd) {
    const linger abort{1, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

bool resetNow(int fd) {
    lingerForReset(fd);
    // A connect to AF_UNSPEC disconnects: the system aborts the connection with a reset, as a
    // close with SO_LINGER 0 would, but the descriptor stays valid for the threads still using
    // it.
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    return ::connect(fd, &unspecified, sizeof unspecified) == 0;
}

void closeWithReset(UniqueFd fd) {
    if (!fd.valid())
        return;
    lingerForReset(fd.get());
    fd.reset();
}

} // namespace zavrin
