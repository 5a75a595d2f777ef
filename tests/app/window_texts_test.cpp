// Every text of the program as a person meets it, in both languages: what each window shows
// (title, labels, buttons, boxes, headings, menus), the messages its commands and checks give,
// and the texts of the log, the files and the start-up. They must stay exactly those listed in
// data/window_texts.txt, byte for byte. ZAVRIN_WRITE_TEXTS=<file> writes the listing instead.
#include "app/main_window_fixture.h"
#include "app/main_window_menus.h"
#include "app/session_window.h"
#include "app/startup_texts.h"
#include "dialogs/filter_options_dialog.h"
#include "dialogs/ip_address_field.h"
#include "dialogs/language_dialog.h"
#include "dialogs/logging_settings_dialog.h"
#include "dialogs/misc_settings_dialog.h"
#include "dialogs/operation_options_dialog.h"
#include "engine/host_resolution.h"
#include "engine/message_reporter.h"
#include "gui_support/modal_answerer.h"
#include "info/about_dialog.h"
#include "info/agreement_dialog.h"
#include "info/help_dialog.h"
#include "info/info_texts.h"
#include "info/splash_window.h"
#include "logging/log_event.h"
#include "logging/logging_settings.h"
#include "platform/product_identity.h"
#include "setup/install_action.h"
#include "setup/installer_window.h"
#include "setup/setup_test_support.h"
#include "setup/setup_texts.h"
#include "setup/uninstall_script.h"
#include "setup/uninstaller_window.h"
#include "storage/filter_profile_file.h"
#include "storage/settings_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>

namespace zavrin::test {
namespace {

const char* languageName(UiLanguage language) {
    return language ? "de" : "en";
}

// Line breaks and backslashes written out, so that each text stays on one line.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// The web host and the support address are settings of the build; the listing names them.
std::string withoutBuildSettings(std::string text) {
    for (const auto& [value, name] : {std::pair{product::webHost, "<web host>"},
                                      std::pair{product::supportEmail, "<support address>"}})
        for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at))
            text.replace(at, std::strlen(value), name);
    return text;
}

class Listing {
public:
    void add(const std::string& place, UiLanguage language, const std::string& what,
             const std::string& text) {
        if (!text.empty())
            m_lines.push_back(place + " " + languageName(language) + " " + what + ": " +
                              escaped(withoutBuildSettings(text)));
    }
    void add(const std::string& place, UiLanguage language, const std::string& what,
             const QString& text) {
        add(place, language, what, text.toStdString());
    }
    void add(const std::string& place, UiLanguage language, const std::string& what,
             const char* text) {
        add(place, language, what, std::string(text));
    }

    void addMenu(const std::string& place, UiLanguage language, const QMenu& menu) {
        add(place, language, "menu", menu.title());
        for (const QAction* action : menu.actions())
            add(place, language, "item", action->text());
    }

    // The title and every text the window and its parts show.
    void addWindow(const std::string& place, UiLanguage language, const QWidget& window) {
        add(place, language, "title", window.windowTitle());
        for (const QWidget* part : window.findChildren<QWidget*>()) {
            if (const auto* label = qobject_cast<const QLabel*>(part))
                add(place, language, "label", label->text());
            else if (const auto* button = qobject_cast<const QAbstractButton*>(part))
                add(place, language, "button", button->text());
            else if (const auto* group = qobject_cast<const QGroupBox*>(part))
                add(place, language, "group", group->title());
            else if (const auto* edit = qobject_cast<const QLineEdit*>(part))
                add(place, language, "field", edit->text());
            else if (const auto* text = qobject_cast<const QPlainTextEdit*>(part))
                add(place, language, "text", text->toPlainText());
            else if (const auto* table = qobject_cast<const QTableView*>(part))
                for (int column = 0; column < table->model()->columnCount(); ++column)
                    add(place, language, "heading",
                        table->model()->headerData(column, Qt::Horizontal).toString());
            else if (const auto* bar = qobject_cast<const QMenuBar*>(part))
                for (const QAction* action : bar->actions())
                    if (action->menu())
                        addMenu(place, language, *action->menu());
            add(place, language, "tip", part->toolTip());
        }
    }

    void addBoxes(const std::string& place, UiLanguage language, const ModalAnswerer& answerer) {
        for (qsizetype i = 0; i < answerer.texts().size(); ++i) {
            add(place, language, "box title", answerer.titles()[i]);
            add(place, language, "box", answerer.texts()[i]);
        }
    }

    std::string sorted() {
        std::sort(m_lines.begin(), m_lines.end());
        std::string all;
        for (const std::string& line : m_lines)
            all += line + "\n";
        return all;
    }

private:
    std::vector<std::string> m_lines;
};

class ErrorsSeen final : public MessageReporter {
public:
    void showError(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

class WindowTexts : public MainWindowTest {
protected:
    void prepare(AppSettings& shown, UiLanguage language) {
        shown.language = language;
        applyDefaultSettings(shown);
        shown.trayQuestionShown = true;
    }

    void listMainWindow(UiLanguage language) {
        settings.language = language;
        applyDefaultSettings(settings);
        settings.restartPolicy = 1;
        store({{protocolTcp, loopback(), 8080, "example.org", 80, false, true},
               {protocolUdp, 0, 5353, "", 53, true, false}});
        ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("No")});
        open(); // asks whether to restart the operation that was running
        listing.addWindow("main", language, *window);
        for (int row = 0; row < rows(); ++row)
            for (int column = 0; column < 6; ++column)
                listing.add("main", language, "cell", cell(row, column));
        listing.addMenu("main", language, *createRowMenu(language, OperationState::Stopped));
        listing.addMenu("main", language, *createTrayMenu(language, {}));

        window->runCommand(commandStart); // nothing selected
        list().selectRow(0);
        recordAt(0)->stopping.store(true);
        window->runCommand(commandStart);
        window->runCommand(commandEdit);
        window->runCommand(commandDelete);
        recordAt(0)->stopping.store(false);
        window->runCommand(commandDelete);   // the question, answered No
        window->runCommand(commandMinimize); // the first minimize asks about the tray
        listing.addBoxes("main", language, answerer);
        window.reset();
    }

    void listSessionWindow(UiLanguage language) {
        AppSettings shown;
        prepare(shown, language);
        ForwardingOperation operation;
        operation.localAddress = loopback();
        operation.localPort = 8080;
        SessionWindow window(operation, shown);
        listing.addWindow("sessions", language, window);
        const std::unique_ptr<QMenu> menu(createSessionMenu(nullptr, language));
        listing.addMenu("sessions", language, *menu);
    }

    void listOptions(UiLanguage language) {
        AppSettings shown;
        prepare(shown, language);
        ForwardingOperation operation;
        dialogs::OperationOptionsDialog dialog(shown, dialogs::OperationOptionsDialog::Mode::New,
                                               operation, operation);
        listing.addWindow("options", language, dialog);
        ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("OK")});
        // Each check refused in turn, in the order of the checks.
        dialog.sessionsBox()->setText(QStringLiteral("0"));
        dialog.okButton()->click();
        dialog.sessionsBox()->setText(QStringLiteral("10"));
        dialog.udpButton()->click();
        dialog.timeoutBox()->setText(QStringLiteral("999"));
        dialog.okButton()->click();
        dialog.timeoutBox()->setText(QStringLiteral("1000"));
        dialog.localPortBox()->setText(QStringLiteral("0"));
        dialog.okButton()->click();
        dialog.localPortBox()->setText(QStringLiteral("1"));
        dialog.remotePortBox()->setText(QStringLiteral("0"));
        dialog.okButton()->click();
        dialog.remotePortBox()->setText(QStringLiteral("1"));
        dialog.remoteHostBox()->clear();
        dialog.okButton()->click();
        listing.addBoxes("options", language, answerer);

        for (QPushButton* help : {dialog.sessionsHelpButton(), dialog.timeoutHelpButton()}) {
            ModalAnswerer shower;
            shower.onNextModal([this, language](QWidget* message) {
                listing.addWindow("text message", language, *message);
                message->close();
            });
            help->click();
        }
    }

    void listFilter(UiLanguage language) {
        AppSettings shown;
        prepare(shown, language);
        dialogs::FilterOptionsDialog dialog(shown, std::nullopt, std::nullopt, false);
        listing.addWindow("filter", language, dialog);
        ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("No")});
        for (const dialogs::FilterSide side :
             {dialogs::FilterSide::Allow, dialogs::FilterSide::Block}) {
            dialog.fromField(side)->setText(QStringLiteral("10.0.0.1"));
            dialog.addButton(side)->click(); // the other end is 0.0.0.0
            dialog.removeButton(side)->click();
        }
        dialog.clearAllButton()->click();
        listing.addBoxes("filter", language, answerer);
        // The address field's own message, for a pasted octet over 255.
        dialogs::IpAddressField* field = dialog.fromField(dialogs::FilterSide::Allow);
        field->pasteInto(0, QStringLiteral("300.1.1.1"));
        listing.add("filter", language, "address field refusal", field->lastRefusal());
    }

    void listSettingsDialogs(UiLanguage language) {
        AppSettings shown;
        prepare(shown, language);
        {
            dialogs::MiscSettingsDialog dialog(shown, nullptr);
            listing.addWindow("miscellaneous", language, dialog);
        }
        dialogs::LoggingSettingsDialog dialog(shown);
        listing.addWindow("logging", language, dialog);
        ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("OK")});
        dialog.enableBox()->click();
        dialog.okButton()->click(); // no file
        dialog.pathBox()->setText(QStringLiteral("/tmp/log.txt"));
        dialog.intervalBox()->setText(QStringLiteral("0"));
        dialog.okButton()->click();
        dialog.gHelpButton()->click();
        listing.addBoxes("logging", language, answerer);
    }

    void listInformation(UiLanguage language) {
        AppSettings shown;
        prepare(shown, language);
        RecordingLauncher launcher;
        {
            AboutDialog dialog(shown, launcher, {});
            listing.addWindow("about", language, dialog);
        }
        for (const int topic : {0, 1}) {
            shown.helpTopic = topic;
            HelpDialog dialog(shown);
            listing.addWindow("help " + std::to_string(topic), language, dialog);
        }
        {
            AgreementDialog dialog(shown);
            listing.addWindow("agreement", language, dialog);
        }
        {
            SplashWindow splash(shown, {});
            listing.addWindow("splash", language, splash);
        }
    }

    void listSetup(UiLanguage language) {
        AppSettings shown;
        prepare(shown, language);
        SetupWorld world;
        world.environment.folders.programFiles = "/opt";
        {
            InstallerWindow window(shown, world.environment);
            listing.addWindow("installer", language, window);
            ModalAnswerer answerer;
            answerer.answerMessageBoxes({QStringLiteral("No")});
            window.reject(); // asks before quitting
            listing.addBoxes("installer", language, answerer);
        }
        {
            UninstallerWindow window(shown, world.environment);
            listing.addWindow("uninstaller", language, window);
        }
        listing.add("uninstall script", language, "text",
                    uninstallScriptText("/opt/Halvernstack ZAVRIN 1.0/HalvernstackZAVRINv1.0",
                                        "/tmp/zavrin-uninstall.XXXXXX/Halvernstack ZAVRIN1.0.sh",
                                        language));
        listing.add("installer", language, "refused: no home",
                    textOf(setupText::installerText::noHome, language));
        listing.add("installer", language, "refused: not UTF-8",
                    textOf(setupText::installerText::notUtf8, language));
        for (const HomeFolder::Status status :
             {HomeFolder::Status::Unknown, HomeFolder::Status::Missing,
              HomeFolder::Status::NotOwned, HomeFolder::Status::OpenToAll})
            listing.add("home problem", language, std::to_string(static_cast<int>(status)),
                        homeProblemText({status, "/home/someone"}, language));
    }

    void listTextPlaces(UiLanguage language) {
        using namespace startup_texts;
        for (const Message message :
             {Message::Usage, Message::Hint, Message::FatalNoApplication, Message::FatalNoModule,
              Message::FatalNoFileName, Message::SocketsFailed, Message::HandOverFailed})
            listing.add("start-up", language, std::to_string(static_cast<int>(message)),
                        text(message, language));
        listing.add("start-up", language, "first install", firstInstallQuestion(language));
        listing.add("start-up", language, "re-install", reinstallQuestion(language));
        listing.add("start-up", language, "install version", installVersionQuestion(language));
        listing.add("start-up", language, "no home", noHomeNotice(language, "…"));

        for (const SettingsMessage message :
             {SettingsMessage::NotOfThisProgram, SettingsMessage::NotOfHalvernstack,
              SettingsMessage::NotSettingsFile})
            listing.add("settings load", language, std::to_string(static_cast<int>(message)),
                        settingsMessageText(message, language));
        listing.add("settings load", language, "question", loadAnywayText(language));
        listing.add("settings load", language, "question title", loadAnywayTitle(language));

        listing.add("filter profile", language, "file filter", filterProfileFileFilter(language));
        for (int problem = 0; problem <= static_cast<int>(FilterProfileProblem::UnsupportedVersion);
             ++problem)
            listing.add(
                "filter profile", language, std::to_string(problem),
                filterProfileProblemText(static_cast<FilterProfileProblem>(problem), language));

        for (int event = 0; event <= static_cast<int>(SessionEvent::UnableToConnect); ++event)
            listing.add("log", language, "event " + std::to_string(event),
                        eventText(static_cast<SessionEvent>(event), language));
        listing.add("log", language, "client host", clientHostText(language));
        listing.add("log", language, "default entry format", defaultEntryFormat(language));

        ErrorsSeen errors;
        std::string blank = "  ";
        std::string unresolvable = "no such host";
        resolveHost(blank, language, &errors);
        resolveHost(unresolvable, language, &errors);
        for (const std::string& error : errors.texts)
            listing.add("resolver", language, "message", error);

        listing.add("help topics", language, "0", info::helpTopicText(0, language));
        listing.add("help topics", language, "1", info::helpTopicText(1, language));
        listing.add("agreement", language, "text", info::agreementText(language));
    }

    Listing listing;
};

TEST_F(WindowTexts, EveryTextIsExactlyTheListedOne) {
    for (const UiLanguage language : {languageEnglish, languageGerman}) {
        listMainWindow(language);
        listSessionWindow(language);
        listOptions(language);
        listFilter(language);
        listSettingsDialogs(language);
        listInformation(language);
        listSetup(language);
        listTextPlaces(language);
    }
    const std::string shown = listing.sorted();
    if (const char* target = std::getenv("ZAVRIN_WRITE_TEXTS")) {
        std::ofstream(target, std::ios::binary) << shown;
        return;
    }
    const auto path = std::filesystem::path(ZAVRIN_TESTS_DIR) / "app" / "data" / "window_texts.txt";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    std::stringstream listed;
    listed << file.rdbuf();
    EXPECT_EQ(shown, listed.str());
}

} // namespace
} // namespace zavrin::test
