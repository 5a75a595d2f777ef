#include "dialogs/filter_options_dialog.h"
#include "dialogs/ip_address_field.h"
#include "gui_support/modal_answerer.h"
#include "gui_support/typing.h"
#include "platform/socket_address.h"
#include "storage/app_settings.h"
#include "support/test_support.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace zavrin;
using namespace zavrin::dialogs;
using zavrin::test::ModalAnswerer;

namespace {

constexpr FilterSide allowSide = FilterSide::Allow;
constexpr FilterSide blockSide = FilterSide::Block;

const IpRange rangeA{ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 2)};
const IpRange rangeB{ipv4(10, 0, 1, 1), ipv4(10, 0, 1, 2)};
const IpRange rangeC{ipv4(10, 0, 2, 1), ipv4(10, 0, 2, 2)};
const IpRange rangeN{ipv4(192, 168, 7, 1), ipv4(192, 168, 7, 200)};

QStringList rowsOf(const QListWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}

void add(FilterOptionsDialog& dialog, FilterSide side, const char* from, const char* to) {
    dialog.fromField(side)->setText(QString::fromUtf8(from));
    dialog.toField(side)->setText(QString::fromUtf8(to));
    dialog.addButton(side)->click();
}

std::optional<FilterList> listOf(std::initializer_list<IpRange> ranges) {
    return FilterList{std::vector<IpRange>(ranges)};
}

TEST(FilterOptionsDialog, RowsShowTheListFromItsLastEntryAndOkGivesItBackInOrder) {
    AppSettings settings;
    FilterOptionsDialog dialog(settings, listOf({rangeA, rangeB, rangeC}), std::nullopt, true);
    dialog.show();
    EXPECT_EQ(
        rowsOf(dialog.rangeList(allowSide)),
        (QStringList{QStringLiteral("10.0.2.1 - 10.0.2.2"), QStringLiteral("10.0.1.1 - 10.0.1.2"),
                     QStringLiteral("10.0.0.1 - 10.0.0.2")}));
    EXPECT_TRUE(dialog.applyBox()->isChecked());
    dialog.okButton()->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.allowList(), listOf({rangeA, rangeB, rangeC}));
    EXPECT_EQ(dialog.blockList(), listOf({}));
    EXPECT_TRUE(dialog.applyFilters());
}

TEST(FilterOptionsDialog, NewRangeShowsOnTopAndEndsLast) {
    AppSettings settings;
    FilterOptionsDialog dialog(settings, std::nullopt, listOf({rangeA, rangeB}), false);
    dialog.show();
    add(dialog, blockSide, "192.168.7.1", "192.168.7.200");
    EXPECT_EQ(dialog.rangeList(blockSide)->item(0)->text(),
              QStringLiteral("192.168.7.1 - 192.168.7.200"));
    dialog.okButton()->click();
    EXPECT_EQ(dialog.blockList(), listOf({rangeA, rangeB, rangeN}));
    EXPECT_EQ(dialog.allowList(), listOf({}));
}

TEST(FilterOptionsDialog, SwappedRangesAreShownAscendingWithoutChangingTheCallersList) {
    AppSettings settings;
    const std::optional<FilterList> given = listOf({{ipv4(10, 0, 0, 9), ipv4(10, 0, 0, 1)}});
    FilterOptionsDialog dialog(settings, given, std::nullopt, false);
    EXPECT_EQ(rowsOf(dialog.rangeList(allowSide)),
              QStringList{QStringLiteral("10.0.0.1 - 10.0.0.9")});
    add(dialog, allowSide, "10.0.5.9", "10.0.5.1");
    EXPECT_EQ(dialog.rangeList(allowSide)->item(0)->text(), QStringLiteral("10.0.5.1 - 10.0.5.9"));
    dialog.reject();
    EXPECT_EQ(given, listOf({{ipv4(10, 0, 0, 9), ipv4(10, 0, 0, 1)}}));
}

TEST(FilterOptionsDialog, DuplicateRangeIsAddedOnce) {
    AppSettings settings;
    FilterOptionsDialog dialog(settings, std::nullopt, std::nullopt, false);
    add(dialog, allowSide, "10.0.0.1", "10.0.0.2");
    add(dialog, allowSide, "10.0.0.2", "10.0.0.1");
    add(dialog, allowSide, "10.0.0.1", "10.0.0.2");
    EXPECT_EQ(dialog.rangeList(allowSide)->count(), 1);
}

TEST(FilterOptionsDialog, RangeTouchingTheNullAddressIsRefused) {
    struct Case {
        FilterSide side;
        UiLanguage language;
        const char *from, *to;
        const char *text, *title;
    };
    const Case cases[] = {
        {allowSide, languageEnglish, "", "10.0.0.1",
         "The IP address range must not contain a NULL IP.", "Nope"},
        {blockSide, languageEnglish, "10.0.0.1", "0.0.0.0",
         "The IP address range must not contain a NULL IP.", "Nope"},
        {allowSide, languageGerman, "0.0.0.0", "10.0.0.1",
         "Der IP addressreich darf nicht ein IP address der NULL enthalten.",
         "Unzulässiger Eingang"},
        {blockSide, languageGerman, "0.0.0.0", "",
         "Die IP addressstrecke darf nicht ein UNGÜLTIGES IP enthalten.", "Unzulässiger Eingang"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AppSettings settings;
        settings.language = c.language;
        FilterOptionsDialog dialog(settings, std::nullopt, std::nullopt, false);
        dialog.show();
        ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("OK")});
        add(dialog, c.side, c.from, c.to);
        ASSERT_EQ(answerer.boxesSeen(), 1);
        EXPECT_EQ(answerer.texts().front(), QString::fromUtf8(c.text));
        EXPECT_EQ(answerer.titles().front(), QString::fromUtf8(c.title));
        EXPECT_EQ(dialog.rangeList(c.side)->count(), 0);
    }
}

TEST(FilterOptionsDialog, RemoveTakesTheSelectedRowAndRefusesWithoutOne) {
    AppSettings settings;
    FilterOptionsDialog dialog(settings, listOf({rangeA, rangeB}), std::nullopt, false);
    dialog.show();
    QListWidget* list = dialog.rangeList(allowSide);

    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("OK")});
    dialog.removeButton(allowSide)->click();
    ASSERT_EQ(answerer.boxesSeen(), 1);
    EXPECT_EQ(answerer.texts().front(), QStringLiteral("No item selected."));
    EXPECT_EQ(answerer.titles().front(), QStringLiteral("None"));
    EXPECT_EQ(list->count(), 2);

    list->setCurrentRow(0); // B
    dialog.removeButton(allowSide)->click();
    EXPECT_EQ(rowsOf(list), QStringList{QStringLiteral("10.0.0.1 - 10.0.0.2")});

    list->setCurrentRow(0);
    test::pressKey(list, Qt::Key_Delete);
    EXPECT_EQ(list->count(), 0);
    test::pressKey(list, Qt::Key_Delete);
    EXPECT_EQ(answerer.boxesSeen(), 2); // an empty list has nothing selected
}

TEST(FilterOptionsDialog, ResolveCopyAndReverseResolve) {
    AppSettings settings;
    FilterOptionsDialog dialog(settings, std::nullopt, std::nullopt, false);
    dialog.show();
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("OK")});

    dialog.resolverBox()->setText(QStringLiteral("  localhost "));
    dialog.resolveButton()->click();
    EXPECT_EQ(dialog.resolverBox()->text(), QStringLiteral("127.0.0.1"));

    dialog.copyToFiltersButton()->click();
    for (FilterSide side : {allowSide, blockSide}) {
        EXPECT_EQ(dialog.fromField(side)->text(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(dialog.toField(side)->text(), QStringLiteral("127.0.0.1"));
    }
    EXPECT_EQ(answerer.boxesSeen(), 0);

    // A name that cannot resolve: the resolver's box, the address fields unchanged.
    dialog.resolverBox()->setText(QStringLiteral("no such host"));
    dialog.copyToFiltersButton()->click();
    ASSERT_EQ(answerer.boxesSeen(), 1);
    EXPECT_EQ(answerer.texts().front(),
              QStringLiteral("Unable to resolve host name:\r\nno such host\r\n"));
    EXPECT_EQ(dialog.fromField(allowSide)->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(dialog.resolverBox()->text(), QStringLiteral("no such host"));

    dialog.resolverBox()->setText(QStringLiteral("127.0.0.1"));
    dialog.reverseResolveButton()->click();
    // Where the resolver knows a name for loopback it is shown, otherwise the error box.
    if (answerer.boxesSeen() == 2) {
        EXPECT_EQ(answerer.texts().last(), QStringLiteral("Unable to reverse resolve address."));
        EXPECT_EQ(answerer.titles().last(), QStringLiteral("Error"));
    } else {
        EXPECT_NE(dialog.resolverBox()->text(), QStringLiteral("127.0.0.1"));
        EXPECT_FALSE(dialog.resolverBox()->text().isEmpty());
    }
}

TEST(FilterOptionsDialog, TextMemoriesFillTheBoxesAndOkStoresThem) {
    AppSettings settings;
    settings.resolverText = "example";
    settings.allowFromText = "10.1.1.1";
    settings.allowToText = "10.1.1.2";
    settings.blockFromText = "10.2.2.1";
    settings.blockToText = "bogus";
    FilterOptionsDialog dialog(settings, std::nullopt, std::nullopt, false);
    EXPECT_EQ(dialog.resolverBox()->text(), QStringLiteral("example"));
    EXPECT_EQ(dialog.fromField(allowSide)->text(), QStringLiteral("10.1.1.1"));
    EXPECT_EQ(dialog.toField(allowSide)->text(), QStringLiteral("10.1.1.2"));
    EXPECT_EQ(dialog.fromField(blockSide)->text(), QStringLiteral("10.2.2.1"));
    EXPECT_TRUE(dialog.toField(blockSide)->isBlank());

    dialog.resolverBox()->setText(QStringLiteral("other"));
    dialog.fromField(blockSide)->setText(QStringLiteral("10.3.3.3"));
    dialog.okButton()->click();
    EXPECT_EQ(settings.resolverText, "other");
    EXPECT_EQ(settings.blockFromText, "10.3.3.3");
    EXPECT_EQ(settings.blockToText, "");
    EXPECT_EQ(settings.allowToText, "10.1.1.2");
}

TEST(FilterOptionsDialog, CancelStoresNoMemories) {
    AppSettings settings;
    FilterOptionsDialog dialog(settings, std::nullopt, std::nullopt, false);
    dialog.resolverBox()->setText(QStringLiteral("typed"));
    add(dialog, allowSide, "10.0.0.1", "10.0.0.2");
    dialog.cancelButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(settings.resolverText, "");
    EXPECT_EQ(settings.allowFromText, "");
}

TEST(FilterOptionsDialog, ClearAllFieldsAsksAndKeepsTheApplyBox) {
    AppSettings settings;
    FilterOptionsDialog dialog(settings, listOf({rangeA}), listOf({rangeB}), true);
    dialog.show();
    dialog.resolverBox()->setText(QStringLiteral("x"));
    dialog.fromField(allowSide)->setText(QStringLiteral("1.2.3.4"));

    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("No"), QStringLiteral("Yes")});
    dialog.clearAllButton()->click();
    ASSERT_EQ(answerer.boxesSeen(), 1);
    EXPECT_EQ(answerer.titles().front(), QStringLiteral("Clear all fields?"));
    EXPECT_EQ(dialog.rangeList(allowSide)->count(), 1);

    dialog.clearAllButton()->click();
    EXPECT_EQ(dialog.rangeList(allowSide)->count(), 0);
    EXPECT_EQ(dialog.rangeList(blockSide)->count(), 0);
    EXPECT_TRUE(dialog.resolverBox()->text().isEmpty());
    EXPECT_TRUE(dialog.fromField(allowSide)->isBlank());
    EXPECT_TRUE(dialog.applyBox()->isChecked());
}

TEST(FilterOptionsDialog, ProfileSavedAndLoadedThroughTheFileDialogRemembersTheFolder) {
    test::TemporaryDirectory folder;
    const QString first = QString::fromStdString(folder.path()) + QStringLiteral("/one");
    const QString second = QString::fromStdString(folder.path()) + QStringLiteral("/two");
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second));
    AppSettings settings;
    settings.filterProfileDir = first.toStdString() + "/";

    QString openedIn;
    {
        FilterOptionsDialog dialog(settings, listOf({rangeA, rangeB}), listOf({rangeC}), false);
        dialog.show();
        ModalAnswerer answerer;
        test::chooseInNextFileDialog(answerer, second + QStringLiteral("/mine"), &openedIn);
        dialog.saveProfileButton()->click();
        EXPECT_EQ(openedIn, first);
    }
    EXPECT_EQ(settings.filterProfileDir, second.toStdString() + "/");
    const std::string file = second.toStdString() + "/mine.KLYT";
    ASSERT_TRUE(test::fileExists(file));
    EXPECT_EQ(test::readFile(file).size(), 72u + 8u + 16u + 8u + 8u);

    FilterOptionsDialog dialog(settings, std::nullopt, listOf({rangeN}), false);
    dialog.show();
    ModalAnswerer answerer;
    test::chooseInNextFileDialog(answerer, QString::fromStdString(file), &openedIn);
    dialog.loadProfileButton()->click();
    EXPECT_EQ(openedIn, second);
    EXPECT_EQ(rowsOf(dialog.rangeList(allowSide)),
              (QStringList{QStringLiteral("10.0.1.1 - 10.0.1.2"),
                           QStringLiteral("10.0.0.1 - 10.0.0.2")}));
    EXPECT_EQ(rowsOf(dialog.rangeList(blockSide)),
              QStringList{QStringLiteral("10.0.2.1 - 10.0.2.2")});
    dialog.okButton()->click();
    EXPECT_EQ(dialog.allowList(), listOf({rangeA, rangeB}));
    EXPECT_EQ(dialog.blockList(), listOf({rangeC}));
}

TEST(FilterOptionsDialog, RefusedProfileLeavesTheListsAndShowsItsMessage) {
    test::TemporaryDirectory folder;
    const std::string file = folder.file("bad.KLYT");
    test::writeFile(file, "not a profile at all");
    AppSettings settings;
    FilterOptionsDialog dialog(settings, listOf({rangeA}), std::nullopt, false);
    dialog.show();
    ModalAnswerer answerer;
    QString openedIn;
    test::chooseInNextFileDialog(answerer, QString::fromStdString(file), &openedIn);
    answerer.answerMessageBoxes({QStringLiteral("OK")});
    dialog.loadProfileButton()->click();
    ASSERT_EQ(answerer.boxesSeen(), 1);
    EXPECT_EQ(answerer.texts().front(),
              QStringLiteral("The chosen file is not a Halvernstack saved file."));
    EXPECT_EQ(dialog.rangeList(allowSide)->count(), 1);
    EXPECT_EQ(settings.filterProfileDir, folder.path() + "/");
}

TEST(FilterOptionsDialog, SavingOverAReadOnlyProfileShowsTheErrorAndKeepsTheFile) {
    test::TemporaryDirectory folder;
    const std::string file = folder.file("frozen.KLYT");
    test::writeFile(file, "the user's profile");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    AppSettings settings;
    FilterOptionsDialog dialog(settings, listOf({rangeA}), std::nullopt, false);
    dialog.show();
    ModalAnswerer answerer;
    answerer.onNextModal([&](QWidget* modal) {
        // The dialog's question whether to replace the file is answered by the answerer.
        test::chooseInFileDialog(modal, QString::fromStdString(file));
    });
    answerer.answerMessageBoxes({QStringLiteral("Yes"), QStringLiteral("OK")});
    dialog.saveProfileButton()->click();
    ASSERT_EQ(answerer.boxesSeen(), 2)
        << answerer.texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(answerer.texts().back(),
              QStringLiteral("Halvernstack ZAVRIN was unable to create/open the file."));
    EXPECT_EQ(answerer.titles().back(), QStringLiteral("Error"));
    EXPECT_EQ(test::readFile(file), "the user's profile");
    EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
}

TEST(IpAddressField, TypingDotsMovesOnAndBlankBoxesReadAsZero) {
    IpAddressField field;
    field.show();
    field.octetBox(0)->setFocus();
    test::typeText(field.octetBox(0), QStringLiteral("10.1"));
    EXPECT_EQ(field.octetBox(0)->text(), QStringLiteral("10"));
    EXPECT_EQ(field.octetBox(1)->text(), QStringLiteral("1"));
    EXPECT_EQ(field.text(), QStringLiteral("10.1.0.0"));
    test::typeText(field.octetBox(2), QStringLiteral("300"));
    EXPECT_NE(field.octetBox(2)->text(), QStringLiteral("300"));
    field.clear();
    EXPECT_TRUE(field.isBlank());
    EXPECT_TRUE(field.text().isEmpty());
}

// Keys as a person types them into an address field: '\b' is Backspace, '<' and '>' the arrow
// keys, every other character itself. Each key goes where the focus is at that moment.
void typeKeys(IpAddressField& field, const char* keys) {
    for (const char* key = keys; *key; ++key) {
        QWidget* target = field.window()->focusWidget();
        ASSERT_NE(target, nullptr);
        switch (*key) {
        case '\b':
            test::pressKey(target, Qt::Key_Backspace);
            break;
        case '<':
            test::pressKey(target, Qt::Key_Left);
            break;
        case '>':
            test::pressKey(target, Qt::Key_Right);
            break;
        default:
            test::typeText(target, QString(QLatin1Char(*key)));
            break;
        }
    }
}

TEST(IpAddressField, StoresWhatWasTypedWithTheDotAfterAnAutomaticMoveTakenAsThatMove) {
    struct Case {
        const char* keys;
        const char* stored;
    };
    const Case cases[] = {
        // The dot after a third digit was the cause of a dropped octet.
        {"127.0.0.5", "127.0.0.5"},
        {"192.168.1.20", "192.168.1.20"},
        {"10.0.0.255", "10.0.0.255"},
        {"255.255.255.255", "255.255.255.255"},
        {"255255255255", "255.255.255.255"},
        {"1.2.3.4", "1.2.3.4"},
        // A dot in an empty box does not skip one; a dot in the last box goes nowhere.
        {".5", "5.0.0.0"},
        {"1..2", "1.2.0.0"},
        {"1.2.3.4.5", "1.2.3.45"},
        // A digit that would make more than 255 is refused; a full box passes the next digit on.
        {"300", "30.0.0.0"},
        {"1234", "123.4.0.0"},
        // Backspace erases in its box and at the start of one goes back to the end of the last.
        {"192.168.1.20\b\b7", "192.168.1.7"},
        {"192.168.1\b\b\b9.5", "192.169.5.0"},
        {"10.0\b\b\b\b11.1", "11.1.0.0"},
        // The arrow keys cross into the neighbouring box at its edges.
        {"10.20<<<<5", "150.20.0.0"},
        {"10<>>7", "10.7.0.0"},
        // A leading zero is kept while typing and dropped when the box is left.
        {"010.1", "10.1.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        QWidget window;
        auto* field = new IpAddressField(&window);
        window.show();
        field->setFocus(Qt::TabFocusReason);
        typeKeys(*field, c.keys);
        EXPECT_EQ(field->text().toStdString(), c.stored);
    }
}

// What a person sees and what the field holds after octets over 255: the refused number in the
// field's message (empty where nothing was refused) and the stored text.
TEST(IpAddressField, AnOctetOver255IsRefusedWithItsReasonNeverShortenedUnseen) {
    struct Case {
        const char* keys;
        const char* refused;
        const char* stored;
    };
    const Case cases[] = {
        // The digit that would make 300 or 256 is not taken; the message says why.
        {"300.1.1.1", "300", "30.1.1.1"},
        {"10.0.0.256", "256", "10.0.0.25"},
        {"999", "999", "99.0.0.0"},
        {"1.2.3.260", "260", "1.2.3.26"},
        {"192.168.1.2555", "2555", "192.168.1.255"},
        // A digit put before the others counts as well.
        {"25<<3", "325", "25.0.0.0"},
        {"1.70<<3", "370", "1.70.0.0"},
        // Corrected after the refusal, the octet is what was typed then.
        {"300\b9", "300", "39.0.0.0"},
        // Nothing over 255: nothing refused.
        {"255.255.255.255", "", "255.255.255.255"},
        {"2555", "", "255.5.0.0"},
        {"10.0.0.25\b9", "", "10.0.0.29"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        QWidget window;
        auto* field = new IpAddressField(&window);
        std::vector<QString> signalled;
        QObject::connect(field, &IpAddressField::refused,
                         [&](const QString& message) { signalled.push_back(message); });
        window.show();
        field->setFocus(Qt::TabFocusReason);
        typeKeys(*field, c.keys);
        EXPECT_EQ(field->text().toStdString(), c.stored);
        if (*c.refused == 0) {
            EXPECT_TRUE(field->lastRefusal().isEmpty()) << field->lastRefusal().toStdString();
            EXPECT_TRUE(signalled.empty());
            continue;
        }
        const QString expected =
            QStringLiteral("%1 is not a valid entry. An octet of an IP address is a number from 0 "
                           "to 255.")
                .arg(QString::fromUtf8(c.refused));
        EXPECT_EQ(field->lastRefusal(), expected);
        ASSERT_FALSE(signalled.empty());
        EXPECT_EQ(signalled.front(), expected);
        // Shown beside the box, where the person is typing.
        EXPECT_EQ(QToolTip::text(), expected);
        QToolTip::hideText();
    }
}

TEST(IpAddressField, APastedAddressWithAnOctetOver255IsRefusedInTheFieldsLanguage) {
    QWidget window;
    auto* field = new IpAddressField(&window);
    field->setLanguage(languageGerman);
    window.show();
    struct Paste {
        int box;
        int cursor;
        const char* text;
        const char* refused; // empty: pasted, or no address at all
        const char* stored;
    };
    const Paste pastes[] = {
        {0, 1, "10.0.0.300", "300", "1.2.3.4"},
        {2, 0, "256.1", "256", "1.2.3.4"},
        {3, 1, "00", "400", "1.2.3.4"},
        {0, 1, "1000.1.1.1", "1000", "1.2.3.4"},
        {3, 1, "5", "", "1.2.3.45"},
        {0, 1, "host.example", "", "1.2.3.4"},
    };
    for (const Paste& paste : pastes) {
        SCOPED_TRACE(paste.text);
        field->setText(QStringLiteral("1.2.3.4"));
        field->octetBox(paste.box)->setFocus(Qt::MouseFocusReason);
        field->octetBox(paste.box)->setCursorPosition(paste.cursor);
        field->pasteInto(paste.box, QString::fromUtf8(paste.text));
        EXPECT_EQ(field->text().toStdString(), paste.stored);
        const QString expected =
            *paste.refused == 0
                ? QString()
                : QStringLiteral("%1 ist kein gültiger Eintrag. Ein Oktett einer IP Adresse ist "
                                 "eine Zahl von 0 bis 255.")
                      .arg(QString::fromUtf8(paste.refused));
        EXPECT_EQ(field->lastRefusal(), expected);
    }
}

TEST(IpAddressField, PastedAddressFillsTheBoxesAndTheFieldIsOneStopOfTheTabOrder) {
    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* field = new IpAddressField(&window);
    auto* after = new QLineEdit(&window);
    window.show();

    struct Paste {
        int box;
        const char* text;
        const char* stored;
    };
    const Paste pastes[] = {
        {0, "192.168.1.20", "192.168.1.20"},
        // A whole address goes in whole, whichever box it is pasted into.
        {2, " 10.0.0.255 ", "10.0.0.255"},
        // The rest of an address fills the boxes from the one pasted into.
        {2, "30.40", "1.2.30.40"},
        {1, "7", "1.27.3.4"},
        // What is no address changes nothing.
        {0, "999.1.1.1", "1.2.3.4"},
        {0, "1.2.3.4.5", "1.2.3.4"},
        {3, "5.6", "1.2.3.4"},
        {0, "host.example", "1.2.3.4"},
    };
    for (const Paste& paste : pastes) {
        SCOPED_TRACE(paste.text);
        field->setText(QStringLiteral("1.2.3.4"));
        field->octetBox(paste.box)->setFocus(Qt::MouseFocusReason);
        field->octetBox(paste.box)->setCursorPosition(1);
        field->pasteInto(paste.box, QString::fromUtf8(paste.text));
        EXPECT_EQ(field->text().toStdString(), paste.stored);
    }

    // The paste key goes through the clipboard to the same place.
    field->clear();
    QApplication::clipboard()->setText(QStringLiteral("172.16.0.9"));
    field->octetBox(1)->setFocus(Qt::MouseFocusReason);
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(field->octetBox(1), &paste);
    EXPECT_EQ(field->text(), QStringLiteral("172.16.0.9"));

    // Tab and Shift+Tab leave the field from any of its boxes; Tab into it lands in its first.
    field->octetBox(2)->setFocus(Qt::MouseFocusReason);
    test::pressKey(field->octetBox(2), Qt::Key_Tab);
    EXPECT_EQ(window.focusWidget(), after);
    field->octetBox(1)->setFocus(Qt::MouseFocusReason);
    test::pressKey(field->octetBox(1), Qt::Key_Backtab);
    EXPECT_EQ(window.focusWidget(), before);
    test::pressKey(before, Qt::Key_Tab);
    EXPECT_EQ(window.focusWidget(), field->octetBox(0));
}

} // namespace
