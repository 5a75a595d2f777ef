#include "dialogs/address_lookup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zavrin::dialogs {

std::vector<uint32_t> localInterfaceAddresses() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0)
        return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM; // one entry per address rather than one per socket type
    addrinfo* results = nullptr;
    if (getaddrinfo(name.data(), nullptr, &hints, &results) != 0)
        return {};
    std::vector<uint32_t> addresses;
    for (const addrinfo* result = results; result; result = result->ai_next) {
        if (result->ai_family != AF_INET || !result->ai_addr ||
            result->ai_addrlen < sizeof(sockaddr_in))
            continue;
        sockaddr_in address{};
        std::memcpy(&address, result->ai_addr, sizeof address);
        if (std::find(addresses.begin(), addresses.end(), address.sin_addr.s_addr) ==
            addresses.end())
            addresses.push_back(address.sin_addr.s_addr);
    }
    freeaddrinfo(results);
    return addresses;
}

std::optional<std::string> reverseLookup(uint32_t networkOrderAddress) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = networkOrderAddress;
    std::array<char, NI_MAXHOST> host{};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host.data(),
                    host.size(), nullptr, 0, NI_NAMEREQD) != 0)
        return std::nullopt;
    return std::string(host.data());
}

} // namespace zavrin::dialogs
