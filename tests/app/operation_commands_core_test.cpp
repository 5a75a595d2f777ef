// The core parts of the operation commands, as a caller without the dialogs uses them: what an
// edit carries over, and the refusals the window's messages are made from.
#include "app/main_window_fixture.h"
#include "app/main_window_menus.h"
#include "app/operation_commands.h"
#include "dialogs/operation_options_dialog.h"
#include "gui_support/modal_answerer.h"
#include "platform/socket_address.h"
#include "platform/thread_start.h"
#include "support/engine_support.h"

#include <functional>
#include <optional>
#include <ostream>

#include <QMessageBox>
#include <QPushButton>

using namespace zavrin;
using namespace zavrin::test;

namespace zavrin {

[[maybe_unused]] void PrintTo(Refusal refusal, std::ostream* out) {
    constexpr const char* names[] = {"None", "NoItemSelected", "NotWhileStopping", "NotRunning",
                                     "NoWorker"};
    *out << names[static_cast<int>(refusal)];
}

namespace {

std::string dotted(uint32_t networkOrder) {
    const uint32_t host = hostOrder(networkOrder);
    return std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 0xFF) + "." +
           std::to_string((host >> 8) & 0xFF) + "." + std::to_string(host & 0xFF);
}

void printList(std::ostream* out, const char* name, const std::optional<FilterList>& list) {
    *out << " " << name << "=";
    if (!list) {
        *out << "none";
        return;
    }
    for (const IpRange& range : list->ranges)
        *out << "[" << dotted(range.from) << "-" << dotted(range.to) << "]";
}

} // namespace

[[maybe_unused]] void PrintTo(const OperationConfig& c, std::ostream* out) {
    *out << "protocol=" << c.protocol << " localAddress=" << dotted(c.localAddress)
         << " localPort=" << c.localPort << " remoteHost=\"" << c.remoteHost
         << "\" localInterfaceText=\"" << c.localInterfaceText << "\" remotePort=" << c.remotePort
         << " maxSessions=" << c.maxSessions << " bounce=" << c.bounce
         << " udpTimeoutMs=" << c.udpTimeoutMs << " forwardIcmp=" << c.forwardIcmp
         << " applyFilters=" << c.applyFilters;
    printList(out, "allowList", c.allowList);
    printList(out, "blockList", c.blockList);
}

} // namespace zavrin

namespace {

// Every configuration field of an operation: what an edit must carry over.
using Configuration = OperationConfig;

const Configuration& configurationOf(const ForwardingOperation& operation) {
    return operation.config();
}

std::unique_ptr<ForwardingOperation> operationWith(const Configuration& c) {
    return std::make_unique<ForwardingOperation>(c);
}

FilterList rangeList(uint8_t last) {
    return FilterList{{IpRange{ipv4(10, 0, 0, 1), ipv4(10, 0, 0, last)}}};
}

// A TCP operation on 127.0.0.1, on a port the system picks when it starts, with filter lists.
Configuration baseConfiguration() {
    Configuration c;
    c.protocol = protocolTcp;
    c.localAddress = ipv4(127, 0, 0, 1);
    c.localPort = 0;
    c.remoteHost = "127.0.0.1";
    c.localInterfaceText = "";
    c.remotePort = 9;
    c.maxSessions = 100;
    c.bounce = false;
    c.udpTimeoutMs = 60000;
    c.forwardIcmp = false;
    c.applyFilters = false;
    c.allowList = rangeList(9);
    c.blockList = rangeList(19);
    return c;
}

struct FieldCase {
    const char* field;
    std::function<void(Configuration&)> change;
};

// One case per field, each changing that field alone to a value the engine can start with.
const std::vector<FieldCase>& fieldCases() {
    static const std::vector<FieldCase> cases = {
        {"protocol", [](Configuration& c) { c.protocol = protocolUdp; }},
        {"localAddress", [](Configuration& c) { c.localAddress = ipv4(127, 0, 0, 2); }},
        {"localPort", [](Configuration& c) { c.localPort = unusedTcpPort(); }},
        {"remoteHost", [](Configuration& c) { c.remoteHost = "localhost"; }},
        {"localInterfaceText", [](Configuration& c) { c.localInterfaceText = "127.0.0.1"; }},
        {"remotePort", [](Configuration& c) { c.remotePort = 10; }},
        {"maxSessions", [](Configuration& c) { c.maxSessions = 7; }},
        {"bounce", [](Configuration& c) { c.bounce = true; }},
        {"udpTimeoutMs", [](Configuration& c) { c.udpTimeoutMs = 1500; }},
        {"forwardIcmp", [](Configuration& c) { c.forwardIcmp = true; }},
        {"applyFilters", [](Configuration& c) { c.applyFilters = true; }},
        {"allowList", [](Configuration& c) { c.allowList = rangeList(99); }},
        {"blockList", [](Configuration& c) { c.blockList = std::nullopt; }},
    };
    return cases;
}

class OperationCommandsCoreTest : public MainWindowTest {
protected:
    void TearDown() override {
        if (window) {
            EXPECT_TRUE(processEventsUntil([&] { return core().runningWorkers() == 0; }));
        }
        MainWindowTest::TearDown();
    }

    Operations& core() { return window->core(); }

    // Opens the window over one stored record with `configuration`; returns that record.
    ForwardingOperation& openWith(const Configuration& configuration) {
        settings.operations.push_back(operationWith(configuration));
        settings.operationCount = 1;
        open();
        return *recordAt(0);
    }
};

TEST_F(OperationCommandsCoreTest, EditKeepsEveryConfigurationFieldOfAStoppedAndARunningOperation) {
    for (const bool running : {false, true}) {
        for (const FieldCase& c : fieldCases()) {
            SCOPED_TRACE(std::string(running ? "running, " : "stopped, ") + c.field);
            ForwardingOperation& record = openWith(baseConfiguration());
            if (running) {
                ASSERT_TRUE(core().startOperation(&record).acted());
                ASSERT_TRUE(record.running.load());
            }
            Configuration expected = baseConfiguration();
            c.change(expected);
            ASSERT_NE(expected, baseConfiguration()) << "the case changes its field";

            const CommandResult result = core().editOperation(&record, expected);
            EXPECT_TRUE(result.acted());
            EXPECT_EQ(result.status, RowStatus::Stopping);
            EXPECT_EQ(cell(0, 0), QStringLiteral("Stopping"));
            ASSERT_TRUE(processEventsUntil([&] { return core().runningWorkers() == 0; }));

            EXPECT_EQ(configurationOf(record), expected);
            // A running operation runs again with the new values; a stopped one stays stopped.
            EXPECT_EQ(record.running.load(), running);
            EXPECT_EQ(cell(0, 0), running ? QStringLiteral("Started") : QStringLiteral("Stopped"));
            // The row shows the new values.
            for (Column column : configurationColumns)
                EXPECT_EQ(cell(0, columnIndex(column)),
                          columnText(record, column, settings.language))
                    << columnIndex(column);
            window.reset();
            settings.operations.clear();
        }
    }
}

TEST_F(OperationCommandsCoreTest, CorePartsReturnTheRefusalsTheWindowShows) {
    ForwardingOperation& record = openWith(baseConfiguration());
    ForwardingOperation stranger;

    // Nothing given, or a record the list does not show.
    for (ForwardingOperation* none : {static_cast<ForwardingOperation*>(nullptr), &stranger}) {
        EXPECT_EQ(core().startOperation(none).refusal, Refusal::NoItemSelected);
        EXPECT_EQ(core().stopOperation(none).refusal, Refusal::NoItemSelected);
        EXPECT_EQ(core().deleteOperation(none).refusal, Refusal::NoItemSelected);
        EXPECT_EQ(core().editOperation(none, baseConfiguration()).refusal, Refusal::NoItemSelected);
    }
    EXPECT_EQ(core().stopOperation(&record).refusal, Refusal::NotRunning);
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopped"));

    const CommandResult started = core().startOperation(&record);
    EXPECT_TRUE(started.acted());
    EXPECT_EQ(started.status, RowStatus::Started);
    EXPECT_EQ(cell(0, 0), QStringLiteral("Started"));
    // Not the marked row: the panel stays on what it showed (nothing), not half on this one.
    EXPECT_TRUE(window->panelInputs().selected.bytesPointAt(nullptr));

    // No thread for the worker: the record stays as it was, running.
    {
        const ThreadStartRefusal noThreads("zv-stop");
        EXPECT_EQ(core().stopOperation(&record).refusal, Refusal::NoWorker);
        EXPECT_FALSE(record.stopping.load());
        EXPECT_TRUE(record.running.load());
        EXPECT_EQ(cell(0, 0), QStringLiteral("Started"));
        EXPECT_EQ(core().runningWorkers(), 0);
    }

    // While its stop waits for a session setup of its own, the record is refused by every
    // command that would interfere, and Stop passes over it.
    record.setupsInProgress.fetch_add(1);
    EXPECT_TRUE(core().stopOperation(&record).acted());
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopping"));
    EXPECT_EQ(core().startOperation(&record).refusal, Refusal::NotWhileStopping);
    EXPECT_EQ(core().stopOperation(&record).refusal, Refusal::NotWhileStopping);
    EXPECT_EQ(core().deleteOperation(&record).refusal, Refusal::NotWhileStopping);
    EXPECT_EQ(core().editOperation(&record, baseConfiguration()).refusal,
              Refusal::NotWhileStopping);
    record.setupsInProgress.fetch_sub(1);
    ASSERT_TRUE(processEventsUntil([&] { return cell(0, 0) == QStringLiteral("Stopped"); }));
    EXPECT_TRUE(processEventsUntil([&] { return core().runningWorkers() == 0; }));

    // The messages a window makes of them.
    const auto text = [](OperationCommand command, Refusal refusal) {
        const std::optional<RefusalMessage> message = refusalMessage(command, refusal);
        return message ? std::string(message->title.english) + ": " + message->text.english
                       : std::string("(silent)");
    };
    EXPECT_EQ(text(OperationCommand::Edit, Refusal::NotWhileStopping),
              "Not while stopping: You may not edit this item while it is stopping.");
    EXPECT_EQ(text(OperationCommand::Delete, Refusal::NotWhileStopping),
              "Not while stopping: You may not delete this item while it is stopping.");
    EXPECT_EQ(text(OperationCommand::Start, Refusal::NotWhileStopping),
              "Not while stopping: You may not start this item while it is stopping.");
    EXPECT_EQ(text(OperationCommand::Stop, Refusal::NoItemSelected),
              "No item selected: There is no currently selected port forwarding operation.");
    EXPECT_EQ(text(OperationCommand::Stop, Refusal::NotWhileStopping), "(silent)");
    EXPECT_EQ(text(OperationCommand::Stop, Refusal::NotRunning), "(silent)");
}

TEST_F(OperationCommandsCoreTest, CoreAddAndDeleteLeaveTheSameListAndSavedSettingsAsTheWindow) {
    openWith(baseConfiguration());
    Configuration added = baseConfiguration();
    added.remoteHost = "added.example";
    EXPECT_EQ(core().addOperation(operationWith(added)), 0);
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(cell(0, 4), QStringLiteral("added.example"));
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopped"));
    EXPECT_EQ(recordAt(0)->refs.counters, &window->panelInputs().counters);

    EXPECT_TRUE(core().deleteOperation(recordAt(1)).acted());
    ASSERT_TRUE(processEventsUntil([&] { return rows() == 1; }));
    EXPECT_TRUE(processEventsUntil([&] { return core().runningWorkers() == 0; }));

    window->close();
    ASSERT_EQ(exitCodes, (std::vector<int>{0}));
    ASSERT_EQ(settings.operations.size(), 1u);
    EXPECT_EQ(configurationOf(*settings.operations[0]), added);
}

// A request that arrives while the options dialog of a record is open (the dialog's loop runs
// the window's thread) must not take the record away under the dialog.
TEST_F(OperationCommandsCoreTest, ARecordWhoseDialogIsOpenIsRefusedToOtherCallers) {
    ForwardingOperation& record = openWith(baseConfiguration());
    window->show();
    list().selectRow(0);
    CommandResult duringEdit;
    CommandResult duringConfirmation;
    ModalAnswerer answerer;
    answerer.onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<dialogs::OperationOptionsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        duringEdit = core().deleteOperation(&record);
        dialog->cancelButton()->click();
    });
    window->runCommand(commandEdit);
    EXPECT_EQ(duringEdit.refusal, Refusal::NotWhileStopping);
    ASSERT_EQ(rows(), 1);

    // The confirmation is a message box; it is answered No after the request.
    bool asked = false;
    QTimer whileAsked;
    whileAsked.setInterval(10);
    QObject::connect(&whileAsked, &QTimer::timeout, &whileAsked, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || asked)
            return;
        asked = true;
        duringConfirmation = core().startOperation(&record);
        EXPECT_TRUE(pressButton(box, QStringLiteral("No")));
    });
    whileAsked.start();
    window->runCommand(commandDelete);
    ASSERT_TRUE(asked);
    EXPECT_EQ(duringConfirmation.refusal, Refusal::NotWhileStopping);
    EXPECT_FALSE(record.running.load());
    ASSERT_EQ(rows(), 1);

    // Once the dialogs have closed the record is free again.
    EXPECT_TRUE(core().startOperation(&record).acted());
}

} // namespace
