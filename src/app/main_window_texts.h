#pragma once

#include "core/command_texts.h"
#include "logging/ui_language.h"

#include <array>

// Every text of the main window in both languages: its labels and buttons, the status panel,
// the list's headings, the menus, and the messages of the window and of its operation commands.
// The list's status words are the control library's (control/control_texts.h), which the control
// socket and zavrinctl give as well.
namespace zavrin::mainWindowText {

inline constexpr TextPair listCaption{"Port forwarding operations:",
                                      "Portweiterleitungaktivitäten:"};
inline constexpr TextPair newButton{"New", "Neu"};
inline constexpr TextPair editButton{"Edit", "Ändern"};
inline constexpr TextPair deleteButton{"Delete", "Entfernen"};
inline constexpr TextPair startButton{"Start", "Start"};
inline constexpr TextPair stopButton{"Stop", "Stop"};

// Status panel.
inline constexpr TextPair globalGroup{"Global status", "Globaler Status"};
inline constexpr TextPair selectedGroup{"Status of currently selected operation",
                                        "Aktueller Status der markierten Operation"};
inline constexpr TextPair threads{"Current number of threads:", "Gegenwärtige Zahl der Threads:"};
inline constexpr TextPair sessions{"Current number of sessions:",
                                   "Gegenwärtige Zahl von Sessions:"};
inline constexpr TextPair totalSessions{"Total number of sessions since start:",
                                        "Gesamtzahl von Sessions seit Start:"};
inline constexpr TextPair clientData{"Total data from client side since start:",
                                     "Gesamtdaten von der Klient Seite seit Start:"};
inline constexpr TextPair clientRate{"Current data rate from client side:",
                                     "Gegenwärtige Datenrate von der Klient Seite:"};
inline constexpr TextPair serverData{"Total data from server side since start:",
                                     "Gesamtdaten von der Bedienerseite seit Start:"};
inline constexpr TextPair serverRate{"Current data rate from server side:",
                                     "Gegenwärtige Datenrate von der Bedienerseite:"};

// The list's column headings by column index.
inline constexpr std::array<TextPair, 6> columnHeadings = {{
    {"Status", "Status"},
    {"Protocol", "Protokoll"},
    {"Local IP", "Lokale IP"},
    {"Local port", "Lokaler Port"},
    {"Forward to host", "Entfernte Adresse"},
    {"Forward to port", "Entfernter Port"},
}};

// Menu bar.
inline constexpr TextPair fileMenu{"&File", "&Datei"};
inline constexpr TextPair fileExit{"&Exit", "&Beenden"};
inline constexpr TextPair settingsMenu{"&Settings", "&Einstellungen"};
inline constexpr TextPair miscellaneous{"&Miscellaneous", "&Verschiedenes"};
inline constexpr TextPair automaticLogging{"&Automatic logging", "&Automatische Protokollierung"};
inline constexpr TextPair helpMenu{"&Help", "&Hilfe"};
inline constexpr TextPair help{"Hel&p", "H&ilfe"};
inline constexpr TextPair about{"&About", "&Über"};

// Row menu.
inline constexpr TextPair rowEdit{"&Edit", "&Ändern"};
inline constexpr TextPair rowStart{"&Start", "&Start"};
inline constexpr TextPair rowStop{"S&top", "S&top"};
// Opens the session window; the window's own texts are in session_window_texts.h.
inline constexpr TextPair rowSessions{"Sess&ions…", "Sess&ions…"};
inline constexpr TextPair rowDelete{"&Delete", "&Entfernen"};

// Tray menu.
inline constexpr TextPair trayAbout{"&About", "&Über"};
inline constexpr TextPair trayRestore{"&Restore", "&Wiederherstellung"};
inline constexpr TextPair trayMinimize{"&Minimize", "&Minimier"};
inline constexpr TextPair trayExit{"&Exit", "&Ende"};

// Messages.
// The refusals of the operation commands are the core's.
using commandText::noItemSelected;
using commandText::noItemSelectedTitle;
using commandText::notWhileDeleting;
using commandText::notWhileEditing;
using commandText::notWhileStarting;
using commandText::notWhileStoppingTitle;
inline constexpr TextPair confirmDeleteTitle{"Are you sure?", "Sind Sie sicher?"};
inline constexpr TextPair confirmDelete{
    "Are you sure you wish to delete the currently selected port forwarding operation?",
    "Sind Sie Sie der Wunsch zum Entfernen den z.Z. vorgewählten Portweiterleitungaktivitäten "
    "sicher?"};
inline constexpr TextPair restartTitle{"Start last running operation(s)?",
                                       "Fangen Sie, Betrieb(e) an zuletzt laufen zu lassen?"};
inline constexpr TextPair restartQuestion{
    "Would you like to start the previously running Port Forwarding Operation(s)?",
    "Wurde Sie mögen vorher laufen beginnen tragen Versenden-Betrieb(e)?"};
inline constexpr TextPair trayQuestionTitle{"Minimize to the System Tray?",
                                            "Icon in der System-Tray anzeigen?"};
inline constexpr TextPair trayQuestion{
    "Would you rather that I hide in the System Tray than simply minimize?",
    "Soll ich im System-Tray mich verstecken?"};

} // namespace zavrin::mainWindowText
