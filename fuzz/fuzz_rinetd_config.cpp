// An rinetd configuration is a file of the user's or of anyone's: the reader must take any text,
// end soon, and give only operations whose filter ranges start above 0.0.0.0.

#include "control/rinetd_import.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const zavrin::control::RinetdImport result = zavrin::control::parseRinetdConfig(text);
    for (const zavrin::control::RinetdRule& rule : result.rules) {
        for (const auto* list : {&rule.operation.allowList, &rule.operation.blockList}) {
            if (!*list)
                continue;
            for (const zavrin::IpRange& range : (*list)->ranges)
                if (range.from == 0 || range.to == 0)
                    std::abort();
        }
    }
    return 0;
}
