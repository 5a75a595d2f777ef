#pragma once

#include "logging/ui_language.h"

#include <functional>
#include <map>
#include <string>

#include <QString>

class QObject;
class QTimer;
class QWidget;

// The few window services every window of the program relies on, over Qt Widgets.
namespace zavrin::toolkit {

// What a message box or a modal window returns.
enum DialogResult : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDYES = 6,
    IDNO = 7,
};

enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
enum class Icon { None, Information, Question, Warning, Error };

// Names the application after the product. It gets no display name: the X11 platform would
// append " — " and that name to the title of every window, whose titles are their own texts.
// A window or box without a title shows the application name instead. The application name is
// also the window class on X11 (the desktop entries' StartupWMClass). Every window gets the
// program icon, and the desktop learns which desktop entry the windows belong to: the
// installer's for the installed copy, the package's otherwise.
void nameApplication();

// Where nobody can see a window (the offscreen or minimal platform, or no display at all), no
// window may wait for an answer. The program decides this once at start; tests that answer
// boxes themselves leave it off.
void setUnattended(bool unattended);
bool unattended();
// Before the application object exists: neither DISPLAY nor WAYLAND_DISPLAY names a display.
bool environmentHasNoDisplay();
// After it exists: its platform shows nothing (offscreen, minimal), or the environment names no
// display.
bool platformShowsNothing();

// Makes Qt's own texts (the buttons of message boxes, file dialogs, the edit menus) follow the
// program's language: its German translations when the program speaks German, from the
// platform's Qt translations folder (Debian: qt6-translations-l10n). Without them they stay
// English. Window thread only.
void followLanguage(UiLanguage language);

// Asks the window manager for a caption with the title alone, without close, minimize or
// maximize buttons or a window menu: for a window that can only be left through its own
// buttons, so that no caption button does nothing. Call before the window is first shown. Where
// the window system takes no such request (the offscreen platform, Wayland) nothing changes.
void requestTitleOnlyCaption(QWidget& window);

// Shows a modal message box and returns the pressed button (IDOK, IDYES, IDNO or IDCANCEL;
// closing the box counts as Cancel, or No where there is no Cancel, or OK for a lone OK).
// A null owner gives a box without owner. An empty title gives the application's own name,
// the platform's default caption for a box without one. A box is at least as wide as its
// title needs in a caption. Unattended, no box opens: the text goes to standard error and the
// default button's answer (OK, or Yes) comes back at once.
int messageBox(QWidget* owner, const QString& text, const QString& title, Buttons buttons,
               Icon icon);
// What an unattended box says instead of opening: one line on standard error with its title and
// text. For a question whose caller takes the default answer without a box.
void sayUnattended(const QString& text, const QString& title);

// The program's 8-bit texts are UTF-8.
QString fromText(const std::string& text);
std::string toText(const QString& text);

// A file or folder name in a text field, kept byte for byte: a byte that is not part of UTF-8 is
// held as the lone surrogate U+DC80 + (byte - 0x80) and written back as that byte, so that a
// name that is not UTF-8 reaches the program unchanged (and can be refused as such) instead of
// turning into another name with U+FFFD in it.
QString fromFileName(const std::string& name);
std::string toFileName(const QString& text);

// The text of a window's table in the language in effect.
QString textFor(const TextPair& pair, UiLanguage language);

// Shows the wait cursor for its lifetime.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Turns a filter of the form "KLYT Files (*.KLYT)|*.KLYT|All Files (*.*)|*.*||" into Qt's.
QString qtFileFilter(const QString& filterSpec);

// File choice; an empty path when cancelled. `directory` may be empty (the current folder).
QString chooseFileToOpen(QWidget* owner, const QString& title, const QString& directory,
                         const QString& filterSpec);
// Whether choosing an existing file to save over asks first.
enum class Overwrite { Ask, DoNotAsk };
// `defaultSuffix` (without dot) is appended when the typed name has none.
QString chooseFileToSave(QWidget* owner, const QString& title, const QString& directory,
                         const QString& filterSpec, const QString& defaultSuffix,
                         Overwrite overwrite = Overwrite::Ask);

// A failed check: select the field's whole text, focus it and scroll it into view.
void selectFailingField(QWidget* field);

// Timers by the numeric ids the windows use; ticks arrive on the owner's thread.
class WindowTimers {
public:
    explicit WindowTimers(QObject* owner) : m_owner(owner) {}
    // Starts (or restarts with the new period) the timer `id`.
    void start(int id, int periodMs, std::function<void()> tick);
    // Fires once after `delayMs`, then the timer is gone.
    void startOnce(int id, int delayMs, std::function<void()> tick);
    void kill(int id);
    bool isActive(int id) const;
    int period(int id) const;

private:
    QObject* m_owner;
    std::map<int, QTimer*> m_timers;
};

} // namespace zavrin::toolkit
