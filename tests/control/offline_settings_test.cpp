// The commands that work on a settings file without a running program: real files in a
// temporary folder, written and read back with the storage library.
#include "control/control_texts.h"
#include "control/offline_settings.h"
#include "platform/key_store.h"
#include "platform/product_identity.h"
#include "platform/socket_address.h"
#include "storage/settings_file.h"
#include "storage/settings_test_support.h"
#include "support/test_support.h"

#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace zavrin::control {
namespace {

QLatin1StringView key(const char* name) {
    return QLatin1StringView(name);
}

std::unique_ptr<ForwardingOperation> operation(uint32_t protocol, uint16_t localPort,
                                               const std::string& remoteHost, uint16_t remotePort) {
    auto record = std::make_unique<ForwardingOperation>();
    record->protocol = protocol;
    record->localPort = localPort;
    record->remoteHost = remoteHost;
    record->remotePort = remotePort;
    return record;
}

// A settings file whose rows are, top first, the reverse of `bottomFirst`.
void writeSettings(const std::string& path,
                   std::vector<std::unique_ptr<ForwardingOperation>> bottomFirst,
                   UiLanguage language = languageEnglish) {
    AppSettings settings;
    settings.language = language;
    settings.newLocalPort = 4321;
    settings.newRemoteHost = "template.invalid";
    settings.newMaxSessions = 9;
    settings.newUdpTimeoutMs = 1234;
    for (auto& record : bottomFirst)
        settings.operations.push_back(std::move(record));
    settings.operationCount = static_cast<int32_t>(settings.operations.size());
    ASSERT_TRUE(saveSettings(settings, path));
}

// The file read back as the program reads it.
void readSettings(const std::string& path, AppSettings& settings) {
    test::ScriptedLoadUi ui;
    loadSettings(settings, ui, path);
    ASSERT_TRUE(ui.steps.empty()) << "the file was not accepted";
}

std::vector<uint16_t> localPortsTopFirst(const std::string& path) {
    AppSettings settings;
    readSettings(path, settings);
    std::vector<uint16_t> ports;
    for (const ForwardingOperation* row : rowsTopFirst(settings))
        ports.push_back(row->localPort);
    return ports;
}

Request addRequest(int32_t localPort, const std::string& remote = "127.0.0.1") {
    Request request;
    request.command = Command::Add;
    request.operation.protocol = protocolTcp;
    request.operation.localPort = localPort;
    request.operation.remoteHost = remote;
    request.operation.remotePort = 80;
    return request;
}

bool ok(const QJsonObject& answer) {
    return answer.value(key("ok")).toBool();
}

std::string error(const QJsonObject& answer) {
    return answer.value(key("error")).toString().toStdString();
}

int exitCode(const QJsonObject& answer) {
    return answer.value(key("exit")).toInt();
}

void expectSameConfiguration(const ForwardingOperation& a, const ForwardingOperation& b) {
    EXPECT_EQ(a.bounce, b.bounce);
    EXPECT_EQ(a.protocol, b.protocol);
    EXPECT_EQ(a.localInterfaceText, b.localInterfaceText);
    EXPECT_EQ(a.localAddress, b.localAddress);
    EXPECT_EQ(a.localPort, b.localPort);
    EXPECT_EQ(a.remoteHost, b.remoteHost);
    EXPECT_EQ(a.remotePort, b.remotePort);
    EXPECT_EQ(a.maxSessions, b.maxSessions);
    EXPECT_EQ(a.udpTimeoutMs, b.udpTimeoutMs);
    EXPECT_EQ(a.forwardIcmp, b.forwardIcmp);
    EXPECT_EQ(a.applyFilters, b.applyFilters);
    EXPECT_EQ(a.allowList.value_or(FilterList{}), b.allowList.value_or(FilterList{}));
    EXPECT_EQ(a.blockList.value_or(FilterList{}), b.blockList.value_or(FilterList{}));
}

class OfflineSettingsTest : public ::testing::Test {
protected:
    test::TemporaryDirectory folder;
    std::string path = folder.file("zavrin.QKX");
};

TEST_F(OfflineSettingsTest, AddPutsAStoppedOperationAtTheTopWithRecordDefaults) {
    std::vector<std::unique_ptr<ForwardingOperation>> rows;
    rows.push_back(operation(protocolTcp, 1001, "127.0.0.1", 80)); // bottom row
    rows.push_back(operation(protocolUdp, 1002, "127.0.0.1", 53));
    writeSettings(path, std::move(rows));

    OfflineSettings offline(path);
    const QJsonObject answer = offline.handle(addRequest(1003));
    ASSERT_TRUE(ok(answer)) << error(answer);
    EXPECT_EQ(answer.value(key("number")).toInt(), 1);
    EXPECT_EQ(localPortsTopFirst(path), (std::vector<uint16_t>{1003, 1002, 1001}));

    AppSettings settings;
    readSettings(path, settings);
    const ForwardingOperation& added = *rowsTopFirst(settings)[0];
    EXPECT_FALSE(added.storedRunning);
    EXPECT_EQ(added.maxSessions, 100);
    EXPECT_EQ(added.udpTimeoutMs, 60000);
    EXPECT_EQ(added.remoteHost, "127.0.0.1");
    // The new-operation template is the window's, not a script's.
    EXPECT_EQ(settings.newLocalPort, 4321);
    EXPECT_EQ(settings.newRemoteHost, "template.invalid");
    EXPECT_EQ(settings.newMaxSessions, 9);
    EXPECT_EQ(settings.newUdpTimeoutMs, 1234);
}

TEST_F(OfflineSettingsTest, EditChangesTheGivenFieldsAndKeepsPlaceAndRunningMark) {
    std::vector<std::unique_ptr<ForwardingOperation>> rows;
    rows.push_back(operation(protocolTcp, 1001, "127.0.0.1", 80));
    auto marked = operation(protocolUdp, 1002, "localhost", 53);
    marked->storedRunning = true;
    marked->localInterfaceText = "127.0.0.1";
    marked->localAddress = ipv4(127, 0, 0, 1);
    marked->udpTimeoutMs = 5000;
    rows.push_back(std::move(marked));
    rows.push_back(operation(protocolTcp, 1003, "127.0.0.1", 80));
    writeSettings(path, std::move(rows));

    Request edit;
    edit.command = Command::Edit;
    edit.number = 2;
    edit.operation.maxSessions = 7;
    edit.operation.allowList = FilterList{{{ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 9)}}};
    edit.operation.applyFilters = true;
    OfflineSettings offline(path);
    const QJsonObject answer = offline.handle(edit);
    ASSERT_TRUE(ok(answer)) << error(answer);

    AppSettings settings;
    readSettings(path, settings);
    EXPECT_EQ(settings.runningAtLoad, 1);
    const std::vector<ForwardingOperation*> rowsRead = rowsTopFirst(settings);
    ASSERT_EQ(rowsRead.size(), 3u);
    const ForwardingOperation& edited = *rowsRead[1];
    EXPECT_TRUE(edited.storedRunning);
    EXPECT_EQ(edited.localPort, 1002);
    EXPECT_EQ(edited.maxSessions, 7);
    EXPECT_EQ(edited.udpTimeoutMs, 5000);
    EXPECT_EQ(edited.protocol, protocolUdp);
    EXPECT_EQ(edited.remoteHost, "localhost");
    EXPECT_EQ(edited.localAddress, ipv4(127, 0, 0, 1));
    EXPECT_TRUE(edited.applyFilters);
    EXPECT_EQ(edited.allowList->ranges.size(), 1u);
    EXPECT_EQ(rowsRead[0]->localPort, 1003);
    EXPECT_EQ(rowsRead[2]->localPort, 1001);
}

TEST_F(OfflineSettingsTest, RemoveTakesTheRowOfItsNumber) {
    std::vector<std::unique_ptr<ForwardingOperation>> rows;
    for (uint16_t port : {1001, 1002, 1003}) {
        rows.push_back(operation(protocolTcp, port, "127.0.0.1", 80));
        rows.back()->storedRunning = port == 1002;
    }
    writeSettings(path, std::move(rows));
    Request remove;
    remove.command = Command::Remove;
    remove.number = 2;
    OfflineSettings offline(path);
    ASSERT_TRUE(ok(offline.handle(remove)));
    EXPECT_EQ(localPortsTopFirst(path), (std::vector<uint16_t>{1003, 1001}));
    remove.number = 1;
    ASSERT_TRUE(ok(offline.handle(remove)));
    remove.number = 1;
    ASSERT_TRUE(ok(offline.handle(remove)));
    EXPECT_TRUE(localPortsTopFirst(path).empty());
    const QJsonObject none = offline.handle(remove);
    EXPECT_EQ(exitCode(none), 2);
    EXPECT_EQ(error(none), "there is no operation 1 (there are none)");
}

TEST_F(OfflineSettingsTest, RefusedRequestsLeaveTheFileAsItWas) {
    std::vector<std::unique_ptr<ForwardingOperation>> rows;
    rows.push_back(operation(protocolTcp, 1001, "127.0.0.1", 80));
    rows.push_back(operation(protocolTcp, 1002, "127.0.0.1", 80));
    writeSettings(path, std::move(rows));
    const std::string before = test::readFile(path);

    struct Case {
        const char* name;
        Request request;
        const char* error;
        const char* field;
    };
    Request editMissing;
    editMissing.command = Command::Edit;
    editMissing.number = 3;
    Request editBadHost = editMissing;
    editBadHost.number = 1;
    editBadHost.operation.remoteHost = "nosuch.invalid";
    Request removeMissing;
    removeMissing.command = Command::Remove;
    removeMissing.number = 3;
    Request importBadSecond;
    importBadSecond.command = Command::Import;
    importBadSecond.operations = {addRequest(2001).operation, addRequest(2002).operation};
    importBadSecond.operations[1].udpTimeoutMs = 10;
    importBadSecond.operations[1].protocol = protocolUdp;
    Request addNullRange = addRequest(2003);
    addNullRange.operation.blockList = FilterList{{{0, ipv4(1, 2, 3, 4)}}};
    const Case cases[] = {
        {"add with local port 0", addRequest(0), "The local port must be between 1 and 65535.",
         "localPort"},
        {"add with blank host", addRequest(2000, " "), "Can not resolve NULL host name.",
         "remoteHost"},
        {"add with a NULL range", addNullRange, "The IP address range must not contain a NULL IP.",
         "blockList"},
        {"edit of a row that is not there", editMissing, "there is no operation 3 (1 to 2)", ""},
        {"edit to a host that does not resolve", editBadHost,
         "Unable to resolve host name:\r\nnosuch.invalid\r\n", "remoteHost"},
        {"remove of a row that is not there", removeMissing, "there is no operation 3 (1 to 2)",
         ""},
        {"import whose second operation is refused", importBadSecond,
         "Minimum valid UDP session inactivity timeout is 1000.", "udpTimeoutMs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OfflineSettings offline(path);
        const QJsonObject answer = offline.handle(c.request);
        EXPECT_FALSE(ok(answer));
        EXPECT_EQ(exitCode(answer), 2);
        EXPECT_EQ(error(answer), c.error);
        EXPECT_EQ(answer.value(key("field")).toString().toStdString(), c.field);
        EXPECT_EQ(test::readFile(path), before);
    }
    OfflineSettings offline(path);
    EXPECT_EQ(offline.handle(importBadSecond).value(key("index")).toInt(), 2);
}

TEST_F(OfflineSettingsTest, ALanguageOfTheFileGivesItsMessages) {
    writeSettings(path, {}, languageGerman);
    OfflineSettings offline(path);
    const QJsonObject answer = offline.handle(addRequest(0));
    EXPECT_EQ(error(answer), "Das lokale Port muß zwischen 1 und 65535 sein.");
    EXPECT_EQ(answer.value(key("title")).toString(), QStringLiteral("Invalideinheimischport"));
    Request list;
    const QJsonObject listed = OfflineSettings(path).handle(list);
    EXPECT_TRUE(listed.value(key("operations")).toArray().isEmpty());
    ASSERT_TRUE(ok(OfflineSettings(path).handle(addRequest(80))));
    const QJsonObject row =
        OfflineSettings(path).handle(list).value(key("operations")).toArray()[0].toObject();
    EXPECT_EQ(row.value(key("status")).toString(), QStringLiteral("Gestoppt"));
    EXPECT_EQ(row.value(key("state")).toString(), QStringLiteral("stopped"));
}

TEST_F(OfflineSettingsTest, AMissingFileListsNothingAndAddCreatesItInEnglish) {
    Request list;
    const QJsonObject listed = OfflineSettings(path).handle(list);
    ASSERT_TRUE(ok(listed));
    EXPECT_TRUE(listed.value(key("operations")).toArray().isEmpty());
    EXPECT_EQ(listed.value(key("notice")).toString().toStdString(),
              "there is no settings file " + path);
    EXPECT_FALSE(test::fileExists(path));

    const QJsonObject added = OfflineSettings(path).handle(addRequest(8080));
    ASSERT_TRUE(ok(added)) << error(added);
    EXPECT_EQ(added.value(key("notice")).toString().toStdString(),
              "created the settings file " + path + " (English)");
    AppSettings settings;
    readSettings(path, settings);
    EXPECT_EQ(settings.language, languageEnglish);
    EXPECT_EQ(settings.columnWidths, defaultColumnWidths(languageEnglish));
    EXPECT_EQ(settings.restartPolicy, 1);
    EXPECT_FALSE(settings.agreementAccepted);
    ASSERT_EQ(settings.operations.size(), 1u);
    EXPECT_EQ(settings.operations[0]->localPort, 8080);

    const QJsonObject nowhere =
        OfflineSettings(folder.file("no/such/folder.QKX")).handle(addRequest(8080));
    EXPECT_EQ(exitCode(nowhere), 1);
    EXPECT_NE(error(nowhere).find("could not be written"), std::string::npos);
}

TEST_F(OfflineSettingsTest, AFileTheProgramWouldRefuseIsRefusedWithItsMessageAndKept) {
    AppSettings german;
    german.language = languageGerman;
    const std::string good = encodeSettings(german);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    std::string otherTag = good;
    otherTag[0] = 'x';
    std::string otherName = good;
    otherName[20] = 'X';
    std::string otherVersion = good;
    otherVersion[44] = 1;
    const Case cases[] = {
        {"too short", good.substr(0, 10),
         "The saved settings file is not of this program, default settings will be used."},
        {"other tag", otherTag,
         "The saved settings file is not of Halvernstack Software, default settings will be "
         "used."},
        {"other name", otherName,
         "The saved settings file is either not of this program, or is not a saved settings "
         "file, default settings will be used."},
        {"other version, German body", otherVersion,
         "Die gespeicherte Einstellungen Datei ist nicht von dieser Version, Last irgendwie?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(path, c.bytes);
        for (const Request& request : {Request{}, addRequest(8080)}) {
            const QJsonObject answer = OfflineSettings(path).handle(request);
            EXPECT_FALSE(ok(answer));
            EXPECT_EQ(exitCode(answer), 2);
            EXPECT_EQ(error(answer), path + ": " + c.message);
            EXPECT_EQ(test::readFile(path), c.bytes);
        }
    }
    ASSERT_EQ(::mkdir(folder.file("folder.QKX").c_str(), 0700), 0);
    const QJsonObject folderAnswer = OfflineSettings(folder.file("folder.QKX")).handle(Request{});
    EXPECT_EQ(exitCode(folderAnswer), 1);
    EXPECT_NE(error(folderAnswer).find("not a regular file"), std::string::npos);
}

TEST_F(OfflineSettingsTest, ExportThenImportIntoAnEmptyFileGivesTheSameOperations) {
    std::vector<std::unique_ptr<ForwardingOperation>> rows;
    auto udp = operation(protocolUdp, 5353, "localhost", 53);
    udp->localInterfaceText = "127.0.0.1";
    udp->localAddress = ipv4(127, 0, 0, 1);
    udp->udpTimeoutMs = 4500;
    udp->forwardIcmp = true;
    udp->maxSessions = 3;
    udp->storedRunning = true;
    rows.push_back(std::move(udp));
    auto bounce = operation(protocolTcp, 2222, "", 22);
    bounce->bounce = true;
    bounce->applyFilters = true;
    bounce->allowList = FilterList{
        {{ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 9)}, {ipv4(192, 168, 1, 1), ipv4(192, 168, 1, 1)}}};
    bounce->blockList = FilterList{{{ipv4(10, 0, 0, 5), ipv4(10, 0, 0, 5)}}};
    rows.push_back(std::move(bounce));
    auto filtersOff = operation(protocolTcp, 8080, "127.0.0.1", 80);
    filtersOff->blockList = FilterList{{{ipv4(1, 2, 3, 4), ipv4(1, 2, 3, 8)}}};
    rows.push_back(std::move(filtersOff));
    writeSettings(path, std::move(rows));

    Request exportRequest;
    exportRequest.command = Command::Export;
    const QJsonObject exported = OfflineSettings(path).handle(exportRequest);
    ASSERT_TRUE(ok(exported));
    const QByteArray document =
        QJsonDocument(QJsonObject{{key("operations"), exported.value(key("operations"))}}).toJson();
    Request import;
    import.command = Command::Import;
    Result<std::vector<OperationPatch>> read = parseExportDocument(document);
    ASSERT_TRUE(read) << read.text();
    import.operations = std::move(read).value();

    const std::string copy = folder.file("copy.QKX");
    const QJsonObject imported = OfflineSettings(copy).handle(import);
    ASSERT_TRUE(ok(imported)) << error(imported);
    EXPECT_EQ(imported.value(key("numbers")).toArray(), (QJsonArray{1, 2, 3}));

    AppSettings original;
    readSettings(path, original);
    AppSettings again;
    readSettings(copy, again);
    const auto originalRows = rowsTopFirst(original);
    const auto againRows = rowsTopFirst(again);
    ASSERT_EQ(againRows.size(), originalRows.size());
    for (size_t i = 0; i < originalRows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        expectSameConfiguration(*originalRows[i], *againRows[i]);
        // Running marks are the program's to keep, not part of an export.
        EXPECT_FALSE(againRows[i]->storedRunning);
    }
    EXPECT_EQ(again.runningAtLoad, 0);
}

TEST_F(OfflineSettingsTest, ImportedOperationsGoOnTopInTheirOwnOrder) {
    std::vector<std::unique_ptr<ForwardingOperation>> rows;
    rows.push_back(operation(protocolTcp, 1001, "127.0.0.1", 80));
    writeSettings(path, std::move(rows));
    Request import;
    import.command = Command::Import;
    for (int32_t port : {2001, 2002, 2003})
        import.operations.push_back(addRequest(port).operation);
    ASSERT_TRUE(ok(OfflineSettings(path).handle(import)));
    EXPECT_EQ(localPortsTopFirst(path), (std::vector<uint16_t>{2001, 2002, 2003, 1001}));

    // Nothing to import creates no file.
    import.operations.clear();
    const std::string absent = folder.file("absent.QKX");
    const QJsonObject nothing = OfflineSettings(absent).handle(import);
    ASSERT_TRUE(ok(nothing));
    EXPECT_TRUE(nothing.value(key("numbers")).toArray().isEmpty());
    EXPECT_FALSE(test::fileExists(absent));
}

TEST_F(OfflineSettingsTest, CommandsOfTheRunningProgramAnswerThatNoneRuns) {
    for (const Command command :
         {Command::Start, Command::Stop, Command::Status, Command::Sessions, Command::Disconnect}) {
        Request request;
        request.command = command;
        request.number = 1;
        const QJsonObject answer = OfflineSettings(path).handle(request);
        EXPECT_EQ(exitCode(answer), 3) << commandName(command);
        EXPECT_EQ(error(answer), "no program is running");
    }
    EXPECT_FALSE(test::fileExists(path));
}

TEST(DefaultSettingsFile, TheInstalledCopyWhereItStillIsElseTheProgramBesideZavrinctl) {
    test::TemporaryDirectory root;
    KeyStore keyStore(root.file("keystore"));
    const std::string companion = root.file("build/zavrinctl");
    ASSERT_EQ(::mkdir(root.file("build").c_str(), 0755), 0);
    EXPECT_EQ(defaultSettingsFile(keyStore.root(), companion), root.file("build/zavrin.QKX"));

    const std::string installed =
        root.file("build/" + std::string(product::installedExecutableName));
    test::writeFile(installed, "program");
    ::chmod(installed.c_str(), 0755);
    EXPECT_EQ(defaultSettingsFile(keyStore.root(), companion), installed + ".QKX");

    ASSERT_EQ(::mkdir(root.file("opt").c_str(), 0755), 0);
    const std::string elsewhere = root.file("opt/HalvernstackZAVRINv1.0");
    ASSERT_TRUE(
        keyStore.setValue(product::productKey, product::installedPathValueName, elsewhere).ok());
    // Uninstalled: the key stays, the copy is gone.
    EXPECT_EQ(defaultSettingsFile(keyStore.root(), companion), installed + ".QKX");
    test::writeFile(elsewhere, "program");
    ::chmod(elsewhere.c_str(), 0755);
    EXPECT_EQ(defaultSettingsFile(keyStore.root(), companion), elsewhere + ".QKX");
}

} // namespace
} // namespace zavrin::control
