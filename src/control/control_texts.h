#pragma once

#include "logging/ui_language.h"

// The program's texts that the operation check and the control commands give, in English and
// German: the options dialog's refusals, the filter dialog's range refusal and the status words
// of the operations list. The one table of them: those windows show them from here. Everything
// else zavrinctl prints is its own and English.
namespace zavrin::control {

namespace checkText {
inline constexpr TextPair invalidInput{"Invalid input", "Unzulässiger Eingang"};
inline constexpr TextPair sessionsZero{"Maximum simultaneous sessions must not be zero.",
                                       "Maximale simultane Sessions dürfen nicht null sein."};
inline constexpr TextPair timeoutTooLow{
    "Minimum valid UDP session inactivity timeout is 1000.",
    "Minimale gültige UDP Lernabschnitt-Untätigkeitabschaltung ist 1000."};
inline constexpr TextPair localPortRange{"The local port must be between 1 and 65535.",
                                         "Das lokale Port muß zwischen 1 und 65535 sein."};
inline constexpr TextPair localPortTitle{"Invalid local port", "Invalideinheimischport"};
inline constexpr TextPair remotePortRange{"The remote port must be between 1 and 65535.",
                                          "Das Entferntetor muß zwischen 1 und 65535 sein."};
inline constexpr TextPair remotePortTitle{"Invalid remote port", "Unzulässiges Entfernteport"};
inline constexpr TextPair liveSessions{
    "There is currently one or more session, choosing Yes will close all current "
    "sessions\r\n\r\nAre you sure you wish to continue?",
    "Es gibt z.Z. ein oder mehr Session und ja (Yes) wählt, schließt alle gegenwärtigen "
    "Sessions\r\n\r\nsind Sie sicher Sie der Wunsch, zum fortzufahren?"};
// What a request says in place of the question's Yes button.
inline constexpr TextPair liveSessionsYes{"Give --yes to close them.",
                                          "Mit --yes werden sie geschlossen."};
inline constexpr TextPair liveSessionsTitle{
    "Continue and close current session(s)?",
    "Setzen Sie fort und schließen Sie gegenwärtige Sessions?"};
inline constexpr TextPair allowNullRange{
    "The IP address range must not contain a NULL IP.",
    "Der IP addressreich darf nicht ein IP address der NULL enthalten."};
inline constexpr TextPair blockNullRange{
    "The IP address range must not contain a NULL IP.",
    "Die IP addressstrecke darf nicht ein UNGÜLTIGES IP enthalten."};
inline constexpr TextPair nullRangeTitle{"Nope", "Unzulässiger Eingang"};
} // namespace checkText

// What zavrinctl tells a user whose settings file another user's program holds: that program's
// socket is that user's, out of this one's reach. "%1" is the user's name.
namespace reachText {
inline constexpr TextPair runsAsRoot{"the program runs as root; run zavrinctl as root",
                                     "das Programm läuft als root; starten Sie zavrinctl als root"};
inline constexpr TextPair runsAsUser{"the program runs as %1; run zavrinctl as %1",
                                     "das Programm läuft als %1; starten Sie zavrinctl als %1"};
} // namespace reachText

namespace statusText {
inline constexpr TextPair stopped{"Stopped", "Gestoppt"};
inline constexpr TextPair started{"Started", "Begonnen"};
inline constexpr TextPair stopping{"Stopping", "Stoppen"};
inline constexpr TextPair errorStopping{"Error stopping", "Störung Stoppen"};
inline constexpr TextPair errorStarting{"Error starting", "Störung Beginnen"};
} // namespace statusText

} // namespace zavrin::control
