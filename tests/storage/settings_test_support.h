#pragma once

#include "storage/settings_file.h"

#include <string>
#include <vector>

namespace zavrin::test {

// Answers the load's questions as scripted and records every step in order:
// "language", "message A" (B, C), "question D".
class ScriptedLoadUi : public SettingsLoadUi {
public:
    std::vector<UiLanguage> languages{languageEnglish};
    bool loadAnyway = false;
    std::vector<std::string> steps;
    std::vector<UiLanguage> messageLanguages;

    UiLanguage askLanguage() override {
        steps.push_back("language");
        const UiLanguage chosen = languages[std::min(m_nextLanguage, languages.size() - 1)];
        ++m_nextLanguage;
        return chosen;
    }
    void showMessage(SettingsMessage which, UiLanguage language) override {
        static const char* const names[] = {"message A", "message B", "message C"};
        steps.push_back(names[static_cast<int>(which)]);
        messageLanguages.push_back(language);
    }
    bool askLoadAnyway(UiLanguage language) override {
        steps.push_back("question D");
        messageLanguages.push_back(language);
        return loadAnyway;
    }

private:
    size_t m_nextLanguage = 0;
};

} // namespace zavrin::test
