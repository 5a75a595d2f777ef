#pragma once

// Shared by the start-up tests: a start-up environment inside a temporary folder.
#include "app/app_startup.h"
#include "gui_support/modal_answerer.h"
#include "info/agreement_dialog.h"
#include "platform/key_store.h"
#include "storage/settings_file.h"
#include "support/recording_launcher.h"
#include "support/test_support.h"

#include <string>
#include <sys/stat.h>
#include <vector>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <gtest/gtest.h>

namespace zavrin::test {

// Answers the settings load without windows.
class ScriptedLoadUi final : public SettingsLoadUi {
public:
    UiLanguage askLanguage() override {
        ++languageQuestions;
        return language;
    }
    void showMessage(SettingsMessage, UiLanguage) override { ++messages; }
    bool askLoadAnyway(UiLanguage) override { return true; }
    UiLanguage language = languageEnglish;
    int languageQuestions = 0;
    int messages = 0;
};

struct StartupFixture {
    TemporaryDirectory dir;
    ProcessFlags flags;
    StartupEnvironment environment{flags};
    StartupWindows windows;
    RecordingLauncher launcher;
    std::vector<int> exitCodes;
    int mainWindowRuns = 0;
    UiLanguage mainWindowLanguage = -1;
    bool mainWindowStartMinimized = false;

    StartupFixture() {
        environment.settingsPath = settingsPath();
        environment.keyStoreRoot = dir.file("keys");
        environment.executablePath = [this] { return ownPath(); };
        environment.launcher = &launcher;
        environment.startSockets = [] { return true; };
        environment.endProcess = [this](int code) { exitCodes.push_back(code); };
        windows.mainWindow = [this](AppSettings& settings, RunMode, StartMinimized startMinimized,
                                    ProcessFlags&) {
            ++mainWindowRuns;
            mainWindowLanguage = settings.language;
            mainWindowStartMinimized = startMinimized == StartMinimized::Yes;
        };
    }

    std::string ownPath() const { return dir.file("copy/zavrin"); }
    std::string settingsPath() const { return dir.file("copy/zavrin.QKX"); }
    KeyStore keyStore() const { return KeyStore(dir.file("keys")); }

    // A settings file as a run of this program leaves it.
    void writeSettings(UiLanguage language, bool agreementAccepted) {
        ::mkdir(dir.file("copy").c_str(), 0755);
        AppSettings settings;
        settings.language = language;
        applyDefaultSettings(settings);
        settings.agreementAccepted = agreementAccepted;
        ASSERT_TRUE(saveSettings(settings, settingsPath()));
    }

    void installAt(const std::string& path, bool withVersion = true) {
        ASSERT_TRUE(keyStore().setValue(productKey(), "1.0EXENameAndPath", path));
        if (withVersion) {
            ASSERT_TRUE(keyStore().setValue(productKey(), "1.0", "1.0"));
        }
    }
    static std::string productKey() { return "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvernstack\\ZAVRIN"; }

    StartupResult start(const std::string& commandLine, RunMode mode = RunMode::Desktop) {
        environment.commandLine = commandLine;
        return appStartup(mode, environment, windows);
    }

    // The stored settings as a fresh load reads them.
    void loadStored(AppSettings& settings) {
        ScriptedLoadUi ui;
        loadSettings(settings, ui, settingsPath());
    }
};

// The reader scrolls the agreement to its end and accepts as soon as the button allows it.
inline void acceptAgreement(QWidget* modal) {
    auto* dialog = qobject_cast<AgreementDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "expected the agreement window";
    QScrollBar* bar = dialog->textBox()->verticalScrollBar();
    bar->setValue(bar->maximum());
    auto* poll = new QTimer(dialog);
    QObject::connect(poll, &QTimer::timeout, dialog, [dialog] {
        if (dialog->acceptButton()->isEnabled())
            dialog->acceptButton()->click();
    });
    poll->start(10);
}

inline void declineAgreement(QWidget* modal) {
    auto* dialog = qobject_cast<AgreementDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "expected the agreement window";
    dialog->declineButton()->click();
}

} // namespace zavrin::test
