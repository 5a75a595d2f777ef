#include "zavrinctl/ctl_warnings.h"

#include "engine/host_resolution.h"
#include "platform/local_addresses.h"
#include "platform/socket_address.h"

#include <algorithm>
#include <cstdint>

#include <QJsonObject>

namespace zavrin::ctl {

namespace {

struct Listener {
    int number = 0;
    int protocol = 0;
    uint32_t address = 0;
    int port = 0;
    bool known = false;
};

Listener listenerOf(const QJsonObject& row) {
    Listener listener;
    listener.number = row.value(QLatin1StringView("number")).toInt();
    listener.protocol = row.value(QLatin1StringView("protocol")).toInt();
    listener.port = row.value(QLatin1StringView("localPort")).toInt();
    listener.known = parseDottedQuad(
        row.value(QLatin1StringView("localAddress")).toString().toStdString(), &listener.address);
    return listener;
}

const char* protocolName(int protocol) {
    return protocol == 17 ? "UDP" : "TCP";
}

} // namespace

std::vector<std::string> listenerWarnings(const QJsonArray& rows, const std::vector<int>& added) {
    std::vector<Listener> listeners;
    for (const QJsonValue& row : rows)
        listeners.push_back(listenerOf(row.toObject()));
    std::vector<std::string> warnings;
    for (const Listener& listener : listeners) {
        if (!listener.known ||
            std::find(added.begin(), added.end(), listener.number) == added.end())
            continue;
        const std::string where = std::string(protocolName(listener.protocol)) + " " +
                                  dottedQuad(listener.address) + ":" +
                                  std::to_string(listener.port);
        for (const Listener& other : listeners) {
            if (other.number == listener.number || !other.known ||
                other.protocol != listener.protocol || other.address != listener.address ||
                other.port != listener.port)
                continue;
            warnings.push_back("warning: operation " + std::to_string(listener.number) +
                               " listens on " + where + " as operation " +
                               std::to_string(other.number) +
                               " does: only one of them can run at a time");
            break;
        }
        if (!hostHasAddress(listener.address))
            warnings.push_back("warning: operation " + std::to_string(listener.number) +
                               " listens on " + where +
                               ", an address this host does not have: "
                               "its start will fail until the host has it");
    }
    return warnings;
}

} // namespace zavrin::ctl
