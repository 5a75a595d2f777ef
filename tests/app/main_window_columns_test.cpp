// The widths of the operations list's columns over several starts: what the user set comes back
// exactly, what the user never set follows the headings and is saved as it was stored.
#include "app/main_window_fixture.h"
#include "app/settings_load_ui.h"
#include "gui_support/font_size.h"
#include "gui_support/mouse.h"
#include "storage/settings_file.h"

#include <cstring>

#include <QHeaderView>
#include <QStyle>

using namespace zavrin;
using namespace zavrin::test;

namespace {

// Where the six widths sit in the file: after the header, the language, the reserved byte and
// empty text, the window rectangle, the maximized mark and the column order.
constexpr size_t widthsOffset = 64 + 4 + 1 + 5 + 16 + 4 + 6 * 4;

std::string widthBytes(const ColumnValues& widths) {
    std::string bytes;
    for (const int32_t width : widths) {
        const auto value = static_cast<uint32_t>(width);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((value >> shift) & 0xFFu));
    }
    return bytes;
}

int headingWidth(const QTableView& list, int column) {
    const QHeaderView* header = list.horizontalHeader();
    const QString heading = list.model()->headerData(column, Qt::Horizontal).toString();
    return header->fontMetrics().horizontalAdvance(heading) +
           2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
}

class ColumnsTest : public MainWindowTest {
protected:
    // One start of the program on the settings file: load, open, show at `width`, then what
    // `whileOpen` does, then the close sequence, which saves. The file's bytes come back.
    template <typename WhileOpen> std::string startAndClose(int width, WhileOpen whileOpen) {
        if (fileExists(settingsPath())) {
            AppSettings loaded;
            UnattendedSettingsLoadUi ui;
            loadSettings(loaded, ui, settingsPath());
            settings.columnWidths = loaded.columnWidths;
            settings.columnOrder = loaded.columnOrder;
            settings.language = loaded.language;
        }
        open();
        window->resize(width, 500);
        window->show();
        processEventsUntil([&] { return window->isVisible(); });
        processEventsFor(20);
        whileOpen();
        window->close();
        window.reset();
        return readFile(settingsPath());
    }
    std::string startAndClose(int width) {
        return startAndClose(width, [] {});
    }
    static std::string storedWidths(const std::string& file) {
        return file.substr(widthsOffset, 6 * 4);
    }
};

} // namespace

TEST_F(ColumnsTest, HandSetWidthsAndTheLastColumnsOwnSurviveSaveAndLoadByteForByte) {
    // 71 for the last column is narrower than what it fills; 0x10050 carries bits the list
    // ignores.
    const ColumnValues handSet{81, 62, 110, 0x10050, 155, 71};
    settings.columnWidths = handSet;
    const std::string first = startAndClose(1000, [&] {
        EXPECT_GT(list().columnWidth(5), 71) << "the last column fills the list";
        EXPECT_EQ(list().horizontalHeader()->length(), list().viewport()->width());
        EXPECT_EQ(list().columnWidth(3), 0x50);
        EXPECT_EQ(list().columnWidth(0), 81);
    });
    EXPECT_EQ(storedWidths(first), widthBytes(handSet));
    // Again and again, at other window sizes: the same bytes.
    for (const int width : {700, 1200, 900}) {
        SCOPED_TRACE(width);
        const std::string again = startAndClose(width);
        EXPECT_EQ(storedWidths(again), widthBytes(handSet));
    }

    // Moved away from the end, the last column shows its own width again.
    startAndClose(1000, [&] {
        QHeaderView* header = list().horizontalHeader();
        header->moveSection(header->visualIndex(5), 0);
        EXPECT_EQ(list().columnWidth(5), 71);
        header->moveSection(0, 5);
    });
}

TEST_F(ColumnsTest, DraggedWidthsAreSavedAsDraggedTheLastColumnToo) {
    startAndClose(900, [&] {
        dragHeadingEdge(list(), 2, 37);
        // Wider than what it fills: the last column's own width.
        const int filled = list().columnWidth(5);
        dragHeadingEdge(list(), 5, 60);
        EXPECT_EQ(list().columnWidth(5), filled + 60);
    });
    const ColumnValues english = defaultColumnWidths(languageEnglish);
    EXPECT_EQ(settings.columnWidths[2], english[2] + 37);
    const int32_t lastSaved = settings.columnWidths[5];
    EXPECT_GT(lastSaved, english[5]);
    for (size_t column : {0u, 1u, 3u, 4u})
        EXPECT_EQ(settings.columnWidths[column], english[column]) << column;

    // The next start shows what was dragged; the last column at its own width where the list
    // leaves it less.
    const std::string next = startAndClose(900, [&] {
        EXPECT_EQ(list().columnWidth(2), english[2] + 37);
        EXPECT_EQ(list().columnWidth(5), lastSaved);
    });
    EXPECT_EQ(settings.columnWidths[2], english[2] + 37);
    EXPECT_EQ(settings.columnWidths[5], lastSaved);
}

TEST_F(ColumnsTest, UndraggedWidthsDoNotCreepOverSeveralStartsInAnyLanguageAndFont) {
    for (const int pointSize : testedPointSizes) {
        for (const UiLanguage language : {languageEnglish, languageGerman}) {
            SCOPED_TRACE(testing::Message() << (language ? "German " : "English ") << pointSize);
            const ApplicationFontSize font(pointSize);
            std::remove(settingsPath().c_str());
            settings.language = language;
            settings.columnWidths = defaultColumnWidths(language);
            for (int start = 0; start < 3; ++start) {
                const std::string file = startAndClose(900, [&] {
                    for (int column = 0; column < 6; ++column) {
                        EXPECT_GE(list().columnWidth(column), headingWidth(list(), column))
                            << heading(column).toStdString() << " is cut";
                        EXPECT_GE(list().columnWidth(column),
                                  defaultColumnWidths(language)[static_cast<size_t>(column)]);
                    }
                });
                EXPECT_EQ(storedWidths(file), widthBytes(defaultColumnWidths(language)))
                    << "start " << start;
            }
        }
    }
}

TEST_F(ColumnsTest, UndraggedColumnsFollowAFontChangeWhileHandSetOnesStay) {
    settings.language = languageGerman;
    // "Lokaler Port" set by hand, narrower than its heading; the others at the defaults.
    settings.columnWidths = defaultColumnWidths(languageGerman);
    settings.columnWidths[3] = 50;
    startAndClose(900, [&] {
        const int protocolBefore = list().columnWidth(1);
        {
            const ApplicationFontSize bigger(20);
            processEventsFor(20);
            EXPECT_GE(list().columnWidth(1), headingWidth(list(), 1));
            EXPECT_GT(list().columnWidth(1), protocolBefore);
            EXPECT_GE(list().columnWidth(2), headingWidth(list(), 2));
            EXPECT_EQ(list().columnWidth(3), 50);
            EXPECT_EQ(list().horizontalHeader()->length(),
                      std::max(list().viewport()->width(), list().horizontalHeader()->length()));
        }
        processEventsFor(20);
        EXPECT_EQ(list().columnWidth(1), protocolBefore);
    });
    ColumnValues expected = defaultColumnWidths(languageGerman);
    expected[3] = 50;
    EXPECT_EQ(settings.columnWidths, expected);
}

TEST_F(ColumnsTest, AFileWithTheOtherLanguagesDefaultsShowsTheseHeadingsWhole) {
    // Saved by an English run, started with German: the columns are still the user's defaults.
    settings.language = languageGerman;
    settings.columnWidths = defaultColumnWidths(languageEnglish);
    const ApplicationFontSize bigger(13);
    const std::string file = startAndClose(1000, [&] {
        for (int column = 0; column < 6; ++column)
            EXPECT_GE(list().columnWidth(column), headingWidth(list(), column))
                << heading(column).toStdString();
    });
    EXPECT_EQ(storedWidths(file), widthBytes(defaultColumnWidths(languageEnglish)));
}
