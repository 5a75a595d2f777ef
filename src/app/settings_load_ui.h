#pragma once

#include "storage/settings_file.h"

#include <optional>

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
// standard error (the journal), and a file of another version loaded rather than dropped. Where
// the defaults were taken, the start-up routine says so on standard error when it saves them.
class UnattendedSettingsLoadUi final : public SettingsLoadUi {
public:
    explicit UnattendedSettingsLoadUi(std::optional<UiLanguage> given = std::nullopt)
        : m_given(given) {}
    UiLanguage askLanguage() override;
    void showMessage(SettingsMessage which, UiLanguage language) override;
    bool askLoadAnyway(UiLanguage language) override;
    // After the load: whether it took the defaults (and so the language asked).
    std::optional<UiLanguage> defaultsTaken() const;

private:
    std::optional<UiLanguage> m_given;
    std::optional<UiLanguage> m_asked;
    bool m_loadedAnyway = false;
};

// Any of the above with the language question answered by `language` (the command line's).
class GivenLanguageLoadUi final : public SettingsLoadUi {
public:
    GivenLanguageLoadUi(SettingsLoadUi& inner, UiLanguage language)
        : m_inner(inner), m_language(language) {}
    UiLanguage askLanguage() override { return m_language; }
    void showMessage(SettingsMessage which, UiLanguage language) override {
        m_inner.showMessage(which, language);
    }
    bool askLoadAnyway(UiLanguage language) override { return m_inner.askLoadAnyway(language); }

private:
    SettingsLoadUi& m_inner;
    UiLanguage m_language;
};

// Message boxes show lines; the texts of the program break them with CR LF.
QString boxText(const char* text);

} // namespace zavrin
