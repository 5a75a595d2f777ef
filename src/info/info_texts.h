#pragma once

#include "logging/ui_language.h"

#include <array>
#include <string>

// The texts of the information windows in both languages, one table per window. Line breaks
// are CR LF.
namespace zavrin::info {

namespace aboutText {
inline constexpr TextPair title{"About Halvernstack ZAVRIN", "Über Halvernstack ZAVRIN"};
inline constexpr TextPair slogan{"~The people's software~\nprovided by Halvernstack",
                                 "~Die Software der Leute~\nzur Verfügung gestellt durch "
                                 "Halvernstack"};
// The story of the program's origin.
inline constexpr TextPair story{
    "Some time ago a few people needed a port forwarder for Windows that was simple, quick to "
    "set up and free of charge. None of the programs they found was all three: some cost money, "
    "some needed an hour of reading before the first connection went through, and some did "
    "everything except the one thing wanted.\r\n"
    "So Halvernstack wrote one: a window, a list of forwarding operations, a Start button. "
    "That is how Halvernstack ZAVRIN came to be, and it is still given away for the same reason.",
    "Vor einiger Zeit brauchten einige Leute einen Port-Weiterleiter für Windows, der einfach, "
    "schnell eingerichtet und kostenlos war. Keines der Programme, die sie fanden, war alles "
    "drei: manche kosteten Geld, manche verlangten eine Stunde Lesen vor der ersten Verbindung, "
    "und manche konnten alles außer dem einen Gewünschten.\r\n"
    "Also schrieb Halvernstack eines: ein Fenster, eine Liste von Weiterleitungen, ein "
    "Start-Knopf. So entstand Halvernstack ZAVRIN, und aus demselben Grund wird es noch immer "
    "verschenkt."};
inline constexpr TextPair askUs{
    "If you were unable to find the answer to one or more of your questions in the help of this "
    "program and on the website, you may send a question containing message using the e-mail "
    "address below.",
    "Wenn Sie nicht imstande waren, die Antwort zu einer oder zu mehr Ihrer Fragen in der Hilfe "
    "dieses Programms und auf der Web site zu finden, können Sie eine Frage senden, die Anzeige "
    "mit der E-mail Adresse unten enthält."};
inline constexpr TextPair email{"E-mail", "E-mail"};
inline constexpr TextPair versionCheck{"Check for a newer version",
                                       "Überprüfen Sie auf eine neuere Version"};
inline constexpr TextPair close{"Close", "Ende"};
} // namespace aboutText

// The answers of the version check, shown over the About window.
namespace versionNoticeText {
inline constexpr TextPair errorTitle{"Error", "Störung"};
inline constexpr TextPair errorText{
    "There was an error connecting to the server:\r\n\r\n1. Make sure you are connected to the "
    "internet.\r\n2. If you have a software based firewall make sure this program is permitted "
    "to access the internet.",
    "Es gab eine Störung, die an den Bediener anschließt:\r\n\r\n1. Überprüfen Sie werden "
    "angeschlossen an das internet.\r\n2. Wenn Sie eine Software gegründete Brandmauer "
    "überprüfen lassen, wird dieses Programm die Erlaubnis gehabt, um das Internet zugänglich "
    "zu machen."};
inline constexpr TextPair latest{
    "You have the latest version of Halvernstack ZAVRIN available at this time.",
    "Sie haben die neueste Version von Halvernstack ZAVRIN, das diesmal vorhanden ist."};
inline constexpr TextPair newerTitle{"Version Notification", "Version Mitteilung"};
inline constexpr TextPair newer{
    "There is a newer version of Halvernstack ZAVRIN available.\n    Would you like to go to the "
    "description page?",
    "Es gibt eine neuere Version von vorhandenem Halvernstack ZAVRIN.\n    wurde Sie mögen zur "
    "Beschreibung Seite gehen?"};
} // namespace versionNoticeText

namespace helpText {
inline constexpr TextPair title{"Help for Halvernstack ZAVRIN", "Hilfe für Halvernstack ZAVRIN"};
inline constexpr TextPair close{"Close", "Ende"};
// The paragraphs of each topic, its question first.
inline constexpr TextPair topic1[] = {
    {"When I press \"Start\", I get \"Error starting\", what is wrong?",
     "Wann betätige ich mich, \"Start\", ich erhalte \"Störung Beginnen\", was bin falsch?"},
    {"The program was unable to listen on the selected local interface address and/or local "
     "port. Check the following:",
     "Das Programm konnte an der gewählten lokalen Schnittstellenadresse und/oder dem lokalen "
     "Port nicht horchen. Prüfen Sie Folgendes:"},
    {"1. The selected local interface address is valid: it must be an address of this computer, "
     "or all interfaces.",
     "1. Die gewählte lokale Schnittstellenadresse ist gültig: sie muss eine Adresse dieses "
     "Computers sein, oder alle Schnittstellen."},
    {"2. The selected local port is not in use by another forwarding operation, another running "
     "copy of this program or any other program. You can see the ports in use by typing "
     "\"netstat -n -a\" at the command prompt (the command prompt shortcut is found in the "
     "Start menu under Programs, Accessories).",
     "2. Der gewählte lokale Port wird nicht von einer anderen Weiterleitung, einer anderen "
     "laufenden Kopie dieses Programms oder einem anderen Programm benutzt. Die benutzten Ports "
     "sehen Sie, wenn Sie an der Eingabeaufforderung \"netstat -n -a\" eingeben (die "
     "Verknüpfung zur Eingabeaufforderung finden Sie im Startmenü unter Programme, Zubehör)."},
    {"3. Some protocols or ports (for example the ports below 1024) can only be listened on "
     "from an administrative account.",
     "3. An manchen Protokollen oder Ports (zum Beispiel den Ports unter 1024) kann nur von "
     "einem Administratorkonto aus gehorcht werden."},
};
inline constexpr TextPair topic2[] = {
    {"I wish for the program to be automatically started, listening, and minimized when I log "
     "on to my computer.",
     "Ich wünsche für das automatisch begonnen zu werden und höre und minimierte zu werden "
     "Programm, wenn ich innen an meinem Computer protokolliere."},
    {"Steps to accomplish this:", "Schritte, zum dieses zu vollenden:"},
    {"1. Install the program with a Start menu shortcut, or create a shortcut to the program's "
     "executable file at its permanent location.",
     "1. Installieren Sie das Programm mit einer Startmenü-Verknüpfung, oder legen Sie eine "
     "Verknüpfung zur Programmdatei an ihrem dauerhaften Ort an."},
    {"2. Copy the shortcut into the Start menu's Programs\\Startup folder.",
     "2. Kopieren Sie die Verknüpfung in den Ordner Programme\\Autostart des Startmenüs."},
    {"3. If the program was installed, skip to step 7.",
     "3. Wenn das Programm installiert wurde, fahren Sie mit Schritt 7 fort."},
    {"4. Open the properties of the shortcut (right click, Properties).",
     "4. Öffnen Sie die Eigenschaften der Verknüpfung (rechte Maustaste, Eigenschaften)."},
    {"5. Find the \"Target\" field on the \"Shortcut\" tab.",
     "5. Suchen Sie das Feld \"Ziel\" auf der Registerkarte \"Verknüpfung\"."},
    {"6. Append \" -NoInstall\" after the quoted path of the executable file, then press OK.",
     "6. Hängen Sie \" -NoInstall\" hinter den Pfad der Programmdatei in Anführungszeichen an "
     "und drücken Sie OK."},
    {"7. Run the program.", "7. Starten Sie das Programm."},
    {"8. Open the \"Settings\" menu and choose \"Miscellaneous\".",
     "8. Öffnen Sie das Menü \"Einstellungen\" und wählen Sie \"Verschiedenes\"."},
    {"9. Check \"Automatically start previously running port forwarding operations\".",
     "9. Kreuzen Sie \"Vorher laufende Weiterleitungen automatisch starten\" an."},
    {"10. Check \"Start program minimized\".",
     "10. Kreuzen Sie \"Programm minimiert starten\" an."},
    {"11. To start into the system tray, also check \"Show icon in System Tray\" and \"Hide "
     "taskbar button when minimized\".",
     "11. Für einen Start in den Infobereich kreuzen Sie auch \"Symbol im Infobereich zeigen\" "
     "und \"Taskleistenknopf verbergen, wenn minimiert\" an."},
    {"12. Press OK.", "12. Drücken Sie OK."},
    {"13. The program now starts when you log on, restarts the previously running forwarding "
     "operations and minimizes itself.",
     "13. Das Programm startet nun bei der Anmeldung, startet die vorher laufenden "
     "Weiterleitungen wieder und minimiert sich."},
};
} // namespace helpText

namespace agreementWindowText {
inline constexpr TextPair title{"Halvernstack ZAVRIN END USER Legal Agreement",
                                "Halvernstack ZAVRIN ENDBENUTZER Zugelassene Vereinbarung"};
inline constexpr TextPair scrollHint{
    "You must read and scroll to the bottom to continue.",
    "Sie müssen zur Unterseite lesen und scroll, um fortzufahren."};
inline constexpr TextPair decline{
    "I do NOT Understand and / or do not Agree to the above Legal Statement",
    "Ich verstehe und/oder stimme der oben genannten Vereinbarung NICHT zu"};
inline constexpr TextPair accept{
    "I Understand and Agree to the entire above Legal Statement",
    "Ich verstehe und stimme der gesamten oben genannten Vereinbarung zu"};
inline constexpr int pieceCount = 20;
// The agreement text, each piece with a CR LF before and after.
inline constexpr std::array<TextPair, pieceCount> pieces = {{
    {"------> HALVERNSTACK ZAVRIN END USER AGREEMENT BEGINS HERE:",
     "------> HALVERNSTACK ZAVRIN ENDBENUTZER-VEREINBARUNG FÄNGT HIER AN:"},
    {"This agreement is made between the END USER, the AUTHOR and the DISTRIBUTOR of the "
     "software Halvernstack ZAVRIN.",
     "Diese Vereinbarung wird zwischen dem ENDBENUTZER, dem AUTOR und dem VERTEILER der Software "
     "Halvernstack ZAVRIN geschlossen."},
    {"I. DEFINITIONS OF TERMS:", "I. DEFINITIONEN VON BEZEICHNUNGEN:"},
    {"END USER: any person or organisation that installs, runs or otherwise uses this software.",
     "ENDBENUTZER: jede Person oder Organisation, die diese Software installiert, ausführt oder "
     "auf andere Weise benutzt."},
    {"AUTHOR: Halvernstack, who wrote this software and holds every right to it.",
     "AUTOR: Halvernstack, der diese Software geschrieben hat und alle Rechte an ihr hält."},
    {"DISTRIBUTOR: any person or organisation that hands copies of this software to others, by "
     "any means.",
     "VERTEILER: jede Person oder Organisation, die Kopien dieser Software auf beliebigem Weg an "
     "andere weitergibt."},
    {"II. END USER RIGHTS AND DUTIES:", "II. ENDBENUTZER-RECHTE UND AUFGABEN:"},
    {"Neither the AUTHOR nor any DISTRIBUTOR is liable for any damage or loss of any kind, "
     "direct or indirect, that arises from the use of this software or from being unable to "
     "use it, including lost data, lost profit and interrupted operation.",
     "Weder der AUTOR noch irgendein VERTEILER haftet für Schäden oder Verluste jeder Art, "
     "direkt oder indirekt, die aus der Benutzung dieser Software oder der Unmöglichkeit ihrer "
     "Benutzung entstehen, einschließlich verlorener Daten, entgangenen Gewinns und "
     "unterbrochenen Betriebs."},
    {"The END USER alone is responsible for following every law and rule on the forwarding of "
     "network traffic, on privacy and on intrusion into computer systems that applies where the "
     "software is used.",
     "Der ENDBENUTZER allein ist dafür verantwortlich, alle Gesetze und Regeln über die "
     "Weiterleitung von Netzwerkverkehr, über den Datenschutz und über das Eindringen in "
     "Computersysteme einzuhalten, die dort gelten, wo die Software benutzt wird."},
    {"BY INSTALLING OR RUNNING THIS SOFTWARE THE END USER ACCEPTS EVERY TERM OF THIS AGREEMENT. "
     "AN END USER WHO DOES NOT ACCEPT THEM MUST NOT INSTALL OR RUN THE SOFTWARE.",
     "DURCH DAS INSTALLIEREN ODER AUSFÜHREN DIESER SOFTWARE NIMMT DER ENDBENUTZER JEDE "
     "BESTIMMUNG DIESER VEREINBARUNG AN. EIN ENDBENUTZER, DER SIE NICHT ANNIMMT, DARF DIE "
     "SOFTWARE WEDER INSTALLIEREN NOCH AUSFÜHREN."},
    {"III. WARRANTY DISCLAIMER:", "III. GARANTIE VERZICHT:"},
    {"This software is provided as is, without warranty of any kind, express or implied, "
     "including the warranties of merchantability and of fitness for a particular purpose. The "
     "whole risk of its quality and performance lies with the END USER.",
     "Diese Software wird so bereitgestellt, wie sie ist, ohne ausdrückliche oder "
     "stillschweigende Garantie jeder Art, einschließlich der Garantie der Marktgängigkeit und "
     "der Eignung für einen bestimmten Zweck. Das gesamte Risiko ihrer Qualität und Leistung "
     "trägt der ENDBENUTZER."},
    {"IV. COPYING, REDISTRIBUTION AND REVERSE ENGINEERING:\r\n"
     "This software may be copied and handed on free of charge, but only whole and unaltered, "
     "with this agreement. It must not be decompiled, disassembled or otherwise reverse "
     "engineered, and no part of it may be sold.",
     "IV. KOPIEREN, WEITERGABE UND ZURÜCKENTWICKLUNG:\r\n"
     "Diese Software darf kostenlos kopiert und weitergegeben werden, aber nur vollständig und "
     "unverändert, mit dieser Vereinbarung. Sie darf nicht dekompiliert, disassembliert oder auf "
     "andere Weise zurückentwickelt werden, und kein Teil von ihr darf verkauft werden."},
    {"A DISTRIBUTOR WHO HANDS ON AN ALTERED OR INCOMPLETE COPY LOSES EVERY RIGHT GIVEN BY THIS "
     "AGREEMENT.",
     "EIN VERTEILER, DER EINE VERÄNDERTE ODER UNVOLLSTÄNDIGE KOPIE WEITERGIBT, VERLIERT JEDES "
     "RECHT AUS DIESER VEREINBARUNG."},
    {"ALL RIGHTS NOT EXPRESSLY GIVEN BY THIS AGREEMENT REMAIN WITH THE AUTHOR.",
     "ALLE RECHTE, DIE DIESE VEREINBARUNG NICHT AUSDRÜCKLICH GEWÄHRT, VERBLEIBEN BEIM AUTOR."},
    {"V. AGREEMENT INFORMATION:", "V. VEREINBARUNG INFORMATIONEN:"},
    {"This agreement is governed by the laws of the AUTHOR's domicile, and its courts alone "
     "decide any dispute arising from it.",
     "Diese Vereinbarung unterliegt dem Recht am Sitz des AUTORS, und allein dessen Gerichte "
     "entscheiden jeden Streit, der aus ihr entsteht."},
    {"Should any term of this agreement be invalid, the other terms remain in force.",
     "Sollte eine Bestimmung dieser Vereinbarung unwirksam sein, bleiben die übrigen "
     "Bestimmungen in Kraft."},
    {"This agreement is the entire agreement between the parties about the software; no other "
     "promise, spoken or written, is part of it.",
     "Diese Vereinbarung ist die gesamte Vereinbarung der Parteien über die Software; kein "
     "anderes Versprechen, mündlich oder schriftlich, ist Teil von ihr."},
    {"<------ HALVERNSTACK ZAVRIN END USER AGREEMENT ENDS HERE.",
     "<------ HALVERNSTACK ZAVRIN ENDBENUTZER-VEREINBARUNG BEENDET HIER."},
}};
} // namespace agreementWindowText

// The splash texts follow German for language 1 only; %1 is a number.
namespace splashText {
inline constexpr TextPair rendering{"Rendering...", "Übertragung..."};
inline constexpr TextPair progress{"Rendering...\n\r%1 percent complete.",
                                   "Übertragung...\n\r%1 prozent führen durch."};
inline constexpr TextPair failure{
    "Non-fatal internal error code: %1\r\nSetup will continue",
    "Nichtfataler interner Störung Code: Einstellung %1\r\nfährt fort"};
} // namespace splashText

// Help topic 0 or 1: paragraphs joined by an empty line, the question first. Any other topic
// gives an empty text.
std::string helpTopicText(int topic, UiLanguage language);
// The question of a topic, as its button shows it.
const char* helpTopicQuestion(int topic, UiLanguage language);

// The end user agreement: twenty pieces, each with a CR LF before and after.
std::string agreementText(UiLanguage language);
inline constexpr int agreementPieceCount = agreementWindowText::pieceCount;
const char* agreementPiece(int index, UiLanguage language);

} // namespace zavrin::info
