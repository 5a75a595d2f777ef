#pragma once

#include "storage/settings_file.h"

#include <QString>

namespace zavrin {

// The settings load's questions as real windows: the language chooser and message boxes
// without owner.
class DialogSettingsLoadUi final : public SettingsLoadUi {
public:
    UiLanguage askLanguage() override;
    void showMessage(SettingsMessage which, UiLanguage language) override;
    bool askLoadAnyway(UiLanguage language) override;
};

// The same for a service, which has no desktop and nobody to answer: English, the messages to
// standard error (the journal), and a file of another version loaded rather than dropped.
class UnattendedSettingsLoadUi final : public SettingsLoadUi {
public:
    UiLanguage askLanguage() override;
    void showMessage(SettingsMessage which, UiLanguage language) override;
    bool askLoadAnyway(UiLanguage language) override;
};

// Message boxes show lines; the texts of the program break them with CR LF.
QString boxText(const char* text);

} // namespace zavrin
