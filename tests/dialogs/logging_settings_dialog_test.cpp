#include "dialogs/format_box.h"
#include "dialogs/logging_settings_dialog.h"
#include "engine/forwarding_operation.h"
#include "gui_support/font_size.h"
#include "gui_support/modal_answerer.h"
#include "logging/event_log.h"
#include "storage/app_settings.h"
#include "support/engine_support.h"
#include "support/test_support.h"

#include <atomic>
#include <regex>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace zavrin;
using namespace zavrin::dialogs;
using zavrin::test::ModalAnswerer;

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

TEST(LoggingSettingsDialog, OpensWithTheStoredValues) {
    AppSettings settings;
    applyDefaultSettings(settings);
    settings.logging.logFilePath = "/tmp/x.txt";
    settings.logging.skipBlocked.store(true);
    LoggingSettingsDialog dialog(settings);
    EXPECT_EQ(dialog.windowTitle(), q("Automatic logging settings for Halvernstack ZAVRIN"));
    EXPECT_FALSE(dialog.enableBox()->isChecked());
    EXPECT_TRUE(dialog.skipBlockedBox()->isChecked());
    EXPECT_EQ(dialog.pathBox()->text(), q("/tmp/x.txt"));
    EXPECT_TRUE(dialog.pathBox()->isReadOnly());
    EXPECT_EQ(dialog.intervalBox()->text(), q("10"));
    EXPECT_EQ(dialog.dateFormatBox()->text(), q("%Y.%MY.%D - %H24:%MN:%S.%MS"));
    EXPECT_EQ(dialog.entryFormatBox()->text(), q(defaultEntryFormat(languageEnglish)));
}

TEST(LoggingSettingsDialog, EnablingRuleCoversEveryControlButOkAndCancel) {
    AppSettings settings;
    LoggingSettingsDialog dialog(settings);
    dialog.show();
    QWidget* const dependents[] = {dialog.pathBox(),           dialog.locateButton(),
                                   dialog.intervalBox(),       dialog.entryDefaultButton(),
                                   dialog.gHelpButton(),       dialog.entryFormatBox(),
                                   dialog.dateDefaultButton(), dialog.dateFormatBox(),
                                   dialog.skipBlockedBox()};
    for (QWidget* widget : dependents)
        EXPECT_FALSE(widget->isEnabled());
    dialog.enableBox()->click();
    for (QWidget* widget : dependents)
        EXPECT_TRUE(widget->isEnabled());
    dialog.enableBox()->click();
    for (QWidget* widget : dependents)
        EXPECT_FALSE(widget->isEnabled());
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    EXPECT_TRUE(dialog.cancelButton()->isEnabled());
}

// The tokens of how a session went are explained in a label of their own below the parameter
// list, whose text stays exactly as it was.
TEST(LoggingSettingsDialog, SessionTokensAreExplainedBelowTheUnchangedParameterList) {
    struct Case {
        UiLanguage language;
        const char* parameterList;
        const char* sessionLine;
    };
    const Case cases[] = {
        {languageEnglish,
         "%DAT = Date and Time\n%E = Event\n%LIP = Local interface IP address\n%LPort = Local "
         "port\n%RHost = Forward to remote host\n%RPort = Forward to remote port\n%CIP = "
         "Connector's IP address\n%CPort = Connector's port\n%P = Protocol\nNotice: Parameters "
         "are Case Sensitive.",
         "On \"Session ended\" lines:"},
        {languageGerman,
         "%DAT = Datum und Zeit\n%E = Fall\n%LIP = lokales Schnittstelle IP address\n%LPort = "
         "lokales Port\n%RHost = Vorwärts zum Remotewirt\n%RPort = Vorwärts zum "
         "Remoteport\n%CIP = IP address des Steckers\n%CPort = Port des Steckers\n%P = "
         "Protokoll\nNachricht: Parameter sind der empfindliche Fall.",
         "Auf Zeilen \"Lernabschnitt beendete\":"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        AppSettings settings;
        settings.language = c.language;
        LoggingSettingsDialog dialog(settings);
        dialog.show();
        QLabel* parameterList = nullptr;
        QLabel* sessionTokens = nullptr;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->text() == q(c.parameterList))
                parameterList = label;
            if (label->text().startsWith(q(c.sessionLine)))
                sessionTokens = label;
        }
        ASSERT_NE(parameterList, nullptr);
        ASSERT_NE(sessionTokens, nullptr);
        for (const char* token : {"\n%BC = ", "\n%BR = ", "\n%Dur = ", "\n%TS = "})
            EXPECT_TRUE(sessionTokens->text().contains(q(token))) << token;
        for (const char* letter : {" C ", " R ", " T ", " S ", " D ", " E "})
            EXPECT_TRUE(sessionTokens->text().contains(q(letter))) << letter;
        EXPECT_EQ(sessionTokens->parentWidget(), parameterList->parentWidget());
        EXPECT_GE(sessionTokens->geometry().top(), parameterList->geometry().bottom());
        EXPECT_FALSE(sessionTokens->isEnabled()) << "follows the enabling rule with the list";
        dialog.enableBox()->click();
        EXPECT_TRUE(sessionTokens->isEnabled());
    }
}

TEST(LoggingSettingsDialog, PathAndIntervalAreCheckedOnlyWhileLoggingIsOn) {
    struct Case {
        const char* name;
        bool enabled;
        const char* path;
        const char* interval;
        const char* text; // null: accepted
        const char* title;
        bool pathFails;
    };
    const Case cases[] = {
        {"on, no path", true, "", "10", "The file path entered in not valid.", "Error", true},
        {"on, blank path", true, "  ", "0", "The file path entered in not valid.", "Error", true},
        {"on, interval 0", true, "/tmp/a.txt", "0", "The update interval must not be zero.",
         "Invalid input value", false},
        {"on, interval empty", true, "/tmp/a.txt", "", "The update interval must not be zero.",
         "Invalid input value", false},
        {"on, interval 1", true, "/tmp/a.txt", "1", nullptr, nullptr, false},
        {"off, no path, interval 0", false, "", "0", nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings settings;
        settings.logging.logFilePath = c.path;
        LoggingSettingsDialog dialog(settings);
        dialog.show();
        if (c.enabled)
            dialog.enableBox()->click();
        dialog.intervalBox()->setText(q(c.interval));
        ModalAnswerer answerer;
        answerer.answerMessageBoxes({q("OK")});
        dialog.okButton()->click();
        if (!c.text) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(answerer.boxesSeen(), 0);
            EXPECT_EQ(settings.logging.enabled.load(), c.enabled);
            EXPECT_EQ(settings.logging.flushIntervalSeconds, q(c.interval).toUInt());
            continue;
        }
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_EQ(answerer.boxesSeen(), 1);
        EXPECT_EQ(answerer.texts().front(), q(c.text));
        EXPECT_EQ(answerer.titles().front(), q(c.title));
        QLineEdit* field = c.pathFails ? dialog.pathBox() : dialog.intervalBox();
        EXPECT_EQ(dialog.focusWidget(), field);
        EXPECT_EQ(field->selectedText(), field->text());
        EXPECT_FALSE(settings.logging.enabled.load());
        EXPECT_EQ(settings.logging.flushIntervalSeconds, 10u);
    }
}

TEST(LoggingSettingsDialog, DefaultButtonsOnlyFillTheBoxes) {
    AppSettings settings;
    settings.language = languageGerman;
    settings.logging.entryFormat = "mine";
    settings.logging.dateTimeFormat = "%Y";
    LoggingSettingsDialog dialog(settings);
    dialog.show();
    dialog.enableBox()->click();
    dialog.entryDefaultButton()->click();
    dialog.dateDefaultButton()->click();
    EXPECT_EQ(dialog.entryFormatBox()->text(), q(defaultEntryFormat(languageGerman)));
    EXPECT_EQ(dialog.dateFormatBox()->text(), q("%Y.%MY.%D - %H24:%MN:%S.%MS"));
    EXPECT_EQ(settings.logging.entryFormat, "mine");
    dialog.cancelButton()->click();
    EXPECT_EQ(settings.logging.entryFormat, "mine");
    EXPECT_EQ(settings.logging.dateTimeFormat, "%Y");
}

TEST(LoggingSettingsDialog, GQuestionExplainsThePaddingTokens) {
    AppSettings settings;
    LoggingSettingsDialog dialog(settings);
    dialog.show();
    dialog.enableBox()->click();
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({q("OK")});
    dialog.gHelpButton()->click();
    ASSERT_EQ(answerer.boxesSeen(), 1);
    EXPECT_EQ(answerer.titles().front(), q("%G technology"));
    EXPECT_TRUE(answerer.texts().front().endsWith(
        q("If you must have the padding with [Session ended   ], also use %Z.")));
}

TEST(LoggingSettingsDialog, LocateRemembersTheFolderEvenAfterCancel) {
    test::TemporaryDirectory folder;
    const QString logs = q(folder.path().c_str()) + q("/logs");
    ASSERT_TRUE(QDir().mkpath(logs));
    AppSettings settings;
    settings.logging.logFilePath = "/old/path.txt";
    {
        LoggingSettingsDialog dialog(settings);
        dialog.show();
        dialog.enableBox()->click();
        ModalAnswerer answerer;
        QString openedIn;
        test::chooseInNextFileDialog(answerer, logs + q("/events"), &openedIn);
        dialog.locateButton()->click();
        EXPECT_EQ(dialog.pathBox()->text(), logs + q("/events.txt"));
        dialog.cancelButton()->click();
    }
    EXPECT_EQ(settings.logging.logFilePath, "/old/path.txt");
    EXPECT_EQ(settings.logFileDir, logs.toStdString() + "/");

    // An existing file is taken without an overwrite question.
    test::writeFile(logs.toStdString() + "/events.txt", "kept");
    LoggingSettingsDialog dialog(settings);
    dialog.show();
    dialog.enableBox()->click();
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({q("No")});
    QString openedIn;
    test::chooseInNextFileDialog(answerer, logs + q("/events.txt"), &openedIn);
    dialog.locateButton()->click();
    EXPECT_EQ(openedIn, logs);
    EXPECT_EQ(answerer.boxesSeen(), 0);
    dialog.okButton()->click();
    EXPECT_EQ(settings.logging.logFilePath, logs.toStdString() + "/events.txt");
    EXPECT_EQ(test::readFile(logs.toStdString() + "/events.txt"), "kept");
}

// The engine logs while the dialog replaces the formats: every line is made wholly from one set
// of settings, never the entry format of one and the date format of the other.
TEST(LoggingSettingsDialog, FormatChangesWhileSessionsRunNeverMixOldAndNew) {
    test::TemporaryDirectory folder;
    AppSettings settings;
    LoggingSettings& logging = settings.logging;
    logging.logFilePath = folder.file("events.log");
    logging.entryFormat = "A %E|%DAT";
    logging.dateTimeFormat = "a-%Y";
    logging.flushIntervalSeconds = 1;
    logging.enabled.store(true);
    EngineCounters counters;
    EventLog eventLog;
    ASSERT_TRUE(eventLog.startWriter(logging));

    // Nothing listens at the remote port, so every connector gives one rejection line.
    ForwardingOperation operation;
    operation.localAddress = test::loopback();
    operation.remoteHost = "127.0.0.1";
    operation.remotePort = test::unusedTcpPort();
    operation.attach(counters, eventLog, logging, settings.language);
    ASSERT_TRUE(operation.start());
    const uint16_t port = test::listenPort(operation);

    std::atomic<bool> done{false};
    std::thread connectors([&] {
        for (int i = 0; i < 2000 && !done.load(); ++i) {
            Socket client = test::connectTcp(port);
            if (client.valid())
                test::peerClosed(client, std::chrono::seconds(2));
        }
    });

    const char* const entries[] = {"B %E|%DAT", "A %E|%DAT"};
    const char* const dates[] = {"b-%Y", "a-%Y"};
    for (int round = 0; round < 6; ++round) {
        // Let some lines of the current settings appear first.
        test::waitFor([&] { return eventLog.hasQueuedLines(); }, std::chrono::seconds(5));
        LoggingSettingsDialog dialog(settings);
        dialog.show();
        dialog.entryFormatBox()->setText(q(entries[round % 2]));
        dialog.dateFormatBox()->setText(q(dates[round % 2]));
        dialog.okButton()->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        eventLog.flushTick();
    }
    done.store(true);
    connectors.join();
    test::stopOperation(operation);
    eventLog.flushTick();
    test::waitFor([&] { return !eventLog.flushDue(); });
    eventLog.stopWriter();

    const std::string text = test::readFile(logging.logFilePath);
    const std::regex whole("(A [^|]*\\|a-[0-9]+|B [^|]*\\|b-[0-9]+)");
    size_t lines = 0;
    size_t newLines = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        if (line.empty())
            continue;
        ++lines;
        newLines += line[0] == 'B';
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
    }
    EXPECT_GT(lines, 0u);
    EXPECT_GT(newLines, 0u);
    EXPECT_EQ(counters.threadCount.load(), 0);
}

// Lays out for the language and font in effect and fits the screen: every line of the two
// parameter lists is shown whole (a bigger font once cut "%DAT" in half and lost the last line),
// or, where the screen is too small for the dialog, the lists scroll to it; the default entry
// format shows whole in its box.
TEST(LoggingSettingsDialog, ParameterListsAndTheDefaultFormatShowWholeInEachLanguageAndFont) {
    // A common desktop; the platform's own 800 px screen is narrower than any.
    const test::OffscreenScreenSize desktop(1280, 1024);
    if (!desktop.applied())
        GTEST_SKIP() << "needs the offscreen platform's screen configuration (Qt's platform "
                        "headers, qt6-base-private-dev)";
    for (int pointSize : test::testedPointSizes) {
        for (UiLanguage language : {languageEnglish, languageGerman}) {
            SCOPED_TRACE(testing::Message() << pointSize << " pt, language " << language);
            const test::ApplicationFontSize font(pointSize);
            AppSettings settings;
            settings.language = language;
            settings.logging.entryFormat = defaultEntryFormat(language);
            LoggingSettingsDialog dialog(settings);
            dialog.show();
            // What showing it posts, and what that posts in turn.
            for (int pass = 0; pass < 3; ++pass)
                QApplication::processEvents();
            const QRect available = dialog.screen()->availableGeometry();
            // Within the screen always: where its controls need more, its contents scroll.
            EXPECT_LE(dialog.width(), available.width());
            EXPECT_LE(dialog.height(), available.height());

            FormatBox* format = dialog.entryFormatBox();
            EXPECT_EQ(format->text(), q(defaultEntryFormat(language)));
            EXPECT_EQ(format->verticalScrollBar()->maximum(), 0) << "the whole format shows";
            const QSizeF text = format->document()->size();
            EXPECT_LE(text.height() * format->fontMetrics().lineSpacing(),
                      format->viewport()->height() + 1)
                << text.height() << " lines";

            // The parameter lists, not the area that holds the whole dialog on a small screen.
            QList<QScrollArea*> lists = dialog.findChildren<QScrollArea*>();
            lists.removeIf([](const QScrollArea* area) {
                return area->objectName() == QStringLiteral("zavrinScreenFit");
            });
            ASSERT_EQ(lists.size(), 2);
            for (const QScrollArea* list : lists) {
                const QWidget* content = list->widget();
                const QSize viewport = list->viewport()->size();
                const bool whole =
                    content->width() <= viewport.width() && content->height() <= viewport.height();
                if (!whole) {
                    // Only a dialog held to the screen's size scrolls, and then to every line.
                    EXPECT_LT(dialog.size().width() * dialog.size().height(),
                              dialog.sizeHint().width() * dialog.sizeHint().height());
                    EXPECT_GE(list->verticalScrollBar()->maximum() + viewport.height(),
                              content->height());
                    EXPECT_GE(list->horizontalScrollBar()->maximum() + viewport.width(),
                              content->width());
                }
                for (const QLabel* label : content->findChildren<QLabel*>()) {
                    SCOPED_TRACE(label->text().left(20).toStdString());
                    EXPECT_GE(label->width(), label->sizeHint().width());
                    EXPECT_GE(label->height(), label->sizeHint().height());
                    if (pointSize < 16) {
                        EXPECT_TRUE(whole) << "no scrolling needed on this screen";
                    }
                }
            }
        }
    }
}

} // namespace
