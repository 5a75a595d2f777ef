#include "storage/settings_file.h"
#include "storage/settings_test_support.h"
#include "support/file_system_support.h"
#include "support/test_support.h"

#include <arpa/inet.h>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using test::ScriptedLoadUi;

uint32_t address(const char* dotted) {
    return ::inet_addr(dotted);
}

// Builds file bytes straight from the layout tables, independent of the code under test.
class LayoutBytes {
public:
    LayoutBytes& le(uint64_t value, int size) {
        for (int i = 0; i < size; ++i)
            m_bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return *this;
    }
    LayoutBytes& byte(int value) { return le(static_cast<uint64_t>(value), 1); }
    LayoutBytes& u16(int value) { return le(static_cast<uint64_t>(value), 2); }
    LayoutBytes& i32(int64_t value) { return le(static_cast<uint64_t>(value), 4); }
    LayoutBytes& octets(int a, int b, int c, int d) { return byte(a).byte(b).byte(c).byte(d); }
    LayoutBytes& text(const std::string& value) {
        i32(static_cast<int64_t>(value.size()) + 1);
        m_bytes += value;
        return byte(0);
    }
    LayoutBytes& raw(const std::string& value) {
        m_bytes += value;
        return *this;
    }
    LayoutBytes& header(uint32_t major = 1, uint32_t minor = 0,
                        const std::string& name = "Halvernstack ZAVRIN") {
        for (int value : {0x7C, 0x55, 0xD3, 0x92, 0x6E, 0x94, 0x45, 0x48, 0xA5, 0x51, 0xF5, 0xF1,
                          0xD0, 0xAF, 0xE4, 0x40})
            byte(value);
        text(name).i32(major).i32(minor);
        m_bytes.append(16, '\0');
        return *this;
    }
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

constexpr const char* englishEntryFormat =
    "[%E], Local IP: %LIP, Local port: %LPort, Protocol: %P, Connector's IP: %CIP, Connector's "
    "port: %CPort, Time: [%DAT]";
constexpr const char* germanEntryFormat =
    "[%E], Lokales IP: %LIP, lokales Port: %LPort, Protokoll: %P, IP Des Steckers: %CIP, Port des "
    "Steckers: %CPort, Zeit: [%DAT]";

// Body items 10 to 42 of a record holding the defaults (English entry format unless given).
void appendDefaultTail(LayoutBytes& out, const std::string& entryFormat = englishEntryFormat) {
    out.text("").text("");                            // new local interface, new remote host
    out.byte(0).byte(1).byte(0);                      // bounce, TCP, UDP
    out.u16(0).u16(0).i32(100).i32(60000);            // ports, max sessions, UDP timeout
    out.byte(0).byte(1).byte(0).byte(1).byte(0);      // tray, only minimized, taskbar, bits, ICMP
    out.text("").text("").text("").text("").text(""); // filter dialog memories
    out.i32(1).byte(0);                               // restart policy, agreement
    out.byte(0).text("%Y.%MY.%D - %H24:%MN:%S.%MS").text("").text(entryFormat).i32(10);
    out.text("").text("").i32(0);        // profile folder, log folder, help topic
    out.byte(0).byte(0).byte(0).byte(0); // skip blocked, start minimized, close, tray question
}

// Body items 1 to 7 of a record holding the defaults.
void appendDefaultFront(LayoutBytes& out, int language = 0) {
    out.i32(language).byte(0).text("");
    out.i32(0).i32(0).i32(0).i32(0).i32(0);
    for (int i = 0; i < 6; ++i)
        out.i32(i);
    const int english[] = {77, 60, 105, 68, 150, 93};
    const int german[] = {106, 64, 105, 75, 150, 85};
    for (int width : language == 0 ? english : german)
        out.i32(width);
}

std::string defaultFileBytes(int language = 0) {
    LayoutBytes out;
    out.header();
    appendDefaultFront(out, language);
    out.i32(0);
    appendDefaultTail(out, language == 0 ? englishEntryFormat : germanEntryFormat);
    return out.bytes();
}

void expectDefaults(const AppSettings& settings, UiLanguage language) {
    EXPECT_EQ(settings.language, language);
    EXPECT_EQ(settings.columnWidths, defaultColumnWidths(language));
    EXPECT_EQ(settings.logging.entryFormat,
              isGerman(language) ? germanEntryFormat : englishEntryFormat);
    EXPECT_EQ(settings.operationCount, 0);
    EXPECT_TRUE(settings.operations.empty());
    EXPECT_EQ(settings.runningAtLoad, 0);
    // Everything else equals the bytes of a default record.
    EXPECT_EQ(encodeSettings(settings), defaultFileBytes(isGerman(language) ? 1 : 0));
}

std::unique_ptr<ForwardingOperation> makeOperation(uint32_t protocol, uint16_t localPort) {
    auto operation = std::make_unique<ForwardingOperation>();
    operation->protocol = protocol;
    operation->localPort = localPort;
    operation->remotePort = static_cast<uint16_t>(localPort + 1);
    return operation;
}

// Operations of every kind the file must carry: TCP and UDP, lists absent, empty and filled,
// texts with letters beyond ASCII, a running mark.
void fillRichRecord(AppSettings& settings) {
    settings.language = languageGerman;
    settings.reservedByte = 0xA5;
    settings.reservedText = "Reserviert äöü";
    settings.windowRect = WindowRect{-8, 20, 1024, 700};
    settings.windowMaximized = 1;
    settings.columnOrder = {5, 4, 3, 2, 1, 0};
    settings.columnWidths = {1, 2, 3, 4, 5, 65536};

    auto tcp = makeOperation(protocolTcp, 8080);
    tcp->remoteHost = "zürich.example";
    tcp->localInterfaceText = "Schnittstelle Ω";
    tcp->localAddress = address("127.0.0.1");
    tcp->maxSessions = 7;
    tcp->bounce = true;
    settings.operations.push_back(std::move(tcp));

    auto udp = makeOperation(protocolUdp, 5353);
    udp->remoteHost = "10.0.0.1";
    udp->udpTimeoutMs = 1500;
    udp->forwardIcmp = true;
    udp->applyFilters = true;
    udp->allowList = FilterList{};
    udp->blockList = FilterList{};
    settings.operations.push_back(std::move(udp));

    auto filtered = makeOperation(protocolTcp, 65535);
    filtered->remoteHost = "日本.example";
    filtered->applyFilters = true;
    filtered->allowList = FilterList{{{address("10.0.0.0"), address("10.255.255.255")},
                                      {address("192.168.1.1"), address("192.168.1.1")}}};
    filtered->blockList = FilterList{{{address("10.1.0.0"), address("10.1.255.255")}}};
    filtered->storedRunning = true;
    filtered->storedStarting = true;
    settings.operations.push_back(std::move(filtered));
    settings.operationCount = 3;

    settings.newLocalPort = 1;
    settings.newRemotePort = 65535;
    settings.newMaxSessions = -5;
    settings.newBounce = true;
    settings.newProtocolTcp = false;
    settings.newProtocolUdp = true;
    settings.newLocalInterfaceText = "eth0";
    settings.newRemoteHost = "Köln";
    settings.newUdpTimeoutMs = 2000;
    settings.showTrayIcon = true;
    settings.trayOnlyWhenMinimized = false;
    settings.hideTaskbarButton = true;
    settings.showBitsPerSecond = false;
    settings.newForwardIcmp = true;
    settings.resolverText = "localhost";
    settings.allowFromText = "1.2.3.4";
    settings.blockFromText = "5.6.7.8";
    settings.allowToText = "1.2.3.9";
    settings.blockToText = "5.6.7.9";
    settings.restartPolicy = 2;
    settings.agreementAccepted = true;
    settings.logging.enabled = true;
    settings.logging.dateTimeFormat = "%D.%MY.%Y";
    settings.logging.logFilePath = "/var/log/zavrin/Übersicht.log";
    settings.logging.entryFormat = germanEntryFormat;
    settings.logging.flushIntervalSeconds = 0xFFFFFFFFu;
    settings.filterProfileDir = "/home/jürgen/Filter/";
    settings.logFileDir = "/var/log/zavrin/";
    settings.helpTopic = 1;
    settings.trayQuestionShown = true;
    settings.logging.skipBlocked = true;
    settings.startMinimized = true;
    settings.minimizeOnClose = true;
}

FilterList listOrEmpty(const std::optional<FilterList>& list) {
    return list ? *list : FilterList{};
}

void expectSameOperation(const ForwardingOperation& a, const ForwardingOperation& b) {
    EXPECT_EQ(a.protocol, b.protocol);
    EXPECT_EQ(a.localAddress, b.localAddress);
    EXPECT_EQ(a.localPort, b.localPort);
    EXPECT_EQ(a.remoteHost, b.remoteHost);
    EXPECT_EQ(a.localInterfaceText, b.localInterfaceText);
    EXPECT_EQ(a.remotePort, b.remotePort);
    EXPECT_EQ(a.maxSessions, b.maxSessions);
    EXPECT_EQ(a.bounce, b.bounce);
    EXPECT_EQ(a.udpTimeoutMs, b.udpTimeoutMs);
    EXPECT_EQ(a.forwardIcmp, b.forwardIcmp);
    EXPECT_EQ(a.applyFilters, b.applyFilters);
    // An absent list is stored as an empty one.
    EXPECT_EQ(listOrEmpty(a.allowList), listOrEmpty(b.allowList));
    EXPECT_EQ(listOrEmpty(a.blockList), listOrEmpty(b.blockList));
    EXPECT_EQ(a.storedRunning, b.storedRunning);
    EXPECT_EQ(a.storedStarting, b.storedStarting);
}

void expectSameRecord(const AppSettings& a, const AppSettings& b) {
    EXPECT_EQ(a.language, b.language);
    EXPECT_EQ(a.reservedByte, b.reservedByte);
    EXPECT_EQ(a.reservedText, b.reservedText);
    EXPECT_EQ(a.windowRect, b.windowRect);
    EXPECT_EQ(a.windowMaximized, b.windowMaximized);
    EXPECT_EQ(a.columnOrder, b.columnOrder);
    EXPECT_EQ(a.columnWidths, b.columnWidths);
    EXPECT_EQ(a.operationCount, b.operationCount);
    ASSERT_EQ(a.operations.size(), b.operations.size());
    for (size_t i = 0; i < a.operations.size(); ++i) {
        SCOPED_TRACE("operation " + std::to_string(i));
        expectSameOperation(*a.operations[i], *b.operations[i]);
    }
    EXPECT_EQ(a.newLocalPort, b.newLocalPort);
    EXPECT_EQ(a.newRemotePort, b.newRemotePort);
    EXPECT_EQ(a.newMaxSessions, b.newMaxSessions);
    EXPECT_EQ(a.newBounce, b.newBounce);
    EXPECT_EQ(a.newProtocolTcp, b.newProtocolTcp);
    EXPECT_EQ(a.newProtocolUdp, b.newProtocolUdp);
    EXPECT_EQ(a.newLocalInterfaceText, b.newLocalInterfaceText);
    EXPECT_EQ(a.newRemoteHost, b.newRemoteHost);
    EXPECT_EQ(a.newUdpTimeoutMs, b.newUdpTimeoutMs);
    EXPECT_EQ(a.showTrayIcon, b.showTrayIcon);
    EXPECT_EQ(a.trayOnlyWhenMinimized, b.trayOnlyWhenMinimized);
    EXPECT_EQ(a.hideTaskbarButton, b.hideTaskbarButton);
    EXPECT_EQ(a.showBitsPerSecond, b.showBitsPerSecond);
    EXPECT_EQ(a.newForwardIcmp, b.newForwardIcmp);
    EXPECT_EQ(a.resolverText, b.resolverText);
    EXPECT_EQ(a.allowFromText, b.allowFromText);
    EXPECT_EQ(a.blockFromText, b.blockFromText);
    EXPECT_EQ(a.allowToText, b.allowToText);
    EXPECT_EQ(a.blockToText, b.blockToText);
    EXPECT_EQ(a.restartPolicy, b.restartPolicy);
    EXPECT_EQ(a.agreementAccepted, b.agreementAccepted);
    EXPECT_EQ(a.logging.enabled.load(), b.logging.enabled.load());
    EXPECT_EQ(a.logging.dateTimeFormat, b.logging.dateTimeFormat);
    EXPECT_EQ(a.logging.logFilePath, b.logging.logFilePath);
    EXPECT_EQ(a.logging.entryFormat, b.logging.entryFormat);
    EXPECT_EQ(a.logging.flushIntervalSeconds, b.logging.flushIntervalSeconds);
    EXPECT_EQ(a.filterProfileDir, b.filterProfileDir);
    EXPECT_EQ(a.logFileDir, b.logFileDir);
    EXPECT_EQ(a.helpTopic, b.helpTopic);
    EXPECT_EQ(a.trayQuestionShown, b.trayQuestionShown);
    EXPECT_EQ(a.logging.skipBlocked.load(), b.logging.skipBlocked.load());
    EXPECT_EQ(a.startMinimized, b.startMinimized);
    EXPECT_EQ(a.minimizeOnClose, b.minimizeOnClose);
}

struct stat statusOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info;
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    if (dir)
        ::closedir(dir);
    return names;
}

TEST(SettingsFile, SmallRecordMatchesTheLayoutByteForByte) {
    AppSettings settings;
    applyDefaultSettings(settings);
    auto operation = makeOperation(protocolUdp, 53);
    operation->localAddress = address("192.168.0.10");
    operation->remoteHost = "ns";
    operation->udpTimeoutMs = 1000;
    operation->forwardIcmp = true;
    operation->blockList = FilterList{{{address("10.0.0.1"), address("10.0.0.9")}}};
    settings.operations.push_back(std::move(operation));
    settings.operationCount = 1;

    LayoutBytes expected;
    expected.header();
    appendDefaultFront(expected);
    expected.i32(1);
    expected.byte(0).i32(17).byte(0).byte(0).text(""); // bounce, protocol, marks, interface
    expected.octets(192, 168, 0, 10).u16(53).text("ns").u16(54); // local address, ports, host
    expected.i32(100).i32(1000).byte(1).byte(0);                 // sessions, timeout, ICMP, filters
    expected.i32(0);                                             // allow list absent
    expected.i32(8).octets(10, 0, 0, 1).octets(10, 0, 0, 9);     // block list
    appendDefaultTail(expected);

    EXPECT_EQ(encodeSettings(settings), expected.bytes());
    test::TemporaryDirectory folder;
    ASSERT_TRUE(saveSettings(settings, folder.file("golden.QKX")));
    EXPECT_EQ(test::readFile(folder.file("golden.QKX")), expected.bytes());
    EXPECT_EQ(folderEntries(folder.path()).size(), 1u) << "no temporary file stays behind";
}

TEST(SettingsFile, SavedRecordLoadsBackFieldForFieldAndByteForByte) {
    test::TemporaryDirectory folder;
    const std::string path = folder.file("zavrin.QKX");
    AppSettings original;
    fillRichRecord(original);
    ASSERT_TRUE(saveSettings(original, path));
    const std::string firstBytes = test::readFile(path);

    AppSettings loaded;
    ScriptedLoadUi ui;
    loadSettings(loaded, ui, path);
    EXPECT_TRUE(ui.steps.empty());
    expectSameRecord(original, loaded);
    EXPECT_EQ(loaded.runningAtLoad, 1);

    for (int cycle = 0; cycle < 100; ++cycle) {
        AppSettings again;
        loadSettings(again, ui, path);
        ASSERT_TRUE(saveSettings(again, path));
        ASSERT_EQ(test::readFile(path), firstBytes) << "cycle " << cycle;
    }
    EXPECT_TRUE(ui.steps.empty());
}

TEST(SettingsFile, TextsEndAtTheirFirstZeroSoRepeatedSavesNeverGrow) {
    AppSettings settings;
    settings.reservedText = std::string("ab\0cd", 5);
    const std::string bytes = encodeSettings(settings);
    LayoutBytes reserved;
    reserved.text("ab");
    EXPECT_EQ(bytes.substr(64 + 4 + 1, 7), reserved.bytes());

    // A stored text whose characters hold a zero inside keeps what comes before it.
    LayoutBytes stored;
    stored.header();
    stored.i32(0).byte(0).i32(5).raw(std::string("xy\0zz", 5));
    AppSettings loaded;
    ScriptedLoadUi ui;
    decodeSettings(loaded, ui, stored.bytes());
    EXPECT_EQ(loaded.reservedText, "xy");
}

TEST(SettingsFile, MissingFileAsksTheLanguageOnceAndGivesTheDefaults) {
    test::TemporaryDirectory folder;
    const std::string path = folder.file("first-run.QKX");
    for (UiLanguage language : {languageEnglish, languageGerman}) {
        AppSettings settings;
        ScriptedLoadUi ui;
        ui.languages = {language};
        loadSettings(settings, ui, path);
        EXPECT_EQ(ui.steps, std::vector<std::string>{"language"});
        expectDefaults(settings, language);
        EXPECT_FALSE(test::fileExists(path));
    }
}

TEST(SettingsFile, RejectedHeaderTellsWhyAndAsksTheLanguageAgain) {
    const std::string good = defaultFileBytes();
    LayoutBytes otherName;
    otherName.header(1, 0, "Halvernstack ZAVRIM");
    LayoutBytes longerName;
    longerName.header(1, 0, "Halvernstack ZAVRIN2");
    std::string wrongTag = good;
    wrongTag[3] = '\0';
    std::string zeroNameLength = good;
    std::memset(zeroNameLength.data() + 16, 0, 4);
    std::string hugeNameLength = good;
    std::memset(hugeNameLength.data() + 16, 0x7F, 4);

    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty file", "", "message A"},
        {"ten bytes", good.substr(0, 10), "message A"},
        {"fifteen bytes", good.substr(0, 15), "message A"},
        {"tag differs", wrongTag, "message B"},
        {"tag only", good.substr(0, 16), "message C"},
        {"name differs", otherName.bytes(), "message C"},
        {"name longer", longerName.bytes(), "message C"},
        {"name length 0", zeroNameLength, "message C"},
        {"name length beyond the file", hugeNameLength, "message C"},
        {"name cut off", good.substr(0, 30), "message C"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        AppSettings settings;
        ScriptedLoadUi ui;
        ui.languages = {languageGerman, languageEnglish};
        decodeSettings(settings, ui, item.bytes);
        EXPECT_EQ(ui.steps, (std::vector<std::string>{"language", item.message, "language"}));
        EXPECT_EQ(ui.messageLanguages, std::vector<UiLanguage>{languageGerman});
        expectDefaults(settings, languageEnglish);
    }
}

TEST(SettingsFile, ProductNameInOtherLetterCaseIsAccepted) {
    LayoutBytes out;
    out.header(1, 0, "HALVERNSTACK zavrin");
    appendDefaultFront(out, 1);
    out.i32(0);
    appendDefaultTail(out);
    AppSettings settings;
    ScriptedLoadUi ui;
    decodeSettings(settings, ui, out.bytes());
    EXPECT_TRUE(ui.steps.empty());
    EXPECT_EQ(settings.language, languageGerman);
    EXPECT_EQ(settings.logging.entryFormat, englishEntryFormat) << "the stored text wins";
}

TEST(SettingsFile, OtherVersionAsksWhetherToLoadAnyway) {
    LayoutBytes version11;
    version11.header(1, 1);
    appendDefaultFront(version11);
    version11.i32(1);
    version11.byte(1).i32(6).byte(0).byte(0).text("lo").octets(127, 0, 0, 1).u16(1).text("h");
    version11.u16(2).i32(3).i32(4000).byte(0).byte(0).i32(0).i32(0);
    appendDefaultTail(version11);
    const std::string noVersion = defaultFileBytes().substr(0, 16 + 4 + 20 + 6);

    {
        SCOPED_TRACE("Yes loads the body as this layout");
        AppSettings settings;
        ScriptedLoadUi ui;
        ui.languages = {languageGerman};
        ui.loadAnyway = true;
        decodeSettings(settings, ui, version11.bytes());
        EXPECT_EQ(ui.steps, (std::vector<std::string>{"language", "question D"}));
        EXPECT_EQ(ui.messageLanguages, std::vector<UiLanguage>{languageGerman});
        ASSERT_EQ(settings.operationCount, 1);
        EXPECT_EQ(settings.operations[0]->localInterfaceText, "lo");
        EXPECT_EQ(settings.operations[0]->maxSessions, 3);
        EXPECT_EQ(settings.language, languageEnglish) << "the stored language";
    }
    for (const std::string* bytes : {&version11.bytes(), &noVersion}) {
        SCOPED_TRACE("No gives the defaults after a second language question");
        AppSettings settings;
        ScriptedLoadUi ui;
        ui.languages = {languageEnglish, languageGerman};
        decodeSettings(settings, ui, *bytes);
        EXPECT_EQ(ui.steps, (std::vector<std::string>{"language", "question D", "language"}));
        expectDefaults(settings, languageGerman);
    }
}

// Where each of the first three operations of the rich record starts and ends in its file.
struct OperationSpans {
    size_t begin[3];
    size_t end[3];
};

OperationSpans spansOf(const std::string& bytes) {
    // Sizes from the layout: header, items 1 to 8, then each record's fields.
    OperationSpans spans{};
    AppSettings settings;
    fillRichRecord(settings);
    size_t position = 64 + 4 + 1 + 4 + settings.reservedText.size() + 1 + 16 + 4 + 24 + 24 + 4;
    for (int i = 0; i < 3; ++i) {
        const ForwardingOperation& op = *settings.operations[i];
        spans.begin[i] = position;
        position += 1 + 4 + 1 + 1 + 5 + op.localInterfaceText.size() + 4 + 2 + 5 +
                    op.remoteHost.size() + 2 + 4 + 4 + 1 + 1;
        position += 4 + 8 * (op.allowList ? op.allowList->ranges.size() : 0);
        position += 4 + 8 * (op.blockList ? op.blockList->ranges.size() : 0);
        spans.end[i] = position;
    }
    EXPECT_LT(spans.end[2], bytes.size());
    return spans;
}

TEST(SettingsFile, FileCutInsideTheThirdOperationKeepsTwoAndValidValues) {
    AppSettings original;
    fillRichRecord(original);
    const std::string bytes = encodeSettings(original);
    const OperationSpans spans = spansOf(bytes);
    // Cutting just after the second record's last byte must still read two records.
    for (size_t cut = spans.begin[2]; cut < spans.end[2]; ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        AppSettings settings;
        ScriptedLoadUi ui;
        decodeSettings(settings, ui, std::string_view(bytes).substr(0, cut));
        EXPECT_TRUE(ui.steps.empty());
        ASSERT_EQ(settings.operationCount, 2);
        ASSERT_EQ(settings.operations.size(), 2u);
        expectSameOperation(*original.operations[0], *settings.operations[0]);
        expectSameOperation(*original.operations[1], *settings.operations[1]);
        EXPECT_EQ(settings.runningAtLoad, 0) << "the third, running record was discarded";
        EXPECT_EQ(settings.language, languageGerman);
        EXPECT_EQ(settings.windowRect, original.windowRect);
        // Fields after the cut hold their defaults, by the stored language.
        EXPECT_EQ(settings.newMaxSessions, 100);
        EXPECT_EQ(settings.restartPolicy, 1);
        EXPECT_TRUE(settings.trayOnlyWhenMinimized);
        EXPECT_EQ(settings.logging.dateTimeFormat, "%Y.%MY.%D - %H24:%MN:%S.%MS");
        EXPECT_EQ(settings.logging.entryFormat, germanEntryFormat);
        EXPECT_EQ(settings.logging.flushIntervalSeconds, 10u);
    }
}

TEST(SettingsFile, EveryShorterFileLoadsQuietly) {
    AppSettings original;
    fillRichRecord(original);
    const std::string bytes = encodeSettings(original);
    for (size_t cut = 64; cut < bytes.size(); ++cut) {
        AppSettings settings;
        ScriptedLoadUi ui;
        decodeSettings(settings, ui, std::string_view(bytes).substr(0, cut));
        ASSERT_TRUE(ui.steps.empty()) << cut;
        ASSERT_EQ(settings.operationCount, static_cast<int32_t>(settings.operations.size()));
    }
}

TEST(SettingsFile, UnusableLengthsEndTheLoadLikeAFileThatEndsThere) {
    AppSettings original;
    fillRichRecord(original);
    const std::string bytes = encodeSettings(original);
    const OperationSpans spans = spansOf(bytes);
    const size_t reservedTextLength = 64 + 4 + 1;
    const ForwardingOperation& third = *original.operations[2];
    const size_t thirdAllowLength = spans.begin[2] + 1 + 4 + 1 + 1 + 5 +
                                    third.localInterfaceText.size() + 4 + 2 + 5 +
                                    third.remoteHost.size() + 2 + 4 + 4 + 1 + 1;
    const size_t thirdBlockLength = thirdAllowLength + 4 + 16;
    ASSERT_EQ(bytes.substr(thirdAllowLength, 4), std::string("\x10\0\0\0", 4));
    ASSERT_EQ(bytes.substr(thirdBlockLength, 4), std::string("\x08\0\0\0", 4));

    const int64_t remainingAfterText = static_cast<int64_t>(bytes.size() - reservedTextLength - 4);
    struct Case {
        const char* name;
        size_t offset;
        int64_t length;
        int operations;
    };
    const Case cases[] = {
        {"text length 0", reservedTextLength, 0, 0},
        {"text length -1", reservedTextLength, -1, 0},
        {"text length most negative", reservedTextLength, INT32_MIN, 0},
        {"text length largest", reservedTextLength, INT32_MAX, 0},
        {"text length one beyond the file", reservedTextLength, remainingAfterText + 1, 0},
        {"list length -4", thirdAllowLength, -4, 2},
        {"list length largest", thirdAllowLength, INT32_MAX, 2},
        {"list length beyond the file", thirdBlockLength,
         static_cast<int64_t>(bytes.size() - thirdBlockLength - 4 + 1), 2},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        std::string damaged = bytes;
        const auto value = static_cast<uint32_t>(item.length);
        for (int i = 0; i < 4; ++i)
            damaged[item.offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        AppSettings settings;
        ScriptedLoadUi ui;
        decodeSettings(settings, ui, damaged);
        EXPECT_TRUE(ui.steps.empty());
        EXPECT_EQ(settings.operationCount, item.operations);
        EXPECT_EQ(settings.operations.size(), static_cast<size_t>(item.operations));
        EXPECT_EQ(settings.reservedByte, 0xA5);
        EXPECT_EQ(settings.newMaxSessions, 100);
    }
    // A text length that exactly fits still reads.
    AppSettings settings;
    ScriptedLoadUi ui;
    decodeSettings(settings, ui, bytes);
    EXPECT_EQ(settings.operationCount, 3);
}

TEST(SettingsFile, AddressListsKeepTheirStoredFormAndEndAtTheirFirstZero) {
    struct Case {
        const char* name;
        std::vector<std::array<int, 4>> stored;
        int extraBytes;
        std::vector<IpRange> expected;
    };
    const uint32_t a = address("1.1.1.1");
    const uint32_t b = address("2.2.2.2");
    const uint32_t c = address("3.3.3.3");
    const Case cases[] = {
        {"pairs", {{1, 1, 1, 1}, {2, 2, 2, 2}}, 0, {{a, b}}},
        {"odd last value gets a to of 0",
         {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}},
         0,
         {{a, b}, {c, 0}}},
        {"a from of 0 ends the list",
         {{1, 1, 1, 1}, {2, 2, 2, 2}, {0, 0, 0, 0}, {3, 3, 3, 3}},
         0,
         {{a, b}}},
        {"a length beyond whole values drops the rest", {{1, 1, 1, 1}, {2, 2, 2, 2}}, 3, {{a, b}}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        LayoutBytes out;
        out.header();
        appendDefaultFront(out);
        out.i32(1).byte(0).i32(6).byte(0).byte(0).text("").i32(0).u16(1).text("").u16(2);
        out.i32(100).i32(60000).byte(0).byte(1);
        out.i32(static_cast<int64_t>(item.stored.size() * 4) + item.extraBytes);
        for (const auto& octets : item.stored)
            out.octets(octets[0], octets[1], octets[2], octets[3]);
        for (int i = 0; i < item.extraBytes; ++i)
            out.byte(9);
        out.i32(0);
        appendDefaultTail(out);
        AppSettings settings;
        ScriptedLoadUi ui;
        decodeSettings(settings, ui, out.bytes());
        ASSERT_EQ(settings.operationCount, 1);
        ASSERT_TRUE(settings.operations[0]->allowList.has_value());
        EXPECT_EQ(settings.operations[0]->allowList->ranges, item.expected);
        ASSERT_TRUE(settings.operations[0]->blockList.has_value());
        EXPECT_TRUE(settings.operations[0]->blockList->empty());
        EXPECT_EQ(settings.newMaxSessions, 100) << "the rest of the file was read";
        EXPECT_EQ(settings.restartPolicy, 1);
    }
}

TEST(SettingsFile, RunningAtLoadCountsStoredRunningMarks) {
    AppSettings original;
    for (bool running : {true, false, true}) {
        auto operation = makeOperation(protocolTcp, 1000);
        operation->storedRunning = running;
        original.operations.push_back(std::move(operation));
    }
    original.operationCount = 3;
    AppSettings loaded;
    ScriptedLoadUi ui;
    decodeSettings(loaded, ui, encodeSettings(original));
    EXPECT_EQ(loaded.runningAtLoad, 2);
    ASSERT_EQ(loaded.operationCount, 3);
    EXPECT_TRUE(loaded.operations[0]->storedRunning);
    EXPECT_FALSE(loaded.operations[1]->storedRunning);
    EXPECT_TRUE(loaded.operations[2]->storedRunning);
}

TEST(SettingsFile, StoredCountAlwaysMatchesTheRecordsWritten) {
    AppSettings settings;
    settings.operations.push_back(makeOperation(protocolTcp, 1));
    settings.operationCount = 5; // a stale count must not make a reader lose the fields after it
    AppSettings loaded;
    ScriptedLoadUi ui;
    decodeSettings(loaded, ui, encodeSettings(settings));
    EXPECT_EQ(loaded.operationCount, 1);
    EXPECT_EQ(loaded.restartPolicy, settings.restartPolicy);
}

TEST(SettingsFile, SaveIntoAMissingFolderWritesNothing) {
    test::TemporaryDirectory folder;
    AppSettings settings;
    EXPECT_FALSE(saveSettings(settings, folder.file("missing/zavrin.QKX")));
    EXPECT_TRUE(folderEntries(folder.path()).empty());
}

TEST(SettingsFile, SaveReplacesTheOldFileAndKeepsItsModeAndOwner) {
    test::TemporaryDirectory folder;
    const std::string path = folder.file("zavrin.QKX");
    test::writeFile(path, "old");
    test::handToUnprivileged(path); // as root: a file of another user, which must stay theirs
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const struct stat before = statusOf(path);
    AppSettings settings;
    ASSERT_TRUE(saveSettings(settings, path));
    EXPECT_EQ(test::readFile(path), encodeSettings(settings));
    const struct stat after = statusOf(path);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(folderEntries(folder.path()).size(), 1u);
}

TEST(SettingsFile, LinkedSettingsFileStaysALinkAndItsTargetGetsEverySave) {
    test::TemporaryDirectory folder;
    std::filesystem::create_directory(folder.file("dotfiles"));
    const std::string target = folder.file("dotfiles/zavrin.QKX");
    const std::string path = folder.file("zavrin.QKX");
    ASSERT_EQ(::symlink("dotfiles/zavrin.QKX", path.c_str()), 0);

    AppSettings settings;
    applyDefaultSettings(settings);
    for (const int policy : {2, 0}) {
        SCOPED_TRACE(policy);
        settings.restartPolicy = policy;
        ASSERT_TRUE(saveSettings(settings, path));
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_EQ(test::readFile(target), encodeSettings(settings));
        AppSettings loaded;
        ScriptedLoadUi ui;
        loadSettings(loaded, ui, path);
        EXPECT_EQ(loaded.restartPolicy, policy);
    }
    EXPECT_EQ(folderEntries(folder.path()).size(), 2u);
    EXPECT_EQ(folderEntries(folder.file("dotfiles")).size(), 1u);
}

TEST(SettingsFile, SaveLeavesAFileTheUserMayNotWriteAsItWas) {
    struct Case {
        const char* name;
        bool unprivileged; // saved by an ordinary user, for whom the mode bits are the rule
    };
    for (const Case c :
         {Case{"read-only file (0444)", false}, Case{"read-only file of an ordinary user", true}}) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        ::chmod(folder.path().c_str(), 0755);
        const std::string path = folder.file("zavrin.QKX");
        test::writeFile(path, "frozen");
        test::handToUnprivileged(folder.path());
        test::handToUnprivileged(path);
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        const struct stat before = statusOf(path);
        AppSettings settings;
        const auto save = [&] { return saveSettings(settings, path) ? 1 : 0; };
        const int saved = c.unprivileged ? test::runUnprivileged(save) : save();
        ASSERT_NE(saved, test::couldNotDropRights) << "could not become an ordinary user";
        EXPECT_EQ(saved, 0) << "the save reported success";
        EXPECT_EQ(test::readFile(path), "frozen");
        const struct stat after = statusOf(path);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, 0444u);
        EXPECT_EQ(folderEntries(folder.path()).size(), 1u);
    }
}

TEST(SettingsFile, SaveInAReadOnlyFolderRewritesTheWritableFileInPlace) {
    test::TemporaryDirectory folder;
    ::chmod(folder.path().c_str(), 0755);
    const std::string programFolder = folder.file("program");
    std::filesystem::create_directory(programFolder);
    const std::string path = programFolder + "/zavrin.QKX";
    test::writeFile(path, std::string(5000, 'o'));
    test::handToUnprivileged(path);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(programFolder.c_str(), 0555), 0);
    const struct stat before = statusOf(path);

    AppSettings settings;
    applyDefaultSettings(settings);
    settings.restartPolicy = 2;
    const int saved = test::runUnprivileged([&] { return saveSettings(settings, path) ? 0 : 1; });
    ::chmod(programFolder.c_str(), 0755);
    ASSERT_NE(saved, test::couldNotDropRights) << "could not become an ordinary user";
    EXPECT_EQ(saved, 0) << "the save failed";
    EXPECT_EQ(test::readFile(path), encodeSettings(settings));
    const struct stat after = statusOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(folderEntries(programFolder).size(), 1u);
}

TEST(SettingsFile, MessagesHaveBothLanguages) {
    EXPECT_STREQ(settingsMessageText(SettingsMessage::NotOfThisProgram, languageEnglish),
                 "The saved settings file is not of this program, default settings will be used.");
    EXPECT_STREQ(settingsMessageText(SettingsMessage::NotOfHalvernstack, languageGerman),
                 settingsMessageText(SettingsMessage::NotOfThisProgram, languageGerman));
    EXPECT_STREQ(loadAnywayTitle(languageGerman), "Last irgendwie?");
    EXPECT_STREQ(loadAnywayText(languageEnglish),
                 "The saved settings file is not of this version, load anyway?");
}

} // namespace
} // namespace zavrin
