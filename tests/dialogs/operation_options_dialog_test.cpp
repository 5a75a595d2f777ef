#include "dialogs/filter_options_dialog.h"
#include "dialogs/ip_address_field.h"
#include "dialogs/operation_options_dialog.h"
#include "dialogs/text_message_dialog.h"
#include "engine/forwarding_operation.h"
#include "gui_support/modal_answerer.h"
#include "gui_support/typing.h"
#include "platform/socket_address.h"
#include "storage/app_settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace zavrin;
using namespace zavrin::dialogs;
using zavrin::test::ModalAnswerer;
using zavrin::test::replaceText;
using zavrin::test::typeText;

namespace {

using Mode = OperationOptionsDialog::Mode;

QString q(const char* text) {
    return QString::fromUtf8(text);
}

// A new-operation dialog filled with values that pass every check.
struct NewDialog {
    AppSettings settings;
    ForwardingOperation operation;
    OperationOptionsDialog dialog{settings, Mode::New, operation, operation};

    NewDialog() {
        dialog.show();
        replaceText(dialog.localPortBox(), QStringLiteral("8080"));
        replaceText(dialog.remotePortBox(), QStringLiteral("80"));
        replaceText(dialog.remoteHostBox(), QStringLiteral("127.0.0.1"));
    }

    // Presses OK; any box is answered with OK and recorded by `answerer`.
    bool pressOk(ModalAnswerer& answerer) {
        answerer.answerMessageBoxes({QStringLiteral("OK")});
        dialog.okButton()->click();
        return dialog.result() == QDialog::Accepted && !dialog.isVisible();
    }
};

TEST(OperationOptionsDialog, NewOperationOnAFirstRunShowsTheTemplateDefaults) {
    AppSettings settings;
    ForwardingOperation operation;
    OperationOptionsDialog dialog(settings, Mode::New, operation, operation);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Port forwarding options"));
    EXPECT_EQ(dialog.localPortBox()->text(), QStringLiteral("0"));
    EXPECT_EQ(dialog.remotePortBox()->text(), QStringLiteral("0"));
    EXPECT_EQ(dialog.sessionsBox()->text(), QStringLiteral("100"));
    EXPECT_EQ(dialog.timeoutBox()->text(), QStringLiteral("60000"));
    EXPECT_TRUE(dialog.tcpButton()->isChecked());
    EXPECT_FALSE(dialog.udpButton()->isChecked());
    EXPECT_FALSE(dialog.timeoutBox()->isEnabled());
    EXPECT_FALSE(dialog.icmpBox()->isEnabled());
    EXPECT_TRUE(dialog.icmpBox()->isHidden());
    EXPECT_TRUE(dialog.remoteHostBox()->isEnabled());
}

TEST(OperationOptionsDialog, GermanTextsComeFromTheSameTable) {
    AppSettings settings;
    settings.language = languageGerman;
    ForwardingOperation operation;
    OperationOptionsDialog dialog(settings, Mode::New, operation, operation);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Portversendenwahlen"));
    EXPECT_EQ(dialog.filteringButton()->text(), QStringLiteral("Entstörung"));
    EXPECT_EQ(dialog.cancelButton()->text(), QStringLiteral("Abbrechen"));
}

TEST(OperationOptionsDialog, ValidationRunsInItsOrderAndStopsAtTheFirstFailure) {
    struct Case {
        const char* name;
        const char *sessions, *timeout, *localPort, *remotePort, *remoteHost;
        bool udp, bounce;
        const char* expectedText; // null: accepted
        const char* expectedTitle;
        int failingField; // 0 sessions, 1 timeout, 2 local port, 3 remote port, 4 host
    };
    const char* const ok = nullptr;
    const Case cases[] = {
        {"sessions empty, ports also wrong", "", "60000", "0", "0", "127.0.0.1", false, false,
         "Maximum simultaneous sessions must not be zero.", "Invalid input", 0},
        {"sessions 0", "0", "60000", "8080", "80", "127.0.0.1", false, false,
         "Maximum simultaneous sessions must not be zero.", "Invalid input", 0},
        {"UDP timeout 999", "100", "999", "8080", "80", "127.0.0.1", true, false,
         "Minimum valid UDP session inactivity timeout is 1000.", "Invalid input", 1},
        {"UDP timeout 1000", "100", "1000", "8080", "80", "127.0.0.1", true, false, ok, ok, 0},
        {"TCP timeout 5", "100", "5", "8080", "80", "127.0.0.1", false, false, ok, ok, 0},
        {"local port 0", "100", "60000", "0", "80", "127.0.0.1", false, false,
         "The local port must be between 1 and 65535.", "Invalid local port", 2},
        {"local port 65536", "100", "60000", "65536", "80", "127.0.0.1", false, false,
         "The local port must be between 1 and 65535.", "Invalid local port", 2},
        {"local port 65535", "100", "60000", "65535", "80", "127.0.0.1", false, false, ok, ok, 0},
        {"remote port 0", "100", "60000", "8080", "0", "127.0.0.1", false, false,
         "The remote port must be between 1 and 65535.", "Invalid remote port", 3},
        {"remote port 65536", "100", "60000", "8080", "65536", "127.0.0.1", false, false,
         "The remote port must be between 1 and 65535.", "Invalid remote port", 3},
        {"bounce, empty host", "100", "60000", "8080", "80", "", false, true, ok, ok, 0},
        {"empty host without bounce", "100", "60000", "8080", "80", "", false, false,
         "Can not resolve NULL host name.", "Halvernstack ZAVRIN", 4},
        {"blank host without bounce", "100", "60000", "8080", "80", "  \t", false, false,
         "Can not resolve NULL host name.", "Halvernstack ZAVRIN", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewDialog d;
        OperationOptionsDialog& dialog = d.dialog;
        replaceText(dialog.sessionsBox(), q(c.sessions));
        (c.udp ? dialog.udpButton() : dialog.tcpButton())->click();
        dialog.timeoutBox()->setText(q(c.timeout)); // disabled for TCP; set as it stood
        replaceText(dialog.localPortBox(), q(c.localPort));
        replaceText(dialog.remotePortBox(), q(c.remotePort));
        dialog.remoteHostBox()->setText(q(c.remoteHost));
        if (c.bounce)
            dialog.bounceBox()->click();

        ModalAnswerer answerer;
        const bool accepted = d.pressOk(answerer);
        if (!c.expectedText) {
            EXPECT_TRUE(accepted);
            EXPECT_EQ(answerer.boxesSeen(), 0);
            EXPECT_EQ(d.operation.localPort, q(c.localPort).toUInt());
            EXPECT_EQ(d.operation.protocol, c.udp ? protocolUdp : protocolTcp);
            EXPECT_EQ(d.operation.udpTimeoutMs, q(c.timeout).toInt());
            EXPECT_EQ(d.operation.bounce, c.bounce);
            continue;
        }
        EXPECT_FALSE(accepted);
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_EQ(answerer.boxesSeen(), 1);
        EXPECT_EQ(answerer.texts().front(), q(c.expectedText));
        EXPECT_EQ(answerer.titles().front(), q(c.expectedTitle));
        QLineEdit* const fields[] = {dialog.sessionsBox(), dialog.timeoutBox(),
                                     dialog.localPortBox(), dialog.remotePortBox(),
                                     dialog.remoteHostBox()};
        QLineEdit* field = fields[c.failingField];
        EXPECT_EQ(dialog.focusWidget(), field);
        EXPECT_EQ(field->selectedText(), field->text());
        // Nothing stored: the record keeps its defaults and the template its values.
        EXPECT_EQ(d.operation.localPort, 0);
        EXPECT_EQ(d.operation.remotePort, 0);
        EXPECT_EQ(d.settings.newLocalPort, 0);
    }
}

TEST(OperationOptionsDialog, InterfaceGivenByNameIsResolvedButStoredAsTyped) {
    NewDialog d;
    replaceText(d.dialog.interfaceBox(), QStringLiteral("localhost"));
    ModalAnswerer answerer;
    ASSERT_TRUE(d.pressOk(answerer));
    EXPECT_EQ(d.operation.localAddress, ipv4(127, 0, 0, 1));
    EXPECT_EQ(d.operation.localInterfaceText, "localhost");
    EXPECT_EQ(d.settings.newLocalInterfaceText, "localhost");

    // The next edit shows the name again.
    ForwardingOperation fresh;
    OperationOptionsDialog edit(d.settings, Mode::Edit, d.operation, fresh);
    EXPECT_EQ(edit.interfaceBox()->currentText(), QStringLiteral("localhost"));
}

TEST(OperationOptionsDialog, UnresolvableInterfaceKeepsTheDialogOpenOnTheInterfaceBox) {
    NewDialog d;
    replaceText(d.dialog.interfaceBox(), QStringLiteral("no such host"));
    ModalAnswerer answerer;
    EXPECT_FALSE(d.pressOk(answerer));
    ASSERT_EQ(answerer.boxesSeen(), 1);
    EXPECT_TRUE(
        answerer.texts().front().startsWith(QStringLiteral("Unable to resolve host name:")));
    QComboBox* box = d.dialog.interfaceBox();
    EXPECT_TRUE(d.dialog.focusWidget() == box || d.dialog.focusWidget() == box->lineEdit());
    EXPECT_EQ(box->lineEdit()->selectedText(), QStringLiteral("no such host"));
    EXPECT_EQ(d.operation.localPort, 0);
}

TEST(OperationOptionsDialog, OkStoresTheValuesAndTheTemplateOfTheNextNewOperation) {
    NewDialog d;
    OperationOptionsDialog& dialog = d.dialog;
    dialog.udpButton()->click();
    replaceText(dialog.timeoutBox(), QStringLiteral("2500"));
    replaceText(dialog.sessionsBox(), QStringLiteral("7"));
    replaceText(dialog.remoteHostBox(), QStringLiteral("localhost"));
    ModalAnswerer answerer;
    ASSERT_TRUE(d.pressOk(answerer));
    EXPECT_EQ(d.operation.remoteHost, "localhost"); // as typed, not resolved
    EXPECT_EQ(d.operation.remotePort, 80);
    EXPECT_EQ(d.operation.maxSessions, 7);
    EXPECT_EQ(d.operation.udpTimeoutMs, 2500);
    EXPECT_EQ(d.operation.localAddress, 0u);
    EXPECT_EQ(d.settings.newLocalPort, 8080);
    EXPECT_EQ(d.settings.newRemotePort, 80);
    EXPECT_EQ(d.settings.newRemoteHost, "localhost");
    EXPECT_EQ(d.settings.newMaxSessions, 7);
    EXPECT_EQ(d.settings.newUdpTimeoutMs, 2500);
    EXPECT_TRUE(d.settings.newProtocolUdp);
    EXPECT_FALSE(d.settings.newProtocolTcp);

    ForwardingOperation next;
    OperationOptionsDialog again(d.settings, Mode::New, next, next);
    EXPECT_EQ(again.localPortBox()->text(), QStringLiteral("8080"));
    EXPECT_TRUE(again.udpButton()->isChecked());
    EXPECT_TRUE(again.timeoutBox()->isEnabled());
}

TEST(OperationOptionsDialog, BounceDisablesTheRemoteHostBox) {
    NewDialog d;
    d.dialog.bounceBox()->click();
    EXPECT_FALSE(d.dialog.remoteHostBox()->isEnabled());
    d.dialog.bounceBox()->click();
    EXPECT_TRUE(d.dialog.remoteHostBox()->isEnabled());
}

TEST(OperationOptionsDialog, EachPhraseInAnyLetterCaseRevealsTheIcmpOption) {
    const QString phrases[] = {
        QStringLiteral("LET'S PEEK HERE"),  QStringLiteral("Lets Peek Here"),
        QStringLiteral("let us peek HERE"), QStringLiteral("LetsPeekHere"),
        QStringLiteral("let'speekhere"),    QStringLiteral("LETUSPEEKHERE"),
    };
    for (const QString& phrase : phrases) {
        SCOPED_TRACE(phrase.toStdString());
        NewDialog d;
        OperationOptionsDialog& dialog = d.dialog;
        EXPECT_TRUE(dialog.icmpBox()->isHidden());
        replaceText(dialog.interfaceBox(), phrase.left(phrase.size() - 1));
        EXPECT_TRUE(dialog.icmpBox()->isHidden());
        typeText(dialog.interfaceBox()->lineEdit(), phrase.right(1));
        EXPECT_FALSE(dialog.icmpBox()->isHidden());
        EXPECT_FALSE(dialog.icmpBox()->isEnabled()); // TCP
        dialog.udpButton()->click();
        EXPECT_TRUE(dialog.icmpBox()->isEnabled());
        dialog.tcpButton()->click();
        EXPECT_FALSE(dialog.icmpBox()->isEnabled());
        // Nothing hides it again; the phrase stays in the box.
        replaceText(dialog.interfaceBox(), QStringLiteral("x"));
        EXPECT_FALSE(dialog.icmpBox()->isHidden());
    }
    EXPECT_FALSE(isHiddenOptionPhrase(QStringLiteral("let's peek")));
    EXPECT_FALSE(isHiddenOptionPhrase(QStringLiteral(" letspeekhere")));
}

TEST(OperationOptionsDialog, RevealingTheIcmpOptionKeepsTheDialogsSize) {
    for (UiLanguage language : {languageEnglish, languageGerman}) {
        SCOPED_TRACE(language);
        AppSettings settings;
        settings.language = language;
        ForwardingOperation operation;
        OperationOptionsDialog dialog(settings, OperationOptionsDialog::Mode::New, operation,
                                      operation);
        dialog.show();
        QApplication::processEvents();
        const QSize before = dialog.size();
        typeText(dialog.interfaceBox()->lineEdit(), QStringLiteral("letspeekhere"));
        ASSERT_TRUE(dialog.icmpBox()->isVisible());
        QApplication::processEvents();
        EXPECT_EQ(dialog.size(), before) << "it jumped from 505 to 782 px wide";
        // The revealed check box shows its whole text.
        EXPECT_GE(dialog.icmpBox()->width(), dialog.icmpBox()->sizeHint().width());
        const QRect inDialog(dialog.icmpBox()->mapTo(&dialog, QPoint(0, 0)),
                             dialog.icmpBox()->size());
        EXPECT_TRUE(dialog.rect().contains(inDialog));
    }
}

TEST(OperationOptionsDialog, HiddenIcmpMarkIsKeptAndStored) {
    AppSettings settings;
    ForwardingOperation source;
    source.protocol = protocolUdp;
    source.forwardIcmp = true;
    source.localPort = 5000;
    source.remotePort = 53;
    source.remoteHost = "127.0.0.1";
    ForwardingOperation target;
    OperationOptionsDialog dialog(settings, Mode::Edit, source, target);
    dialog.show();
    EXPECT_TRUE(dialog.icmpBox()->isHidden());
    EXPECT_TRUE(dialog.icmpBox()->isChecked());
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("OK")});
    dialog.okButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(target.forwardIcmp);
}

TEST(OperationOptionsDialog, LiveSessionsAskAndNoKeepsTheTypedValues) {
    AppSettings settings;
    ForwardingOperation source;
    source.localPort = 8080;
    source.remotePort = 80;
    source.remoteHost = "127.0.0.1";
    source.activeSessions.store(2);
    ForwardingOperation target;
    OperationOptionsDialog dialog(settings, Mode::Edit, source, target);
    dialog.show();
    replaceText(dialog.localPortBox(), QStringLiteral("9090"));

    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("No"), QStringLiteral("Yes")});
    dialog.okButton()->click();
    ASSERT_EQ(answerer.boxesSeen(), 1);
    EXPECT_EQ(answerer.titles().front(), QStringLiteral("Continue and close current session(s)?"));
    EXPECT_EQ(answerer.texts().front(),
              QStringLiteral("There is currently one or more session, choosing Yes will close "
                             "all current sessions\r\n\r\nAre you sure you wish to continue?"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.localPortBox()->text(), QStringLiteral("9090"));
    EXPECT_EQ(target.localPort, 0);
    EXPECT_EQ(settings.newLocalPort, 0);

    dialog.okButton()->click();
    EXPECT_EQ(answerer.boxesSeen(), 2);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(target.localPort, 9090);
    EXPECT_EQ(source.localPort, 8080); // the caller applies the values once it has stopped
}

FilterList rangesOf(std::initializer_list<IpRange> ranges) {
    return FilterList{std::vector<IpRange>(ranges)};
}

// Adds one allow range in the filter dialog that opens next and presses OK there.
void addAllowRangeInNextFilterDialog(ModalAnswerer& answerer, const QString& from,
                                     const QString& to, bool* seen) {
    answerer.onNextModal([=](QWidget* modal) {
        auto* filter = qobject_cast<FilterOptionsDialog*>(modal);
        ASSERT_NE(filter, nullptr);
        *seen = true;
        filter->fromField(FilterSide::Allow)->setText(from);
        filter->toField(FilterSide::Allow)->setText(to);
        filter->addButton(FilterSide::Allow)->click();
        filter->applyBox()->setChecked(!filter->applyBox()->isChecked());
        filter->okButton()->click();
    });
}

TEST(OperationOptionsDialog, FilteringTwiceThenCancelLeavesTheOperationsListsAlone) {
    AppSettings settings;
    ForwardingOperation source;
    source.localPort = 8080;
    source.remotePort = 80;
    source.remoteHost = "127.0.0.1";
    source.allowList = rangesOf({{ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 9)}});
    source.blockList = rangesOf({{ipv4(10, 0, 0, 5), ipv4(10, 0, 0, 5)}});
    const FilterList allowBefore = *source.allowList;
    const FilterList blockBefore = *source.blockList;
    ForwardingOperation target;
    {
        OperationOptionsDialog dialog(settings, Mode::Edit, source, target);
        dialog.show();
        ModalAnswerer answerer;
        bool first = false;
        addAllowRangeInNextFilterDialog(answerer, QStringLiteral("192.168.0.1"),
                                        QStringLiteral("192.168.0.9"), &first);
        dialog.filteringButton()->click();
        EXPECT_TRUE(first);
        bool second = false;
        addAllowRangeInNextFilterDialog(answerer, QStringLiteral("172.16.0.1"),
                                        QStringLiteral("172.16.0.2"), &second);
        dialog.filteringButton()->click();
        EXPECT_TRUE(second);
        dialog.cancelButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_EQ(*source.allowList, allowBefore);
    EXPECT_EQ(*source.blockList, blockBefore);
    EXPECT_FALSE(source.applyFilters);
    EXPECT_FALSE(target.allowList.has_value());
    EXPECT_FALSE(target.blockList.has_value());
}

TEST(OperationOptionsDialog, FilteringThenOkHandsBothListsToTheTarget) {
    AppSettings settings;
    ForwardingOperation source;
    source.localPort = 8080;
    source.remotePort = 80;
    source.remoteHost = "127.0.0.1";
    source.allowList = rangesOf({{ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 9)}});
    ForwardingOperation target;
    OperationOptionsDialog dialog(settings, Mode::Edit, source, target);
    dialog.show();
    ModalAnswerer answerer;
    bool seen = false;
    addAllowRangeInNextFilterDialog(answerer, QStringLiteral("192.168.0.9"),
                                    QStringLiteral("192.168.0.1"), &seen);
    dialog.filteringButton()->click();
    ASSERT_TRUE(seen);
    answerer.answerMessageBoxes({QStringLiteral("OK")});
    dialog.okButton()->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(target.allowList.has_value());
    EXPECT_EQ(*target.allowList, rangesOf({{ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 9)},
                                           {ipv4(192, 168, 0, 1), ipv4(192, 168, 0, 9)}}));
    ASSERT_TRUE(target.blockList.has_value());
    EXPECT_TRUE(target.blockList->empty());
    EXPECT_TRUE(target.applyFilters);
    EXPECT_EQ(source.allowList->ranges.size(), 1u);
}

TEST(OperationOptionsDialog, RefreshListKeepsTheTypedText) {
    NewDialog d;
    replaceText(d.dialog.interfaceBox(), QStringLiteral("typed"));
    d.dialog.refreshListButton()->click();
    EXPECT_EQ(d.dialog.interfaceBox()->currentText(), QStringLiteral("typed"));
    for (int i = 1; i < d.dialog.interfaceBox()->count(); ++i)
        EXPECT_LE(d.dialog.interfaceBox()->itemText(i - 1).compare(
                      d.dialog.interfaceBox()->itemText(i), Qt::CaseInsensitive),
                  0);
}

} // namespace

namespace {

TEST(OperationOptionsDialog, QuestionButtonsShowTheirTextsInTheTextMessageWindow) {
    struct Case {
        UiLanguage language;
        bool timeout;
        const char* title;
        const char* start;
    };
    const Case cases[] = {
        {languageEnglish, false, "Max Sessions information", "Purpose:\r\nAllow administrator"},
        {languageEnglish, true, "UDP Session Timeout information", "Purpose:\r\nAllow"},
        {languageGerman, false, "Maximale Sessioninformationen", "Zweck:"},
        {languageGerman, true, "\"UDP Session-TIMEOUT\" Informationen", "Zweck:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        AppSettings settings;
        settings.language = c.language;
        ForwardingOperation operation;
        OperationOptionsDialog dialog(settings, Mode::New, operation, operation);
        dialog.show();
        QString title;
        QString text;
        bool modal = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<TextMessageDialog*>(widget);
                if (!window || !window->isVisible())
                    continue;
                title = window->windowTitle();
                text = window->textBox()->toPlainText();
                modal = QApplication::activeModalWidget() == window;
                window->continueButton()->click();
            }
        });
        poll.start();
        (c.timeout ? dialog.timeoutHelpButton() : dialog.sessionsHelpButton())->click();
        EXPECT_EQ(title, QString::fromUtf8(c.title));
        EXPECT_TRUE(modal) << "the text window blocks the options dialog while it is open";
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.start).replace(QStringLiteral("\r\n"),
                                                                       QStringLiteral("\n"))) ||
                    text.startsWith(QString::fromUtf8(c.start)))
            << text.left(40).toStdString();
    }
}

} // namespace
