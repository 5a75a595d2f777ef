#pragma once

#include "platform/unique_fd.h"

namespace zavrin {

// Ending a TCP connection with a reset instead of a FIN, so that the peer learns that its
// stream was cut and does not take what it received for the whole.

// Sets SO_LINGER to 0, so that the close to come sends a reset and drops what is unsent.
// Nothing when the socket refuses.
void lingerForReset(int fd);

// Sends the reset now and leaves the descriptor open, for a socket that other threads may still
// be inside a call on: the connection becomes closed (their waits wake with POLLHUP and their
// calls fail), and the owner closes the descriptor when nobody uses it any more. Also sets
// SO_LINGER 0. False when the system refused; the caller then shuts the socket down instead,
// which the peer sees as an orderly end.
bool resetNow(int fd);

// SO_LINGER 0, then close: the reset-close for a descriptor that only the caller uses (an
// invalid one: nothing).
void closeWithReset(UniqueFd fd);

} // namespace zavrin
