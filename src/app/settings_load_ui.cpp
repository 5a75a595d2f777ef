#include "app/settings_load_ui.h"

#include "dialogs/language_dialog.h"
#include "toolkit/toolkit.h"

#include <cstdio>

namespace zavrin {

QString boxText(const char* text) {
    QString shown = QString::fromUtf8(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

UiLanguage DialogSettingsLoadUi::askLanguage() {
    const UiLanguage language = chooseLanguage();
    // The messages that may follow in the load speak it already.
    toolkit::followLanguage(language);
    return language;
}

void DialogSettingsLoadUi::showMessage(SettingsMessage which, UiLanguage language) {
    // No title of its own: the toolkit gives the platform's default caption.
    toolkit::messageBox(nullptr, boxText(settingsMessageText(which, language)), QString(),
                        toolkit::Buttons::Ok, toolkit::Icon::Information);
}

bool DialogSettingsLoadUi::askLoadAnyway(UiLanguage language) {
    return toolkit::messageBox(nullptr, boxText(loadAnywayText(language)),
                               QString::fromUtf8(loadAnywayTitle(language)),
                               toolkit::Buttons::YesNo, toolkit::Icon::Question) == toolkit::IDYES;
}

UiLanguage UnattendedSettingsLoadUi::askLanguage() {
    m_asked = m_given.value_or(languageEnglish);
    return *m_asked;
}

std::optional<UiLanguage> UnattendedSettingsLoadUi::defaultsTaken() const {
    // The language is asked on every way to the defaults, and before a file of another version
    // is loaded all the same.
    return m_loadedAnyway ? std::nullopt : m_asked;
}

void UnattendedSettingsLoadUi::showMessage(SettingsMessage which, UiLanguage language) {
    std::fprintf(stderr, "%s\n", settingsMessageText(which, language));
}

bool UnattendedSettingsLoadUi::askLoadAnyway(UiLanguage language) {
    // As every box without anybody to answer it: its text on standard error, its Yes taken.
    toolkit::sayUnattended(boxText(loadAnywayText(language)),
                           QString::fromUtf8(loadAnywayTitle(language)));
    m_loadedAnyway = true;
    return true;
}

} // namespace zavrin
