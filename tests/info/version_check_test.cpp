#include "gui_support/modal_answerer.h"
#include "info/version_check.h"
#include "info/version_notice.h"
#include "platform/program_launcher.h"
#include "support/recording_launcher.h"
#include "support/test_support.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

// One connection on loopback: reads the request up to its empty line, answers with `reply` and
// closes.
class OneShotServer {
public:
    explicit OneShotServer(std::string reply) : m_listener(test::listenTcp(&m_port)) {
        m_thread = std::thread([this, reply = std::move(reply)] {
            SocketAddress peer;
            Socket connection = m_listener.accept(&peer);
            if (!connection.valid())
                return;
            test::setReceiveTimeout(connection, std::chrono::seconds(10));
            std::string request;
            char buffer[512];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = connection.receive(buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            m_request = request;
            (void)sendAll(connection, reply.data(), reply.size());
        });
    }
    ~OneShotServer() { m_thread.join(); }

    uint16_t port() const { return m_port; }
    // Read after the exchange, once the thread has written it.
    std::string request() {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_request;
    }

private:
    uint16_t m_port = 0;
    Socket m_listener;
    std::string m_request;
    std::thread m_thread;
};

using test::RecordingLauncher;

UpdateServer loopbackServer(uint16_t port) {
    return {"127.0.0.1", port};
}

TEST(VersionCheck, SendsExactlyTheRequestAndReadsTheStatusLine) {
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    VersionCheckRequest request;
    request.server = loopbackServer(server.port());
    fetchCheckDocument(request);
    EXPECT_EQ(server.request(), "GET /ZAVRINv1.0.0.8.chk HTTP/1.1\r\n"
                                "User-Agent: Halvernstack ZAVRIN 1.0\r\n"
                                "Host: 127.0.0.1\r\n"
                                "\r\n");
    EXPECT_EQ(request.reply, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(versionVerdict(request.reply), VersionVerdict::UpToDate);
}

TEST(VersionCheck, VerdictByStatusCode) {
    struct Case {
        const char* reply;
        VersionVerdict verdict;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n", VersionVerdict::UpToDate},
        {"HTTP/1.0 200 OK\r\n", VersionVerdict::UpToDate},
        {"HTTP/1.1 404 Not Found\r\n", VersionVerdict::NewerVersion},
        {"HTTP/1.1 301 Moved\r\n", VersionVerdict::Nothing},
        {"HTTP/1.1 302 Found\r\n", VersionVerdict::Nothing},
        {"HTTP/1.1 500 Oops\r\n", VersionVerdict::Nothing},
        {"HTTP/1.1 20", VersionVerdict::Nothing},
        {"", VersionVerdict::Nothing},
        {"Error 111", VersionVerdict::Nothing},
    };
    for (const Case& c : cases)
        EXPECT_EQ(versionVerdict(c.reply), c.verdict) << c.reply;
    EXPECT_TRUE(isConnectionError("Error 111"));
    EXPECT_FALSE(isConnectionError("HTTP/1.1 200"));
}

const char* const upToDateText =
    "You have the latest version of Halvernstack ZAVRIN available at this time.";
const char* const newerText = "There is a newer version of Halvernstack ZAVRIN available.\n    "
                              "Would you like to go to the description page?";
const char* const errorText =
    "There was an error connecting to the server:\r\n\r\n1. Make sure you are connected to the "
    "internet.\r\n2. If you have a software based firewall make sure this program is permitted "
    "to access the internet.";

TEST(VersionNotice, EachAnswerGivesItsBox) {
    struct Case {
        const char* reply;
        const char* answer;
        QStringList texts;
        QStringList titles;
        bool pageOpened;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n",
         "OK",
         {QString::fromUtf8(upToDateText)},
         {QStringLiteral("Halvernstack ZAVRIN")},
         false},
        {"HTTP/1.0 200 OK\r\n\r\n",
         "OK",
         {QString::fromUtf8(upToDateText)},
         {QStringLiteral("Halvernstack ZAVRIN")},
         false},
        {"HTTP/1.1 404 Not Found\r\n\r\n",
         "Yes",
         {QString::fromUtf8(newerText)},
         {QStringLiteral("Version Notification")},
         true},
        {"HTTP/1.1 404 Not Found\r\n\r\n",
         "No",
         {QString::fromUtf8(newerText)},
         {QStringLiteral("Version Notification")},
         false},
        {"HTTP/1.1 301 Moved Permanently\r\n\r\n", "OK", {}, {}, false},
        {"HTTP/1.1 500 Internal Server Error\r\n\r\n", "OK", {}, {}, false},
        {"HTTP/1.1 2", "OK", {}, {}, false},
    };
    for (const Case& c : cases) {
        OneShotServer server(c.reply);
        RecordingLauncher launcher;
        test::ModalAnswerer answerer;
        answerer.answerMessageBoxes({QString::fromUtf8(c.answer)});
        runVersionCheck(nullptr, languageEnglish, loopbackServer(server.port()), launcher);
        EXPECT_EQ(answerer.texts(), c.texts) << c.reply;
        EXPECT_EQ(answerer.titles(), c.titles) << c.reply;
        ASSERT_EQ(launcher.requests.size(), c.pageOpened ? 1u : 0u) << c.reply;
        if (c.pageOpened) {
            EXPECT_EQ(launcher.requests[0].file, "explorer.exe");
            EXPECT_EQ(launcher.requests[0].parameters,
                      "\"http://127.0.0.1:" + std::to_string(server.port()) + "/ZAVRIN.html\"");
        }
    }
}

TEST(VersionNotice, RefusedConnectionAndUnknownHostGiveTheErrorBox) {
    for (const UpdateServer& server :
         {loopbackServer(test::unusedTcpPort()), UpdateServer{"", 80}}) {
        RecordingLauncher launcher;
        test::ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("OK")});
        const int descriptors = test::openDescriptorCount();
        runVersionCheck(nullptr, languageEnglish, server, launcher);
        EXPECT_EQ(answerer.texts(), QStringList{QString::fromUtf8(errorText)});
        EXPECT_EQ(answerer.titles(), QStringList{QStringLiteral("Error")});
        EXPECT_TRUE(launcher.requests.empty());
        EXPECT_EQ(test::openDescriptorCount(), descriptors);
    }
}

TEST(VersionNotice, GermanTextsAndTheSameDocument) {
    OneShotServer server("HTTP/1.1 404 Not Found\r\n\r\n");
    RecordingLauncher launcher;
    test::ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("No")});
    runVersionCheck(nullptr, languageGerman, loopbackServer(server.port()), launcher);
    EXPECT_EQ(answerer.titles(), QStringList{QStringLiteral("Version Mitteilung")});
    EXPECT_TRUE(answerer.texts().value(0).startsWith(
        QString::fromUtf8("Es gibt eine neuere Version von vorhandenem Halvernstack ZAVRIN.")));
    EXPECT_EQ(server.request().rfind("GET /ZAVRINv1.0.0.8.chk HTTP/1.1\r\n", 0), 0u);
}

} // namespace
} // namespace zavrin
