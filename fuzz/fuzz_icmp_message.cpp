// Received ICMP messages come from anyone on the network: the parser must never read outside the
// buffer, and whatever it accepts must give a reply whose checksums verify.

#include "engine/icmp_message.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-sized copy, so that the address sanitizer sees a read one byte past the end.
    const std::vector<uint8_t> message(data, data + size);
    const std::optional<zavrin::IcmpError> error =
        zavrin::parseIcmpError(std::span<const uint8_t>(message.data(), message.size()));
    if (!error)
        return 0;
    if (size < zavrin::minIcmpErrorLength)
        std::abort();

    const auto reply =
        zavrin::buildIcmpReply(*error, 0x0100007F, error->quotedSourcePort, 0x0200007F, 4000);
    if (zavrin::internetChecksum(reply) != 0 ||
        zavrin::internetChecksum(std::span<const uint8_t>(reply.data() + 8, 20)) != 0)
        std::abort();
    return 0;
}
