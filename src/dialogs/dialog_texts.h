#pragma once

#include "logging/ui_language.h"
#include "toolkit/toolkit.h"

// The English and German texts of the configuration dialogs, one table per window. A window
// looks each text up by the settings' language when it opens. The refusals of the options
// dialog's checks and the filter dialog's range refusal are the control library's
// (control/control_texts.h), which zavrinctl and the control socket give as well.
namespace zavrin::dialogs {

using toolkit::textFor;

namespace commonText {
inline constexpr TextPair ok{"OK", "OK"};
inline constexpr TextPair cancel{"Cancel", "Abbrechen"};
inline constexpr TextPair error{"Error", "Störung"};
inline constexpr TextPair textFileFilter{"Text Files (*.txt)|*.txt|All Files (*.*)|*.*||",
                                         "Text-Dateien (*.txt)|*.txt|Alle Dateien (*.*)|*.*||"};
} // namespace commonText

namespace optionsText {
inline constexpr TextPair title{"Port forwarding options", "Portversendenwahlen"};
inline constexpr TextPair localGroup{"Local interface and port to listen on",
                                     "Lokale Schnittstelle und Port, zum an zu hören"};
inline constexpr TextPair localPort{"Local port:", "Lokales Port:"};
inline constexpr TextPair localInterface{
    "Local interface IP address (blank for all):",
    "Lokales Schnittstelle IP Adresse (freier Raum für alle):"};
inline constexpr TextPair refreshList{"Refresh list", "Erneuern Sie Liste"};
inline constexpr TextPair remoteGroup{
    "Host to forward connections to (address and port)",
    "Wirt, zum der Anschlüsse zu nachzuschicken (Adresse und Port)"};
inline constexpr TextPair bounce{"Use client's IP address (bounce).",
                                 "Verwenden Sie IP Adresse des Klienten (Schlag)."};
inline constexpr TextPair remotePort{"Remote port:", "Entfernteport:"};
inline constexpr TextPair remoteHost{"Remote host address:", "Entferntewirt Adresse:"};
inline constexpr TextPair maxSessions{"Maximum simultaneous sessions:",
                                      "Maximale simultane Sessions:"};
inline constexpr TextPair question{"?", "?"};
inline constexpr TextPair udpTimeout{"UDP session inactivity timeout (milliseconds):",
                                     "UDP Lernabschnitt-Untätigkeitabschaltung (Millisekunden):"};
inline constexpr TextPair forwardIcmp{"Forward ICMP messages for UDP errors.",
                                      "Vorwärts-ICMP Anzeigen für UDP Störungen."};
inline constexpr TextPair protocol{"Protocol:", "Protokoll:"};
inline constexpr TextPair tcp{"TCP", "TCP"};
inline constexpr TextPair udp{"UDP", "UDP"};
inline constexpr TextPair filtering{"Filtering", "Entstörung"};

inline constexpr TextPair maxSessionsInfoTitle{"Max Sessions information",
                                               "Maximale Sessioninformationen"};
inline constexpr TextPair maxSessionsInfo{
    "Purpose:\r\nAllow administrator to control the maximum number of simultaneous connections "
    "to the local port for this Port Forwarding Operation.\r\n\r\nValid range:\r\nLarger than "
    "0\r\n\r\nNotice:\r\nThe maximum number of simultaneous sessions supported by this program "
    "can be calculated as ((1497 - (started port forwarding operations)) / 2).",
    "Zweck:\r\nErlaubt dem Verwalter, die höchste Zahl gleichzeitiger Verbindungen zum lokalen "
    "Port dieser Portweiterleitung festzulegen.\r\n\r\ngültige Strecke:\r\nGrößer als "
    "0\r\n\r\nNachricht:\r\nDie höchste Zahl gleichzeitiger Sessions, die dieses Programm "
    "unterstützt, berechnet sich als ((1497 - (gestartete Portweiterleitungaktivitäten)) / 2)."};
inline constexpr TextPair udpTimeoutInfoTitle{"UDP Session Timeout information",
                                              "\"UDP Session-TIMEOUT\" Informationen"};
inline constexpr TextPair udpTimeoutInfo{
    "Purpose:\r\nAllow administrator to control the maximum inactivity time for a session of "
    "type UDP. Each time a packet of data is sent in either direction of an UDP session the "
    "time counter is reset for that session.\r\n\r\nValid range:\r\nLarger than "
    "999.\r\n\r\nNotice:\r\nA lower value will yield higher performance (because the program "
    "will use less resources), but a value too low will cause sessions to be terminated while "
    "still in progress. A value too high may cause the program (and/or operation) to reach the "
    "maximum simultaneous sessions limit.",
    "Zweck:\r\nErlaubt dem Verwalter, die längste Untätigkeitszeit einer Session vom Typ UDP "
    "festzulegen. Jedes Mal, wenn ein Datenpaket in einer der beiden Richtungen einer "
    "UDP-Session gesendet wird, beginnt die Zeitzählung dieser Session von vorn.\r\n\r\ngültige "
    "Strecke:\r\nGrößer als 999.\r\n\r\nNachricht:\r\nEin niedrigerer Wert bringt höhere "
    "Leistung (weil das Programm weniger Mittel braucht), aber ein zu niedriger Wert beendet "
    "Sessions, die noch laufen. Ein zu hoher Wert kann das Programm (und/oder die Operation) an "
    "die Grenze der gleichzeitigen Sessions bringen."};
} // namespace optionsText

namespace filterText {
inline constexpr TextPair title{"Filter options for this port forwarding operation",
                                "Filterwahlen für diesen Portweiterleitungaktivitäten"};
inline constexpr TextPair resolverGroup{
    "Host name resolver (use this to obtain the IP addresses needed):",
    "Wirt Name Lösungsmittel (verwenden Sie dieses, um das IP zu erreichen adressiert "
    "erforderliches):"};
inline constexpr TextPair resolve{"Resolve", "Beschluß"};
inline constexpr TextPair reverseResolve{"Reverse resolve", "Rückbeschluß"};
inline constexpr TextPair copyToFilters{"Copy to filters", "Copy zu den Filtern"};
inline constexpr TextPair allowGroup{"Only allow these IP address ranges:",
                                     "Erlauben Sie nur diese IP addressstrecken:"};
inline constexpr TextPair blockGroup{"Block these IP address ranges:",
                                     "Blockieren Sie diese IP addressstrecken:"};
inline constexpr TextPair from{"From:", "Von:"};
inline constexpr TextPair to{"To:", "Zu:"};
inline constexpr TextPair add{"Add", "Einsatz"};
inline constexpr TextPair remove{"Remove", "Entfernen Sie"};
inline constexpr TextPair column{"IP address", "IP address"};
inline constexpr TextPair loadProfile{"Load filter profile", "Last Filterprofil"};
inline constexpr TextPair saveProfile{"Save filter profile", "Außer Filterprofil"};
inline constexpr TextPair clearAll{"Clear all fields", "Abbrechen Sie alle"};
inline constexpr TextPair applyFilters{"Apply filters to incoming sessions.",
                                       "Wenden Sie Filter an den ankommenden Sessions an."};

inline constexpr TextPair reverseFailed{"Unable to reverse resolve address.",
                                        "Nicht imstande, Beschlußadresse aufzuheben."};
inline constexpr TextPair noItemSelected{"No item selected.", "Kein Einzelteil wählte vor."};
inline constexpr TextPair noItemSelectedTitle{"None", "Kein"};
inline constexpr TextPair clearAllQuestion{
    "This will clear all dialog fields and filter lists, do you wish for this?",
    "Dieses löscht alle Dialogfelder und Filterlisten, wünschen Sie für dieses?"};
inline constexpr TextPair clearAllTitle{"Clear all fields?", "Löschen Sie alle Felder?"};
} // namespace filterText

// What an address field says when it refuses an octet over 255 (typed or pasted); %1 is the
// refused number.
namespace addressFieldText {
inline constexpr TextPair octetOutOfRange{
    "%1 is not a valid entry. An octet of an IP address is a number from 0 to 255.",
    "%1 ist kein gültiger Eintrag. Ein Oktett einer IP Adresse ist eine Zahl von 0 bis 255."};
} // namespace addressFieldText

namespace miscText {
inline constexpr TextPair title{"Miscellaneous settings for Halvernstack ZAVRIN",
                                "Verschiedene Einstellungen für Halvernstack ZAVRIN"};
inline constexpr TextPair trayGroup{"System Tray settings", "Icons in der Taskleiste anzeigen"};
inline constexpr TextPair showTrayIcon{"Show icon in System Tray.",
                                       "Icons in der Taskleiste anzeigen."};
inline constexpr TextPair onlyWhenMinimized{"Only when minimized.", "Nur wenn minimiert."};
inline constexpr TextPair hideTaskbarButton{
    "Hide taskbar button when minimized.",
    "Taskbar ausblenden wenn minimiert, nur wenn minimiert."};
inline constexpr TextPair dataGroup{"Data formatting", "Datenformatierung"};
inline constexpr TextPair bitsPerSecond{"Show data rate in bits per second.",
                                        "Zeigen Sie die Datenrate in Bits pro Sekunde."};
inline constexpr TextPair restartGroup{
    "Previously running port forwarding operations (when program is started):",
    "Vorher laufende Portweiterleitungaktivitäten (wenn Programm) gestartet wird:"};
inline constexpr TextPair restartAutomatically{
    "Automatically start previously running port forwarding operations.",
    "Beginnen Sie automatisch vorher laufende Portweiterleitungaktivitäten."};
inline constexpr TextPair restartPrompt{
    "Prompt user before starting previously running port forwarding operations.",
    "Sofortiger Benutzer, bevor vorher laufende Portweiterleitungaktivitäten begonnen werden."};
inline constexpr TextPair restartNever{
    "Never start previously running port forwarding operations (except manually).",
    "Beginnen Sie nie vorher laufende Portweiterleitungaktivitäten (ausgenommen manuell)."};
inline constexpr TextPair startMinimized{"Start the program minimized.",
                                         "Starten Sie das minimierte Programm."};
inline constexpr TextPair minimizeOnClose{
    "Minimize on \"Close\" / \"X\", only exit when \"File->Exit\" / \"Exit\" is chosen.",
    "Wenn \"X\" Taste betätigt wird, setzen Sie herab, anstatt zu schließen."};
inline constexpr TextPair apply{"Apply", "Übernehmen"};
} // namespace miscText

namespace loggingText {
inline constexpr TextPair title{"Automatic logging settings for Halvernstack ZAVRIN",
                                "Automatische loggeneinstellungen für Halvernstack ZAVRIN"};
inline constexpr TextPair enable{
    "Automatically log connection events to a text file.",
    "Protokollieren Sie automatisch Anschlußfälle in einer Textdatei."};
inline constexpr TextPair pathLabel{"Path to the text file:", "Weg zur Textdatei:"};
inline constexpr TextPair locate{"Locate", "Finden Sie"};
inline constexpr TextPair intervalLabel{
    "Update the text file with any new log entries every:",
    "Aktualisieren Sie die Textdatei mit allen neuen Maschinenbordbucheintragungen alle:"};
inline constexpr TextPair seconds{"second(s).", "Sekunde(n)."};
inline constexpr TextPair entryGroup{"Log entry format:", "Maschinenbordbucheintragung Format:"};
inline constexpr TextPair parameters{"Parameters:", "Parameter:"};
inline constexpr TextPair defaultButton{"Default", "Rückstellung"};
inline constexpr TextPair gQuestion{"%G?", "%G?"};
inline constexpr TextPair entryParameters{
    "%DAT = Date and Time\r\n%E = Event\r\n%LIP = Local interface IP address\r\n%LPort = Local "
    "port\r\n%RHost = Forward to remote host\r\n%RPort = Forward to remote port\r\n%CIP = "
    "Connector's IP address\r\n%CPort = Connector's port\r\n%P = Protocol\r\nNotice: Parameters "
    "are Case Sensitive.",
    "%DAT = Datum und Zeit\r\n%E = Fall\r\n%LIP = lokales Schnittstelle IP address\r\n%LPort = "
    "lokales Port\r\n%RHost = Vorwärts zum Remotewirt\r\n%RPort = Vorwärts zum "
    "Remoteport\r\n%CIP = IP address des Steckers\r\n%CPort = Port des Steckers\r\n%P = "
    "Protokoll\r\nNachricht: Parameter sind der empfindliche Fall."};
// Below the parameter list: the tokens that only "Session ended" lines fill.
inline constexpr TextPair sessionParameters{
    "On \"Session ended\" lines:\r\n%BC = Bytes from the connector\r\n%BR = Bytes from the "
    "remote host\r\n%Dur = Duration (milliseconds)\r\n%TS = How it ended: C connector,\r\n"
    "      R remote host, T timeout, S stopped,\r\n      D disconnected, E error",
    "Auf Zeilen \"Lernabschnitt beendete\":\r\n%BC = Bytes vom Stecker\r\n%BR = Bytes vom "
    "Remotewirt\r\n%Dur = Dauer (Millisekunden)\r\n%TS = Wie er endete: C Stecker,\r\n"
    "      R Remotewirt, T Zeitablauf, S gestoppt,\r\n      D getrennt, E Störung"};
inline constexpr TextPair dateGroup{"Date and Time format:", "Datum- und Zeitformat:"};
inline constexpr TextPair dateParameters{
    "%Y = Year\r\n%MY = Month (number 1-12)\r\n%D = Day of month\r\n%AP = AM or PM\r\n%H12 = "
    "Hour (12 hour time)\r\n%H24 = Hour (24 hour time)\r\n%MN = Minute\r\n%S = Second\r\n%MS = "
    "Millisecond\r\nNotice: Parameters are Case Sensitive.",
    "%Y = Jahr\r\n%MY = Monat (Nr. 1-12)\r\n%D = Tag des Monats\r\n%AP = morgens oder "
    "P.M.\r\n%H12 = Stunde (12 Stunde Zeit)\r\n%H24 = Stunde (24 Stunde Mal)\r\n%MN = "
    "minuziös\r\n%S = zweites\r\n%MS = Millisekunde\r\nNachricht: Parameter sind der "
    "empfindliche Fall."};
inline constexpr TextPair skipBlocked{
    "Do not log connection attempts from blocked IP addresses. This prevents blocked IP "
    "addresses from flooding the log.",
    "Loggen Sie nicht Anschlußversuche von blockierten IP Adressen. Dieses verhindert "
    "blockierte IP Adressen an der Überschwemmung das Maschinenbordbuch."};
inline constexpr TextPair gTitle{"%G technology", "%G Technologie"};
inline constexpr TextPair gText{
    "Normally, the log entries will be aligned by column.\r\n\r\nWith %G technology, no padding "
    "will be added.\r\n\r\nTo use, simply insert %G somewhere in the parameters "
    "box.\r\n\r\nIf you must have the padding with [Session ended   ], also use %Z.",
    "Normalerweise werden die Maschinenbordbucheintragungen durch Spalte "
    "ausgerichtet.\r\n\r\nmit %G Technologie, kein Auffüllen wird hinzugefügt. zu "
    "verwenden.\r\n\r\n%G im Parameterkasten einfach irgendwo einsetzen.\r\n\r\nwenn Sie das "
    "Auffüllen mit haben müssen der [Lernabschnitt beendet  ], verwenden auch %Z."};
} // namespace loggingText

namespace textMessageText {
inline constexpr TextPair continueButton{"Continue", "Fahren Sie fort"};
inline constexpr TextPair save{"Save to text file", "Außer zu Textdatei"};
} // namespace textMessageText

// The language chooser asks in both languages at once; its texts do not follow the language.
namespace languageText {
inline constexpr const char* question = "Please choose your language below (if available)\n"
                                        "Wählen Sie bitte Ihre Sprache unter (wenn vorhanden)";
inline constexpr const char* english = "English";
inline constexpr const char* german = "Deutsch";
} // namespace languageText

} // namespace zavrin::dialogs
