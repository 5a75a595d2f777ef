#include "engine/session_events.h"

#include "engine/forwarding_operation.h"
#include "logging/event_log.h"
#include "logging/log_formatter.h"
#include "logging/logging_settings.h"

namespace zavrin {

void produceEvent(ForwardingOperation& operation, SessionEvent event, SocketAddress connector,
                  const SessionOutcome& outcome) {
    operation.refusals.count(event);
    const EngineRefs& refs = operation.refs;
    if (!refs.logging || !refs.eventLog || !refs.logging->enabled.load())
        return;
    if (event == SessionEvent::BadIp && refs.logging->skipBlocked.load())
        return;
    const UiLanguage language = refs.language ? *refs.language : languageEnglish;

    LogEvent entry;
    entry.eventText = eventText(event, language);
    entry.localAddress = operation.localAddress;
    entry.localPort = operation.localPort;
    const std::shared_ptr<const OperationConfig> current = operation.liveConfig();
    entry.remoteHostText = current->bounce ? clientHostText(language) : current->remoteHost;
    entry.remotePort = current->remotePort;
    entry.connectorAddress = connector.address;
    entry.connectorPort = connector.port;
    entry.protocolText = operation.protocol == protocolUdp ? "UDP" : "TCP";
    entry.outcome = outcome;

    LogFormats formats = copyFormats(*refs.logging);
    refs.eventLog->append(formatEntry(formats.entryFormat, formats.dateTimeFormat, entry));
}

} // namespace zavrin
