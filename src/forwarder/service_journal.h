#pragma once

#include <cstdio>

namespace zavrin {

class Operations;

// In service mode the journal is the operator's only view: one line on `out` for each start, failed
// start and stop of an operation, as the rows report them. The lines live as long as `operations`.
void reportOperationsToJournal(Operations& operations, std::FILE* out);

} // namespace zavrin
