#pragma once

#include "logging/ui_language.h"

// The texts of the installer, the uninstaller and the uninstall script in both languages, one
// table per window. %1 and %2 are the product title and the version text unless said otherwise.
namespace zavrin::setupText {

namespace installerText {
inline constexpr TextPair title{"Halvernstack Installer v1.4", "Halvernstack Installateur v1.4"};
inline constexpr TextPair directory{"Directory to install to:", "Installationsverzeichnis:"};
inline constexpr TextPair startMenu{"Create Start Menu Shortcut",
                                    "Anlegen eines Startmenüeintrags"};
inline constexpr TextPair desktop{"Create Desktop Shortcut", "Anlegen eines Desktopicons"};
inline constexpr TextPair allUsers{"Create shortcuts (if any) for all users of computer.",
                                   "Anlegen der Shortcuts für alle Benutzer des Computers."};
inline constexpr TextPair runWhenDone{"Run program when installation is complete",
                                      "Programm nach Installation starten"};
inline constexpr TextPair service{"Install Halvernstack ZAVRIN as a Windows Service.",
                                  "Bringen Sie Halvernstack ZAVRIN als Windows Service an."};
inline constexpr TextPair install{"Install %1 %2", "Jetzt %1 %2 installieren"};
inline constexpr TextPair quit{"Are you sure you want to quit the installation?",
                               "Sind Sie sicher, dass Sie die Installation beenden wollen?"};
inline constexpr TextPair copyError{
    "There was an error copying a file, make sure the destination disk is not full and is not "
    "write protected.",
    "Es gab eine Störung, die eine Datei kopiert, überprüft die Bestimmungsortscheibe ist nicht "
    "voll und ist nicht schreibgeschützt."};
inline constexpr TextPair serviceErrorTitle{"Service installation failed.",
                                            "Installation des Windows Services ist ausgefallen."};
// %1 is the status word of the registration.
inline constexpr TextPair serviceError{
    "An error has occured during the installation of the ZAVRIN service.\r\n\r\n%1",
    "Eine Störung ist während der Installation des ZAVRIN Windows Services "
    "aufgetreten.\r\n\r\n%1"};
// %1 is why there is no home of the user's own (homeProblem below).
inline constexpr TextPair noHome{
    "Nothing was installed: there is no home folder of your own (%1). Desktop entries, the menu "
    "entry and the record of the installation belong there, and a shared folder would let other "
    "users change them. Set HOME to your own folder and try again.",
    "Es wurde nichts installiert: Es gibt kein eigenes Benutzerverzeichnis (%1). "
    "Desktop-Einträge, der Menüeintrag und der Vermerk der Installation gehören dorthin, und in "
    "einem gemeinsamen Verzeichnis könnten andere Benutzer sie ändern. Setzen Sie HOME auf Ihr "
    "eigenes Verzeichnis und versuchen Sie es erneut."};
// %1 is the folder, shown with its undecodable bytes replaced.
inline constexpr TextPair notUtf8{
    "Nothing was installed: the folder \"%1\" is not written in UTF-8. Desktop entries and the "
    "service can only name UTF-8 paths. Please choose another folder.",
    "Es wurde nichts installiert: Das Verzeichnis \"%1\" ist nicht in UTF-8 geschrieben. "
    "Desktop-Einträge und der Dienst können nur UTF-8-Pfade nennen. Bitte wählen Sie ein anderes "
    "Verzeichnis."};
inline constexpr TextPair successTitle{"Installation Successful", "Installation Erfolgreich"};
inline constexpr TextPair success{"Installation of %1 %2 is now complete.",
                                  "Installation von %1 %2 ist jetzt komplett."};
} // namespace installerText

// Why a home cannot serve; %1 is the folder.
namespace homeProblem {
inline constexpr TextPair unknown{"HOME is empty or unset, and the user database names no home",
                                  "HOME ist leer oder nicht gesetzt, und die Benutzerdatenbank "
                                  "nennt kein Benutzerverzeichnis"};
inline constexpr TextPair missing{"%1 does not exist", "%1 existiert nicht"};
inline constexpr TextPair notOwned{"%1 belongs to another user",
                                   "%1 gehört einem anderen Benutzer"};
inline constexpr TextPair openToAll{"every user may write into %1",
                                    "jeder Benutzer darf in %1 schreiben"};
} // namespace homeProblem

namespace uninstallerText {
inline constexpr TextPair title{"Halvernstack Un-Installer v1.1",
                                "Halvernstack Un-Installateur v1.1"};
inline constexpr TextPair label{"Click the button below to remove Halvernstack ZAVRIN",
                                "Klicken Sie die Taste unten, um Halvernstack ZAVRIN zu entfernen"};
inline constexpr TextPair remove{"Completely remove %1 %2 from this machine",
                                 "Entfernen Sie vollständig %1 %2 von dieser Maschine"};
// Shown by the removal, which is German for language 1 only.
inline constexpr TextPair cannotRemove{"Un-able to remove executable file",
                                       "Nicht imstande, vollziehbare Datei zu entfernen"};
} // namespace uninstallerText

// The lines of the uninstall script that follow the language (German for language 1 only).
namespace uninstallScriptText {
inline constexpr TextPair createdBy{"# - File created by ", "# - Datei hergestellt durch "};
inline constexpr TextPair closeWindow{
    "echo '## Windows 98 (and possibly ME) users, you may now close this window ##'",
    "echo '## Benutzer Windows 98/ME, können Sie dieses Fenster jetzt schließen ##'"};
inline constexpr TextPair complete{
    "echo '##                  The UnInstallation is complete                   ##'",
    "echo '##               <$ Die UnInstallation ist komplett $>               ##'"};
} // namespace uninstallScriptText

} // namespace zavrin::setupText
