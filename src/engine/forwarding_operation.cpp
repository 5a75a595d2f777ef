#include "engine/forwarding_operation.h"

#include "engine/blank_text.h"
#include "engine/host_resolution.h"

namespace zavrin {

void ForwardingOperation::attach(EngineCounters& counters, EventLog& eventLog,
                                 LoggingSettings& logging, const UiLanguage& language) {
    refs = EngineRefs{&counters, &eventLog, &logging, &language};
}

void LiveConfig::set(const OperationConfig& config) {
    auto next = std::make_shared<const OperationConfig>(config);
    m_maxSessions.store(config.maxSessions, std::memory_order_relaxed);
    m_udpTimeoutMs.store(config.udpTimeoutMs, std::memory_order_relaxed);
    m_applyFilters.store(config.applyFilters, std::memory_order_relaxed);
    std::lock_guard lock(m_lock);
    m_config = std::move(next);
}

std::shared_ptr<const OperationConfig> LiveConfig::snapshot() const {
    std::lock_guard lock(m_lock);
    return m_config;
}

bool changeableInPlace(const OperationConfig& from, const OperationConfig& to) {
    return to.protocol == from.protocol && to.localAddress == from.localAddress &&
           to.localPort == from.localPort && to.forwardIcmp == from.forwardIcmp;
}

bool forwardsToConnector(const OperationConfig& config) {
    return config.bounce || isBlank(config.remoteHost);
}

std::shared_ptr<const OperationConfig> ForwardingOperation::liveConfig() const {
    if (std::shared_ptr<const OperationConfig> current = live.snapshot())
        return current;
    return std::make_shared<const OperationConfig>(config());
}

bool ForwardingOperation::filterTest(uint32_t connectorAddress) const {
    const std::shared_ptr<const OperationConfig> current = liveConfig();
    const std::optional<FilterList>& allowList = current->allowList;
    const std::optional<FilterList>& blockList = current->blockList;
    if (allowList && !allowList->empty() && !allowList->contains(connectorAddress))
        return false;
    if (blockList && !blockList->empty() && blockList->contains(connectorAddress))
        return false;
    return true;
}

bool ForwardingOperation::forwardsToConnector() const {
    return zavrin::forwardsToConnector(config());
}

std::optional<uint32_t> remoteAddressOf(const ForwardingOperation& operation,
                                        uint32_t connectorAddress) {
    const std::shared_ptr<const OperationConfig> current = operation.liveConfig();
    if (forwardsToConnector(*current))
        return connectorAddress;
    std::string host = current->remoteHost;
    const UiLanguage language =
        operation.refs.language ? *operation.refs.language : languageEnglish;
    uint32_t address = 0;
    if (!resolveHost(host, language) || !parseDottedQuad(host, &address))
        return std::nullopt;
    return address;
}

} // namespace zavrin
