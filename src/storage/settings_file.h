#pragma once

#include "logging/ui_language.h"
#include "platform/file_lock.h"
#include "platform/sys_result.h"
#include "storage/app_settings.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin {

// The notices a load may give before it falls back to the defaults.
enum class SettingsMessage {
    NotOfThisProgram,  // the file is shorter than its tag
    NotOfHalvernstack, // the tag differs
    NotSettingsFile,   // the product name differs or cannot be read
};

// What a load needs from the user interface; the windows fill it in. Every box has no owner.
class SettingsLoadUi {
public:
    virtual ~SettingsLoadUi() = default;
    // The language chooser; returns languageEnglish or languageGerman.
    virtual UiLanguage askLanguage() = 0;
    // An information box with OK and the system's default title, text settingsMessageText().
    virtual void showMessage(SettingsMessage which, UiLanguage language) = 0;
    // The question with Yes and No, texts loadAnywayText() and loadAnywayTitle(); true on Yes.
    virtual bool askLoadAnyway(UiLanguage language) = 0;
};

const char* settingsMessageText(SettingsMessage which, UiLanguage language);
const char* loadAnywayText(UiLanguage language);
const char* loadAnywayTitle(UiLanguage language);

// The settings file beside the running executable; empty when the executable's path is unknown.
std::string defaultSettingsPath();

// The lock file beside a settings file, which the program that uses the file holds while it
// runs (one owner per file): the settings path plus ".lock".
std::string settingsLockPath(const std::string& settingsPath);

// The lock of the file a settings path names: where the path is a link (as the package puts one
// beside the program), the lock file stands beside the file the link ends in, so that every name
// of one settings file shares one lock, and the lock lives where the file's writers may write.
struct SettingsLock {
    // Fails when the settings path is a link that followLinksAsKernelWould does not follow; no
    // lock is tried then.
    SysResult link = SysResult::success();
    // The lock file tried.
    std::string lockPath;
    FileLock lock;
};
SettingsLock takeSettingsLock(const std::string& settingsPath, std::chrono::milliseconds wait,
                              FileLock::Create create = FileLock::Create::Yes);

// The operations a save writes, bottom row first, as the file stores them.
using OperationRows = std::vector<const ForwardingOperation*>;
// The settings' own operations as a save writes them.
OperationRows operationRowsOf(const AppSettings& settings);

// The file's exact bytes for this record with these operations (by default its own). Reads the
// logging texts under their lock.
std::string encodeSettings(const AppSettings& settings, const OperationRows& operations);
std::string encodeSettings(const AppSettings& settings);

// Fills `settings` (freshly created, texts empty) from the file's bytes, or asks for the
// language and applies the defaults, exactly as a load of a file holding these bytes.
void decodeSettings(AppSettings& settings, SettingsLoadUi& ui, std::string_view bytes);

// Writes the whole file to `path` (empty: defaultSettingsPath()) through a temporary file beside
// it, so that a failed save leaves the previous file intact. The file is the user's: a link is
// written through where followLinksAsKernelWould follows it, mode and owner stay, a file the user
// may not write is left as it is, and a folder that takes no new file gets the file rewritten in
// place (ExistingFile::Update). False when the file was not written, and always with
// `settings.settingsFileKept`.
bool saveSettings(const AppSettings& settings, const std::string& path = {});
// The same with `operations` in place of the settings' own, which whoever owns the records while
// the program runs (the operations core) gives as a view of its rows.
bool saveSettings(const AppSettings& settings, const OperationRows& operations,
                  const std::string& path);
// The same, with the system's reason when the file was not written ("open /x/zavrin.QKX:
// Permission denied").
SysResult writeSettingsFile(const AppSettings& settings, const OperationRows& operations,
                            const std::string& path);

// Writes a new file at `path` in place of whatever stands at that name (a link there is replaced,
// not written through): for the installer, which makes the settings file of a new copy. False
// when nothing was written.
bool writeNewSettingsFile(const AppSettings& settings, const std::string& path);

// Loads `path` (empty: defaultSettingsPath()). A missing or unreadable file, and a link that
// followLinksAsKernelWould does not follow, ask for the language and give the defaults. Never
// fails outward.
void loadSettings(AppSettings& settings, SettingsLoadUi& ui, const std::string& path = {});

} // namespace zavrin
