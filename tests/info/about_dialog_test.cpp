#include "info/about_dialog.h"
#include "platform/product_identity.h"
#include "support/recording_launcher.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using test::RecordingLauncher;

// Where a label stands in the window.
QRect placeOf(const QWidget& window, const QLabel& label) {
    return QRect(label.mapTo(&window, QPoint(0, 0)), label.size());
}

TEST(AboutDialog, EveryLabelAndButtonShowsWholeAndNoLabelCoversAnother) {
    RecordingLauncher launcher{launchFileNotFound}; // a failure is not reported
    const QFont usual = QApplication::font();
    // The window lays itself out for whatever font the desktop gives it.
    for (const int points : {usual.pointSize(), 7, 12}) {
        QFont font = usual;
        font.setPointSize(points);
        QApplication::setFont(font);
        for (const UiLanguage language : {languageEnglish, languageGerman}) {
            SCOPED_TRACE(std::to_string(points) + (language ? " pt, German" : " pt, English"));
            AppSettings settings;
            settings.language = language;
            AboutDialog dialog(settings, launcher, {});
            dialog.show();
            QApplication::processEvents();
            const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
            ASSERT_EQ(labels.size(), 4); // slogan, story, the question text, version
            for (const QLabel* label : labels) {
                SCOPED_TRACE(label->text().left(30).toStdString());
                if (label->wordWrap()) {
                    EXPECT_LE(label->heightForWidth(label->width()), label->height());
                } else {
                    EXPECT_LE(label->sizeHint().width(), label->width());
                    EXPECT_LE(label->sizeHint().height(), label->height());
                }
                for (const QLabel* other : labels) {
                    if (other != label) {
                        EXPECT_FALSE(placeOf(dialog, *label).intersects(placeOf(dialog, *other)))
                            << other->text().left(30).toStdString();
                    }
                }
            }
            for (const QPushButton* button : dialog.findChildren<QPushButton*>())
                EXPECT_LE(button->sizeHint().width(), button->width())
                    << button->text().toStdString();
        }
    }
    QApplication::setFont(usual);
}

TEST(AboutDialog, TextsFollowTheLanguageButTheVersionDoesNot) {
    RecordingLauncher launcher{launchFileNotFound}; // a failure is not reported
    AppSettings english;
    AppSettings german;
    german.language = languageGerman;
    AboutDialog en(english, launcher, {});
    AboutDialog de(german, launcher, {});
    EXPECT_EQ(en.windowTitle(), QStringLiteral("About Halvernstack ZAVRIN"));
    EXPECT_EQ(de.windowTitle(), QString::fromUtf8("Über Halvernstack ZAVRIN"));
    EXPECT_EQ(en.closeButton()->text(), QStringLiteral("Close"));
    EXPECT_EQ(de.closeButton()->text(), QStringLiteral("Ende"));
    EXPECT_EQ(de.versionCheckButton()->text(),
              QString::fromUtf8("Überprüfen Sie auf eine neuere Version"));
    EXPECT_EQ(en.versionLabel()->text(), QStringLiteral("v1.0.0.8 [2005.07.20]"));
    EXPECT_EQ(de.versionLabel()->text(), en.versionLabel()->text());
    EXPECT_EQ(en.addressBox()->text(), QString::fromUtf8(product::supportEmail));
    EXPECT_TRUE(en.addressBox()->isReadOnly());
    EXPECT_EQ(en.webSiteButton()->text(), QString::fromUtf8(product::webHost));
    EXPECT_TRUE(en.closeButton()->isDefault());
}

TEST(AboutDialog, ButtonsOpenMailWebSiteAndTheVersionCheck) {
    RecordingLauncher launcher{launchFileNotFound}; // a failure is not reported
    AppSettings settings;
    QWidget* checkOwner = nullptr;
    AboutDialog dialog(settings, launcher, [&](QWidget* owner) { checkOwner = owner; });
    dialog.show();
    dialog.emailButton()->click();
    dialog.webSiteButton()->click();
    dialog.versionCheckButton()->click();
    ASSERT_EQ(launcher.requests.size(), 2u);
    EXPECT_EQ(launcher.requests[0].file, std::string("mailto:") + product::supportEmail);
    EXPECT_EQ(launcher.requests[0].parameters, "");
    EXPECT_EQ(launcher.requests[1].file, "explorer.exe");
    EXPECT_EQ(launcher.requests[1].parameters, std::string("\"http://") + product::webHost + "\"");
    EXPECT_EQ(checkOwner, &dialog);
    // The failed launches left the window as it was.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
}

TEST(AboutDialog, WithoutAVersionCheckItsButtonDoesNothing) {
    RecordingLauncher launcher{launchFileNotFound}; // a failure is not reported
    AppSettings settings;
    AboutDialog dialog(settings, launcher, {});
    dialog.versionCheckButton()->click();
    EXPECT_TRUE(launcher.requests.empty());
}

} // namespace
} // namespace zavrin
