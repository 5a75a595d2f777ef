// Pictures of the configuration dialogs for the documentation. Disabled by default; run under a
// real display server (the -platform argument overrides the test main's offscreen choice):
//   xvfb-run -a <build>/tests/dialogs_dialog_screenshots_test
//       --gtest_also_run_disabled_tests -platform xcb
// The pictures go to the folder in ZAVRIN_SCREENSHOT_DIR (default: docs of the source tree).
#include "dialogs/filter_options_dialog.h"
#include "dialogs/logging_settings_dialog.h"
#include "dialogs/misc_settings_dialog.h"
#include "dialogs/operation_options_dialog.h"
#include "engine/forwarding_operation.h"
#include "platform/socket_address.h"
#include "storage/app_settings.h"

#include <cstdlib>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace zavrin;
using namespace zavrin::dialogs;

namespace {

QString outputFolder() {
    if (const char* folder = std::getenv("ZAVRIN_SCREENSHOT_DIR"))
        return QString::fromUtf8(folder);
    // This file sits in tests/dialogs of the source tree.
    QDir folder = QFileInfo(QString::fromUtf8(__FILE__)).absoluteDir();
    folder.cdUp();
    folder.cdUp();
    return folder.absoluteFilePath(QStringLiteral("docs"));
}

void settle() {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

void save(QDialog& dialog, const char* name) {
    dialog.show();
    dialog.adjustSize();
    settle();
    const QString path =
        outputFolder() + QStringLiteral("/dialog-%1.png").arg(QString::fromUtf8(name));
    EXPECT_TRUE(dialog.grab().save(path)) << path.toStdString();
}

TEST(DialogScreenshots, DISABLED_EachDialogInEnglish) {
    AppSettings settings;
    applyDefaultSettings(settings);
    settings.newLocalPort = 8080;
    settings.newRemotePort = 80;
    settings.newRemoteHost = "www.example.com";
    {
        ForwardingOperation operation;
        OperationOptionsDialog dialog(settings, OperationOptionsDialog::Mode::New, operation,
                                      operation);
        save(dialog, "operation-options");
    }
    {
        FilterList allow{{{ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 255)},
                          {ipv4(192, 168, 1, 1), ipv4(192, 168, 1, 99)}}};
        FilterList block{{{ipv4(10, 0, 0, 13), ipv4(10, 0, 0, 13)}}};
        settings.resolverText = "localhost";
        FilterOptionsDialog dialog(settings, allow, block, true);
        save(dialog, "filter-options");
    }
    {
        MiscSettingsDialog dialog(settings, nullptr);
        save(dialog, "misc-settings");
    }
    {
        settings.logging.logFilePath = "/var/log/zavrin/connections.txt";
        LoggingSettingsDialog dialog(settings);
        dialog.enableBox()->click();
        save(dialog, "logging-settings");
    }
}

} // namespace
