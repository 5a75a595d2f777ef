#include "app/service_mode.h"
#include "support/test_support.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using namespace std::chrono_literals;

// Collects the datagrams a service sends to its notification socket.
struct NotifyCollector {
    test::TemporaryDirectory folder;
    Socket socket{::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    std::string path = folder.file("notify");

    NotifyCollector() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        test::setReceiveTimeout(socket, 100ms);
    }
    std::vector<std::string> drain() {
        std::vector<std::string> messages;
        char buffer[256];
        for (ssize_t n; (n = socket.receive(buffer, sizeof buffer)) > 0;)
            messages.emplace_back(buffer, static_cast<size_t>(n));
        return messages;
    }
};

const std::string starting = "STATUS=Starting";
const std::string ready = "READY=1\nSTATUS=Running";
const std::string stopped = "STOPPING=1\nSTATUS=Stopped";
// READY=1 and STOPPING=1 once: the later reports of a state carry only its status line.
const std::string stillStopped = "STATUS=Stopped";

// The start-up routine of a service: a main window that stays open until it is closed,
// opened after `delay` (a stop may come before it exists), and ready once it is open.
ServiceStartup mainWindowAfter(ProcessFlags& flags, std::chrono::milliseconds delay) {
    return [&flags, delay](const std::function<void()>& readyNow) {
        const auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        QDialog window;
        flags.MainWindowHandle.store(&window);
        readyNow();
        window.exec();
        flags.MainWindowHandle.store(nullptr);
    };
}

TEST(ServiceController, StopClosesTheMainWindowAndEveryStateIsReported) {
    for (const auto delay : {0ms, 300ms}) {
        NotifyCollector notify;
        ProcessFlags flags;
        ServiceController controller(flags, ServiceNotifier(notify.path));
        // The stop arrives at once: before the window exists in the second round.
        std::thread stopper([&] {
            if (delay == 0ms) {
                EXPECT_TRUE(
                    test::waitFor([&] { return flags.MainWindowHandle.load() != nullptr; }));
            }
            controller.serviceControlHandler(serviceControlStop);
        });
        EXPECT_TRUE(controller.serviceMain(mainWindowAfter(flags, delay)));
        stopper.join();
        EXPECT_TRUE(flags.ServiceStopFlag.load());
        EXPECT_TRUE(flags.AppExitFlag.load());
        EXPECT_EQ(controller.state(), serviceStopped);
        // A stop before the window is ready: never READY=1 after STOPPING=1.
        const std::vector<std::string> reports =
            delay == 0ms
                ? std::vector<std::string>{starting, ready, stopped, stillStopped, stillStopped}
                : std::vector<std::string>{starting, stopped, stillStopped, stillStopped};
        EXPECT_EQ(notify.drain(), reports);
    }
}

TEST(ServiceController, ShutdownReportsStopPendingUntilTheRunEnds) {
    NotifyCollector notify;
    ProcessFlags flags;
    ServiceController controller(flags, ServiceNotifier(notify.path));
    std::thread stopper([&] {
        EXPECT_TRUE(test::waitFor([&] { return flags.MainWindowHandle.load() != nullptr; }));
        controller.serviceControlHandler(serviceControlInterrogate);
        controller.serviceControlHandler(serviceControlShutdown);
    });
    controller.serviceMain(mainWindowAfter(flags, 0ms));
    stopper.join();
    const std::string pending = "STOPPING=1\nSTATUS=Stopping";
    EXPECT_EQ(notify.drain(), (std::vector<std::string>{starting, ready, "STATUS=Running", pending,
                                                        "STATUS=Stopping", stillStopped}));
}

TEST(ServiceController, AFailedFirstReportRunsNothing) {
    test::TemporaryDirectory folder;
    ProcessFlags flags;
    ServiceController controller(flags, ServiceNotifier(folder.file("nobody listens")));
    bool ran = false;
    EXPECT_FALSE(controller.serviceMain([&](const std::function<void()>&) { ran = true; }))
        << "a failed start to the caller";
    EXPECT_FALSE(ran);
    EXPECT_TRUE(flags.AppExitFlag.load());
}

TEST(ServiceNotifier, AbstractNamesAndNoSocket) {
    EXPECT_EQ(ServiceNotifier("").notify("READY=1"), 0) << "no one to tell is no failure";
    EXPECT_NE(ServiceNotifier("relative").notify("READY=1"), 0);
    const std::string name = "@zavrin-test-" + std::to_string(::getpid());
    Socket socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data() + 1, name.size() - 1);
    ASSERT_EQ(::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
              0);
    EXPECT_EQ(ServiceNotifier(name).notify("READY=1"), 0);
    char buffer[32];
    test::setReceiveTimeout(socket, 1s);
    EXPECT_EQ(socket.receive(buffer, sizeof buffer), 7);
}

} // namespace
} // namespace zavrin
