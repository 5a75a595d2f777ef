#include "logging/log_event.h"

#include <array>

namespace zavrin {

namespace {

// By `SessionEvent`, in its order.
constexpr std::array<TextPair, 9> eventTexts = {{
    {"Session accepted", "Lernabschnitt angenommen"},
    // Padded to the length of the accepted text so that padded logs stay in columns.
    {"Session ended   ", "Lernabschnitt beendete  "},
    {"Session rejected - bad IP", "Lernabschnitt zurückgewiesen - schlechtes IP"},
    {"Session rejected - too many threads", "Lernabschnitt zurückgewiesen - zu viele Threads"},
    {"Session rejected - too many sessions", "Session zurückgewiesen - zu viele Lernabschnitte"},
    {"Session rejected - allocation fault", "Lernabschnitt zurückgewiesen - Verteilung Störung"},
    {"Session rejected - unable to resolve remote host",
     "Lernabschnitt zurückgewiesen - nicht imstande, Remotewirt zu beheben"},
    {"Session rejected - unable to create new socket",
     "Lernabschnitt zurückgewiesen - nicht imstande, neue Einfaßung herzustellen"},
    {"Session rejected - unable to establish remote host connection",
     "Lernabschnitt zurückgewiesen - nicht imstande, Remotewirt Anschluß herzustellen"},
}};
static_assert(static_cast<size_t>(SessionEvent::UnableToConnect) + 1 == eventTexts.size());

constexpr TextPair clientHost{"~\\_Client_/~", "~\\_Klient_/~"};

} // namespace

const char* eventText(SessionEvent event, UiLanguage language) {
    const auto index = static_cast<size_t>(event);
    return index < eventTexts.size() ? textOf(eventTexts[index], language) : "";
}

const char* clientHostText(UiLanguage language) {
    return textOf(clientHost, language);
}

} // namespace zavrin
