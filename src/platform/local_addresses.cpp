#include "platform/local_addresses.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace zavrin {

bool hostHasAddress(uint32_t networkOrderAddress) {
    const uint32_t address = ntohl(networkOrderAddress);
    if (address == 0 || (address >> 24) == 127)
        return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return true;
    bool found = false;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        sockaddr_in inet{};
        static_assert(sizeof inet <= sizeof(sockaddr_storage));
        std::memcpy(&inet, entry->ifa_addr, sizeof inet);
        found = inet.sin_addr.s_addr == networkOrderAddress;
    }
    ::freeifaddrs(list);
    return found;
}

} // namespace zavrin
