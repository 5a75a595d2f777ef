#include "engine/forwarding_operation.h"

#include "engine/blank_text.h"
#include "engine/host_resolution.h"

namespace zavrin {

void ForwardingOperation::attach(EngineCounters& counters, EventLog& eventLog,
                                 LoggingSettings& logging, const UiLanguage& language) {
    refs = EngineRefs{&counters, &eventLog, &logging, &language};
}

bool ForwardingOperation::filterTest(uint32_t connectorAddress) const {
    if (allowList && !allowList->empty() && !allowList->contains(connectorAddress))
        return false;
    if (blockList && !blockList->empty() && blockList->contains(connectorAddress))
        return false;
    return true;
}

bool ForwardingOperation::forwardsToConnector() const {
    return bounce || isBlank(remoteHost);
}

std::optional<uint32_t> remoteAddressOf(const ForwardingOperation& operation,
                                        uint32_t connectorAddress) {
    if (operation.forwardsToConnector())
        return connectorAddress;
    std::string host = operation.remoteHost;
    const UiLanguage language =
        operation.refs.language ? *operation.refs.language : languageEnglish;
    uint32_t address = 0;
    if (!resolveHost(host, language) || !parseDottedQuad(host, &address))
        return std::nullopt;
    return address;
}

} // namespace zavrin
