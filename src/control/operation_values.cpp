#include "control/operation_values.h"

#include "control/control_texts.h"
#include "engine/blank_text.h"
#include "engine/host_resolution.h"
#include "platform/socket_address.h"
#include "storage/app_settings.h"

#include <algorithm>

namespace zavrin::control {

namespace {

// Keeps the first message the resolver shows, which the caller prints instead.
class KeptMessage final : public MessageReporter {
public:
    void showError(const std::string& text) override {
        if (!m_shown) {
            m_text = text;
            m_shown = true;
        }
    }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    bool m_shown = false;
};

OperationCheck refusal(OperationField field, const TextPair& text, const TextPair& title,
                       UiLanguage language) {
    return OperationCheck{field, textOf(text, language), textOf(title, language), 0};
}

bool holdsNullAddress(const std::optional<FilterList>& list) {
    return list && std::any_of(list->ranges.begin(), list->ranges.end(),
                               [](const IpRange& r) { return r.from == 0 || r.to == 0; });
}

bool validPort(int32_t port) {
    return port >= 1 && port <= 65535;
}

// Resolves a copy of `text` with messages; the kept message on failure.
bool resolveWithMessage(const std::string& text, UiLanguage language, const HostResolver& resolver,
                        std::string* resolved, std::string* message) {
    KeptMessage kept;
    *resolved = text;
    const bool ok =
        resolver ? resolver(*resolved, language, &kept) : resolveHost(*resolved, language, &kept);
    if (!ok)
        *message = kept.text();
    return ok;
}

} // namespace

OperationValues valuesOf(const OperationConfig& config) {
    return OperationValues{config.protocol,     config.localPort,    config.localInterfaceText,
                           config.remoteHost,   config.remotePort,   config.bounce,
                           config.maxSessions,  config.udpTimeoutMs, config.forwardIcmp,
                           config.applyFilters, config.allowList,    config.blockList};
}

const char* fieldName(OperationField field) {
    switch (field) {
    case OperationField::None:
        break;
    case OperationField::AllowList:
        return "allowList";
    case OperationField::BlockList:
        return "blockList";
    case OperationField::MaxSessions:
        return "maxSessions";
    case OperationField::UdpTimeout:
        return "udpTimeoutMs";
    case OperationField::LocalPort:
        return "localPort";
    case OperationField::RemotePort:
        return "remotePort";
    case OperationField::LocalInterface:
        return "localInterfaceText";
    case OperationField::RemoteHost:
        return "remoteHost";
    }
    return "";
}

OperationCheck checkOperationValues(const OperationValues& values, UiLanguage language,
                                    const HostResolver& resolver) {
    if (holdsNullAddress(values.allowList))
        return refusal(OperationField::AllowList, checkText::allowNullRange,
                       checkText::nullRangeTitle, language);
    if (holdsNullAddress(values.blockList))
        return refusal(OperationField::BlockList, checkText::blockNullRange,
                       checkText::nullRangeTitle, language);
    if (values.maxSessions < 1)
        return refusal(OperationField::MaxSessions, checkText::sessionsZero,
                       checkText::invalidInput, language);
    if (values.protocol == protocolUdp && values.udpTimeoutMs < 1000)
        return refusal(OperationField::UdpTimeout, checkText::timeoutTooLow,
                       checkText::invalidInput, language);
    if (!validPort(values.localPort))
        return refusal(OperationField::LocalPort, checkText::localPortRange,
                       checkText::localPortTitle, language);
    if (!validPort(values.remotePort))
        return refusal(OperationField::RemotePort, checkText::remotePortRange,
                       checkText::remotePortTitle, language);

    OperationCheck check;
    std::string resolved;
    std::string message;
    if (!isBlank(values.localInterfaceText)) {
        if (!resolveWithMessage(values.localInterfaceText, language, resolver, &resolved,
                                &message) ||
            !parseDottedQuad(resolved, &check.localAddress))
            return OperationCheck{OperationField::LocalInterface, message, {}, 0};
    }
    if (!values.bounce &&
        !resolveWithMessage(values.remoteHost, language, resolver, &resolved, &message))
        return OperationCheck{OperationField::RemoteHost, message, {}, 0};
    return check;
}

OperationConfig configOf(const OperationValues& values, const OperationCheck& check) {
    return OperationConfig{values.protocol,
                           check.localAddress,
                           static_cast<uint16_t>(values.localPort),
                           values.remoteHost,
                           values.localInterfaceText,
                           static_cast<uint16_t>(values.remotePort),
                           values.maxSessions,
                           values.bounce,
                           values.udpTimeoutMs,
                           values.forwardIcmp,
                           values.applyFilters,
                           values.allowList,
                           values.blockList};
}

void rememberAsTemplate(const OperationValues& values, AppSettings& settings) {
    settings.newBounce = values.bounce;
    settings.newProtocolTcp = values.protocol == protocolTcp;
    settings.newProtocolUdp = values.protocol == protocolUdp;
    settings.newLocalInterfaceText = values.localInterfaceText;
    settings.newLocalPort = static_cast<uint16_t>(values.localPort);
    settings.newRemoteHost = values.remoteHost;
    settings.newRemotePort = static_cast<uint16_t>(values.remotePort);
    settings.newMaxSessions = values.maxSessions;
    settings.newUdpTimeoutMs = values.udpTimeoutMs;
    settings.newForwardIcmp = values.forwardIcmp;
}

void addFilterRange(FilterList& list, IpRange range) {
    if (hostOrder(range.from) > hostOrder(range.to))
        std::swap(range.from, range.to);
    if (std::find(list.ranges.begin(), list.ranges.end(), range) == list.ranges.end())
        list.ranges.push_back(range);
}

bool parseRangeText(const std::string& text, IpRange* range) {
    const auto trimmed = [](std::string part) {
        const size_t first = part.find_first_not_of(' ');
        const size_t last = part.find_last_not_of(' ');
        return first == std::string::npos ? std::string() : part.substr(first, last - first + 1);
    };
    const size_t dash = text.find('-');
    const std::string from = trimmed(text.substr(0, dash));
    const std::string to = dash == std::string::npos ? from : trimmed(text.substr(dash + 1));
    IpRange parsed;
    if (!parseDottedQuad(from, &parsed.from) || !parseDottedQuad(to, &parsed.to))
        return false;
    *range = parsed;
    return true;
}

std::string rangeText(const IpRange& range) {
    if (range.from == range.to)
        return dottedQuad(range.from);
    return dottedQuad(range.from) + "-" + dottedQuad(range.to);
}

} // namespace zavrin::control
