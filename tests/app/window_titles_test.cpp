// Every kind of window reaches the window manager with exactly its own title, in both
// languages: nothing of the application's name may be added to it.
#include "app/main_window_fixture.h"
#include "app/main_window_menus.h"
#include "dialogs/filter_options_dialog.h"
#include "dialogs/language_dialog.h"
#include "dialogs/logging_settings_dialog.h"
#include "dialogs/misc_settings_dialog.h"
#include "dialogs/operation_options_dialog.h"
#include "gui_support/modal_answerer.h"
#include "gui_support/window_title.h"
#include "info/about_dialog.h"
#include "info/agreement_dialog.h"
#include "info/help_dialog.h"
#include "setup/installer_window.h"
#include "setup/setup_test_support.h"
#include "setup/uninstaller_window.h"
#include "toolkit/toolkit.h"

#include <functional>
#include <memory>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace zavrin::test {
namespace {

struct TitleCase {
    const char* window;
    const char* english;
    const char* german;
    // Builds the window in the language; the caller reads its title.
    std::function<std::unique_ptr<QWidget>(AppSettings&, SetupWorld&)> open;
};

template <typename Window, typename... Arguments> std::unique_ptr<QWidget> make(Arguments&&... a) {
    return std::make_unique<Window>(std::forward<Arguments>(a)...);
}

void expectWindowSystemTitle(const QString& title, const char* expected) {
    const std::optional<QString> shown = windowSystemTitle(title);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->toStdString(), expected);
}

class WindowTitles : public MainWindowTest {
protected:
    void SetUp() override {
        if (!windowSystemTitle(QString()))
            GTEST_SKIP() << "needs Qt's platform headers (qt6-base-private-dev)";
    }
};

TEST_F(WindowTitles, EachWindowKindShowsExactlyItsOwnTitle) {
    ForwardingOperation operation;
    UiLanguage chosen = languageEnglish;
    RecordingLauncher launcher;
    const TitleCase cases[] = {
        {"options", "Port forwarding options", "Portversendenwahlen",
         [&](AppSettings& s, SetupWorld&) {
             return make<dialogs::OperationOptionsDialog>(
                 s, dialogs::OperationOptionsDialog::Mode::New, operation, operation);
         }},
        {"filter", "Filter options for this port forwarding operation",
         "Filterwahlen für diesen Portweiterleitungaktivitäten",
         [](AppSettings& s, SetupWorld&) {
             return make<dialogs::FilterOptionsDialog>(s, std::nullopt, std::nullopt, false);
         }},
        {"miscellaneous", "Miscellaneous settings for Halvernstack ZAVRIN",
         "Verschiedene Einstellungen für Halvernstack ZAVRIN",
         [](AppSettings& s, SetupWorld&) { return make<dialogs::MiscSettingsDialog>(s, nullptr); }},
        {"logging", "Automatic logging settings for Halvernstack ZAVRIN",
         "Automatische loggeneinstellungen für Halvernstack ZAVRIN",
         [](AppSettings& s, SetupWorld&) { return make<dialogs::LoggingSettingsDialog>(s); }},
        {"language", "Halvernstack ZAVRIN", "Halvernstack ZAVRIN",
         [&](AppSettings&, SetupWorld&) { return make<LanguageDialog>(chosen); }},
        {"about", "About Halvernstack ZAVRIN", "Über Halvernstack ZAVRIN",
         [&](AppSettings& s, SetupWorld&) {
             return make<AboutDialog>(s, launcher, VersionCheck());
         }},
        {"help", "Help for Halvernstack ZAVRIN", "Hilfe für Halvernstack ZAVRIN",
         [](AppSettings& s, SetupWorld&) { return make<HelpDialog>(s); }},
        {"agreement", "Halvernstack ZAVRIN END USER Legal Agreement",
         "Halvernstack ZAVRIN ENDBENUTZER Zugelassene Vereinbarung",
         [](AppSettings& s, SetupWorld&) { return make<AgreementDialog>(s); }},
        {"installer", "Halvernstack Installer v1.4", "Halvernstack Installateur v1.4",
         [](AppSettings& s, SetupWorld& world) {
             return make<InstallerWindow>(s, world.environment);
         }},
        {"uninstaller", "Halvernstack Un-Installer v1.1", "Halvernstack Un-Installateur v1.1",
         [](AppSettings& s, SetupWorld& world) {
             return make<UninstallerWindow>(s, world.environment);
         }},
    };
    for (const TitleCase& c : cases) {
        for (const UiLanguage language : {languageEnglish, languageGerman}) {
            SCOPED_TRACE(std::string(c.window) + (language ? " (German)" : " (English)"));
            AppSettings windowSettings;
            applyDefaultSettings(windowSettings);
            windowSettings.language = language;
            SetupWorld world;
            const std::unique_ptr<QWidget> window = c.open(windowSettings, world);
            expectWindowSystemTitle(window->windowTitle(), language ? c.german : c.english);
        }
    }
}

TEST_F(WindowTitles, MainWindowShowsTheProductTitleInBothLanguages) {
    for (const UiLanguage language : {languageEnglish, languageGerman}) {
        settings.language = language;
        open();
        expectWindowSystemTitle(window->windowTitle(), "Halvernstack ZAVRIN");
        window.reset();
    }
}

TEST_F(WindowTitles, TextMessageShowsTheTitleItIsGiven) {
    for (const UiLanguage language : {languageEnglish, languageGerman}) {
        settings.language = language;
        ForwardingOperation operation;
        dialogs::OperationOptionsDialog dialog(settings, dialogs::OperationOptionsDialog::Mode::New,
                                               operation, operation);
        QString seen;
        ModalAnswerer answerer;
        answerer.onNextModal([&seen](QWidget* message) {
            seen = message->windowTitle();
            message->close();
        });
        dialog.sessionsHelpButton()->click();
        expectWindowSystemTitle(seen, language ? "Maximale Sessioninformationen"
                                               : "Max Sessions information");
    }
}

TEST_F(WindowTitles, MessageBoxesShowExactlyTheirTitles) {
    for (const UiLanguage language : {languageEnglish, languageGerman}) {
        SCOPED_TRACE(language ? "German" : "English");
        settings.language = language;
        open();
        ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("OK")});
        // Start with nothing selected; then the logging settings' OK without a log file.
        window->runCommand(commandStart);
        dialogs::LoggingSettingsDialog logging(settings);
        logging.enableBox()->click();
        logging.okButton()->click();
        // A start-up message: no owner, the product title; and one without a title of its own.
        toolkit::messageBox(nullptr, QStringLiteral("x"), QStringLiteral("Halvernstack ZAVRIN"),
                            toolkit::Buttons::Ok, toolkit::Icon::Information);
        toolkit::messageBox(nullptr, QStringLiteral("x"), QString(), toolkit::Buttons::Ok,
                            toolkit::Icon::Information);
        ASSERT_EQ(answerer.titles().size(), 4);
        expectWindowSystemTitle(answerer.titles()[0],
                                language ? "Kein Einzelteil wählte vor" : "No item selected");
        expectWindowSystemTitle(answerer.titles()[1], language ? "Störung" : "Error");
        expectWindowSystemTitle(answerer.titles()[2], "Halvernstack ZAVRIN");
        expectWindowSystemTitle(answerer.titles()[3], "Halvernstack ZAVRIN");
        window.reset();
    }
}

} // namespace
} // namespace zavrin::test
