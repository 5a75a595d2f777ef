// Writes a picture of the main window with three operations, one of them relaying traffic, for
// the documentation. Not part of the test runs; under a real X server (Xvfb), from the top folder:
//   ZAVRIN_SCREENSHOT=docs/main-window.png ASAN_OPTIONS=detect_leaks=0 xvfb-run -a
//   build/tests/app_main_window_screenshot_test -platform xcb
//   --gtest_also_run_disabled_tests --gtest_filter='*Screenshot*'
#include "app/main_window_fixture.h"
#include "app/main_window_menus.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <QPixmap>
#include <QPushButton>

using namespace zavrin;
using namespace zavrin::test;

TEST_F(MainWindowTest, DISABLED_Screenshot) {
    const char* target = std::getenv("ZAVRIN_SCREENSHOT");
    ASSERT_NE(target, nullptr) << "set ZAVRIN_SCREENSHOT to the file to write";

    EchoServer remote;
    const uint16_t webPort = unusedTcpPort();
    store({{protocolUdp, 0, 5353, "", 53, false, false},
           {protocolTcp, 0, 2222, "build.example.net", 22, false, false},
           {protocolTcp, loopback(), webPort, "127.0.0.1", remote.port(), false, false}});
    settings.trayQuestionShown = true;
    settings.columnWidths = {90, 70, 100, 80, 170, 110};
    open();
    window->resize(780, 520);
    window->show();

    list().selectRow(0);
    window->button(commandStart)->click();
    ASSERT_TRUE(processEventsUntil([&] { return !window->rateResetRequested(); }));

    // A few seconds of steady traffic through the running operation.
    std::atomic<bool> sending{true};
    std::thread client([&] {
        Socket connection = connectTcp(webPort);
        if (!connection.valid())
            return;
        setReceiveTimeout(connection, std::chrono::seconds(5));
        const std::string block(24 * 1024, 'x');
        while (sending.load()) {
            if (!sendAll(connection, block.data(), block.size()))
                break;
            if (receiveExactly(connection, block.size()).size() != block.size())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    processEventsFor(4000);
    const bool saved = window->grab().save(QString::fromLocal8Bit(target));
    sending.store(false);
    client.join();
    EXPECT_TRUE(saved);
}
