#pragma once

namespace zavrin {

struct ForwardingOperation;

// The status words of a row of the operations list.
enum class RowStatus { Stopped, Started, Stopping, ErrorStopping, ErrorStarting };

// The word for a start that has returned: "Started" when it runs, else "Error starting".
RowStatus statusAfterStart(const ForwardingOperation& operation);
// The word for a stop that has finished: "Error stopping" while it still runs, else "Stopped".
RowStatus statusAfterStop(const ForwardingOperation& operation);
// The word for a row made by New, or an applied edit of a stopped operation.
RowStatus statusOfNewRow(const ForwardingOperation& operation);

} // namespace zavrin
