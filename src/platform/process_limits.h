#pragma once

namespace zavrin {

// Raises the soft limit of open descriptors to the hard one. Each TCP session holds two sockets,
// and two splice pipes more while bytes flow both ways, so the usual soft limit of 1024 would
// refuse sessions long before the thread budget does.
void raiseDescriptorLimit();

} // namespace zavrin
