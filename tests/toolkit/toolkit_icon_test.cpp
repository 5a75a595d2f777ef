#include "toolkit/toolkit.h"
#include "toolkit/toolkit_icon.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace zavrin::toolkit {
namespace {

// Each size is a real square PNG of its size, not a scaled copy of another: a missing or
// misnamed file would leave the menu or a window with the generic icon.
TEST(ProgramIcon, EverySizeOfTheThemeIsThereAsItsOwnPicture) {
    const QIcon icon = programIcon();
    for (const int size : programIconSizes()) {
        SCOPED_TRACE(size);
        QImage image(programIconResource(size));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_TRUE(image.hasAlphaChannel()) << "rounded corners are transparent";
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
    }
    QFile drawing(programIconDrawingResource());
    ASSERT_TRUE(drawing.open(QIODevice::ReadOnly));
    EXPECT_TRUE(drawing.readAll().contains("<svg"));
}

// The icon is the application's, so every window without one of its own shows it: message
// boxes, dialogs, the installer and the language chooser alike.
TEST(ProgramIcon, WindowsWithoutAnIconOfTheirOwnShowTheProgramIcon) {
    ASSERT_FALSE(QApplication::windowIcon().isNull());
    const QImage reference = programIcon().pixmap(32).toImage();
    QDialog dialog;
    QMessageBox box;
    for (QWidget* window : {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(&box)}) {
        SCOPED_TRACE(window->metaObject()->className());
        EXPECT_EQ(window->windowIcon().pixmap(32).toImage(), reference);
    }
}

} // namespace
} // namespace zavrin::toolkit
