#include "gui_support/modal_answerer.h"
#include "toolkit/toolkit.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

using namespace zavrin;
using namespace zavrin::toolkit;

TEST(Toolkit, FileFilterFromPipeSeparatedPairs) {
    EXPECT_EQ(qtFileFilter(QStringLiteral("KLYT Files (*.KLYT)|*.KLYT|All Files (*.*)|*.*||")),
              QStringLiteral("KLYT Files (*.KLYT);;All Files (*.*)"));
    EXPECT_EQ(qtFileFilter(QStringLiteral("Text Files (*.txt)|*.txt||")),
              QStringLiteral("Text Files (*.txt)"));
}

TEST(Toolkit, MessageBoxReturnsThePressedButton) {
    struct Case {
        Buttons buttons;
        QString press;
        int expected;
    };
    const Case cases[] = {
        {Buttons::Ok, QStringLiteral("OK"), IDOK},
        {Buttons::YesNo, QStringLiteral("Yes"), IDYES},
        {Buttons::YesNo, QStringLiteral("No"), IDNO},
        {Buttons::YesNoCancel, QStringLiteral("Cancel"), IDCANCEL},
        {Buttons::OkCancel, QStringLiteral("Cancel"), IDCANCEL},
    };
    for (const Case& c : cases) {
        test::ModalAnswerer answerer;
        answerer.answerMessageBoxes({c.press});
        EXPECT_EQ(messageBox(nullptr, QStringLiteral("Text"), QStringLiteral("Title"), c.buttons,
                             Icon::Question),
                  c.expected);
        ASSERT_EQ(answerer.boxesSeen(), 1);
        EXPECT_EQ(answerer.texts().front(), QStringLiteral("Text"));
        EXPECT_EQ(answerer.titles().front(), QStringLiteral("Title"));
    }
}

TEST(Toolkit, BoxWithoutTitleTakesTheApplicationName) {
    test::ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("OK")});
    messageBox(nullptr, QStringLiteral("x"), QString(), Buttons::Ok, Icon::Error);
    ASSERT_EQ(answerer.boxesSeen(), 1);
    EXPECT_EQ(answerer.titles().front(), QStringLiteral("Halvernstack ZAVRIN"));
}

TEST(Toolkit, BoxWithAShortTextIsWideEnoughForItsWholeTitle) {
    // A caption sets its title in bold beside an icon and its buttons.
    QFont captionFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    captionFont.setBold(true);
    const QFontMetrics caption(captionFont);
    for (const char* title : {"Not while stopping", "Nicht beim Stoppen",
                              "Kein Einzelteil wählte vor", "Halvernstack Installateur v1.4"}) {
        SCOPED_TRACE(title);
        test::ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("OK")});
        messageBox(nullptr, QStringLiteral("x"), QString::fromUtf8(title), Buttons::Ok, Icon::None);
        ASSERT_EQ(answerer.widths().size(), 1);
        EXPECT_GE(answerer.widths().front(),
                  caption.horizontalAdvance(QString::fromUtf8(title)) + 4 * caption.height());
    }
}

TEST(Toolkit, FailingFieldIsFocusedWithItsWholeTextSelected) {
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* field = new QLineEdit(QStringLiteral("65536"), &window);
    window.show();
    other->setFocus();
    selectFailingField(field);
    EXPECT_EQ(window.focusWidget(), field);
    EXPECT_EQ(field->selectedText(), QStringLiteral("65536"));
}

TEST(Toolkit, FileNamesKeepEveryByteThroughATextField) {
    for (const std::string name : {"/home/J\xF6rg/.local/opt/", "/home/J\xC3\xB6rg/", "caf\xC3",
                                   "\xED\xA0\x80", "\xF0\x9F\x98\x80 and \xFF\xFE", "plain"}) {
        QLineEdit field;
        field.setText(fromFileName(name));
        EXPECT_EQ(toFileName(field.text()), name);
    }
    // UTF-8 shows as itself; only undecodable bytes are held apart.
    EXPECT_EQ(fromFileName("/home/J\xC3\xB6rg"), QString::fromUtf8("/home/Jörg"));
    EXPECT_EQ(toFileName(QString::fromUtf8("/home/Jörg")), "/home/J\xC3\xB6rg");
}

TEST(Toolkit, TextsRoundTripAsUtf8) {
    const std::string text = "Grüße, Einfaßung";
    EXPECT_EQ(toText(fromText(text)), text);
    EXPECT_EQ(fromText(text).size(), 16);
}

// What a message box returns when a person presses the button labelled `press`; a box without
// such a button is closed instead.
int answeredWith(const QString& press, Buttons buttons) {
    test::ModalAnswerer answerer;
    answerer.answerMessageBoxes({press});
    return messageBox(nullptr, QStringLiteral("?"), QStringLiteral("Halvernstack ZAVRIN"), buttons,
                      Icon::Question);
}

TEST(Toolkit, QtsOwnTextsFollowTheProgramsLanguage) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFile::exists(folder + QStringLiteral("/qtbase_de.qm")))
        GTEST_SKIP() << "needs Qt's German translations (qt6-translations-l10n) in "
                     << folder.toStdString();
    followLanguage(languageGerman);
    EXPECT_EQ(answeredWith(QStringLiteral("Ja"), Buttons::YesNoCancel), IDYES);
    EXPECT_EQ(answeredWith(QStringLiteral("Nein"), Buttons::YesNo), IDNO);
    EXPECT_EQ(answeredWith(QStringLiteral("Yes"), Buttons::YesNo), IDNO) << "no English button";
    // Asked twice, it stays one translation, and English undoes it.
    followLanguage(languageGerman);
    EXPECT_EQ(answeredWith(QStringLiteral("Nein"), Buttons::YesNoCancel), IDNO);
    followLanguage(languageEnglish);
    EXPECT_EQ(answeredWith(QStringLiteral("Yes"), Buttons::YesNoCancel), IDYES);
    EXPECT_EQ(answeredWith(QStringLiteral("Ja"), Buttons::YesNo), IDNO);
}
