#pragma once

#include "engine/refusal_counts.h"
#include "logging/ui_language.h"

#include <array>

// Every text of the session window in both languages: its title, labels, buttons, the list's
// headings, its menu, and the refusal reasons. The German follows the program's own German
// texts, which say "Sessions" in the main window and "Klient" and "Bediener" for the two sides.
namespace zavrin::sessionWindowText {

// "%1" is the operation's local address and port.
inline constexpr TextPair title{"Sessions — %1", "Sessions — %1"};
inline constexpr TextPair refusalsGroup{"Refused since start", "Zurückgewiesen seit Start"};
inline constexpr TextPair listCaption{"Live sessions:", "Gegenwärtige Sessions:"};
inline constexpr TextPair disconnectButton{"&Disconnect", "&Trennen"};
inline constexpr TextPair closeButton{"Close", "Ende"};
inline constexpr TextPair disconnectItem{"&Disconnect", "&Trennen"};

// The list's column headings by column index.
inline constexpr std::array<TextPair, 8> columnHeadings = {{
    {"Connector IP", "Klient IP"},
    {"Connector port", "Klient Port"},
    {"Remote", "Entfernte Adresse"},
    {"Since", "Seit"},
    {"Duration", "Dauer"},
    {"From client", "Vom Klient"},
    {"From server", "Vom Bediener"},
    {"Rate (client / server)", "Datenrate (Klient / Bediener)"},
}};

// One per refusal reason, in the order of refusalEvents.
inline constexpr std::array<TextPair, refusalEvents.size()> refusalReasons = {{
    {"bad IP", "schlechtes IP"},
    {"too many sessions", "zu viele Lernabschnitte"},
    {"too many threads", "zu viele Threads"},
    {"unable to resolve remote host", "nicht imstande, Remotewirt zu beheben"},
    {"unable to create new socket", "nicht imstande, neue Einfaßung herzustellen"},
    {"unable to establish remote host connection",
     "nicht imstande, Remotewirt Anschluß herzustellen"},
    {"allocation fault", "Verteilung Störung"},
}};

} // namespace zavrin::sessionWindowText
