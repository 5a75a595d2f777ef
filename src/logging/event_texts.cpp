#include "logging/log_event.h"

namespace zavrin {

const char* eventText(SessionEvent event, UiLanguage language) {
    switch (event) {
    case SessionEvent::Accepted:
        return pick(language, "Session accepted", "Lernabschnitt angenommen");
    case SessionEvent::Ended:
        // Padded to the length of the accepted text so that padded logs stay in columns.
        return pick(language, "Session ended   ", "Lernabschnitt beendete  ");
    case SessionEvent::BadIp:
        return pick(language, "Session rejected - bad IP",
                    "Lernabschnitt zurückgewiesen - schlechtes IP");
    case SessionEvent::TooManyThreads:
        return pick(language, "Session rejected - too many threads",
                    "Lernabschnitt zurückgewiesen - zu viele Threads");
    case SessionEvent::TooManySessions:
        return pick(language, "Session rejected - too many sessions",
                    "Session zurückgewiesen - zu viele Lernabschnitte");
    case SessionEvent::AllocationFault:
        return pick(language, "Session rejected - allocation fault",
                    "Lernabschnitt zurückgewiesen - Verteilung Störung");
    case SessionEvent::UnableToResolve:
        return pick(language, "Session rejected - unable to resolve remote host",
                    "Lernabschnitt zurückgewiesen - nicht imstande, Remotewirt zu beheben");
    case SessionEvent::UnableToCreateSocket:
        return pick(language, "Session rejected - unable to create new socket",
                    "Lernabschnitt zurückgewiesen - nicht imstande, neue Einfaßung herzustellen");
    case SessionEvent::UnableToConnect:
        return pick(language, "Session rejected - unable to establish remote host connection",
                    "Lernabschnitt zurückgewiesen - nicht imstande, Remotewirt Anschluß "
                    "herzustellen");
    }
    return "";
}

const char* clientHostText(UiLanguage language) {
    return pick(language, "~\\_Client_/~", "~\\_Klient_/~");
}

} // namespace zavrin
