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

// Message boxes show lines; the texts of the program break them with CR LF.
QString boxText(const char* text);

} // namespace zavrin
