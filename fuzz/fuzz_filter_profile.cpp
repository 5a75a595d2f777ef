// A filter profile can come from anywhere: the reader must never read outside the buffer or
// allocate from a stored length, and the rows it accepts must save and load back unchanged.

#include "storage/filter_profile_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-sized copy, so that the address sanitizer sees a read one byte past the end.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const zavrin::FilterProfileReadResult result = zavrin::decodeFilterProfile(bytes);
    if (result.problem != zavrin::FilterProfileProblem::None)
        return 0;
    const zavrin::FilterProfileReadResult again =
        zavrin::decodeFilterProfile(zavrin::encodeFilterProfile(result.rows));
    if (again.problem != zavrin::FilterProfileProblem::None || again.rows != result.rows)
        std::abort();
    return 0;
}
