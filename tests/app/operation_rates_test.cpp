// Every operation's data rates, on ticks driven by the test: the panel's smoothing for each
// record of the list, beside the panel's own averagers and without touching them.
#include "app/status_panel.h"
#include "core/operation_rates.h"
#include "core/operations.h"
#include "core/rate_format.h"
#include "storage/app_settings.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

struct Rows {
    Operations list;

    ForwardingOperation& add() {
        auto record = std::make_unique<ForwardingOperation>();
        ForwardingOperation& added = *record;
        list.insertAtTop(std::move(record), RowStatus::Stopped);
        return added;
    }
};

TEST(OperationRates, EachRecordIsSmoothedOnItsOwnFromTheTotalsItWasFirstSeenWith) {
    Rows rows;
    ForwardingOperation& first = rows.add();
    OperationRates rates;
    first.bytesFromConnectors.store(5000); // before any tick: not a rate of the next tick
    rates.tick(rows.list);
    EXPECT_EQ(rates.of(&first).fromConnectors, 0.0);

    ForwardingOperation& second = rows.add();
    // Per tick (500 ms): the first 1000 bytes up and 100 down, the second 300 up.
    struct Step {
        double firstUp, firstDown, secondUp;
        double firstUpRate, firstDownRate, secondUpRate; // bytes per second
    };
    const Step steps[] = {
        {6000, 100, 300, 2000, 200, 0},   // the second is seen for the first time
        {7000, 200, 600, 2000, 200, 600}, // average of two ticks for the first
        {7000, 200, 900, 4000.0 / 3, 400.0 / 3, 600},
        {1000, 200, 900, 0, 100, 400}, // the first restarted: its total went down
    };
    for (const Step& step : steps) {
        first.bytesFromConnectors.store(step.firstUp);
        first.bytesFromRemote.store(step.firstDown);
        second.bytesFromConnectors.store(step.secondUp);
        rates.tick(rows.list);
        EXPECT_DOUBLE_EQ(rates.of(&first).fromConnectors, step.firstUpRate);
        EXPECT_DOUBLE_EQ(rates.of(&first).fromRemote, step.firstDownRate);
        EXPECT_DOUBLE_EQ(rates.of(&second).fromConnectors, step.secondUpRate);
    }

    // A record without a row is forgotten; one that comes back starts again.
    std::unique_ptr<ForwardingOperation> taken = rows.list.remove(&second);
    rates.tick(rows.list);
    EXPECT_EQ(rates.of(&second).fromConnectors, 0.0);
    rows.list.insertAtTop(std::move(taken), RowStatus::Stopped);
    second.bytesFromConnectors.store(10'000);
    rates.tick(rows.list);
    EXPECT_EQ(rates.of(&second).fromConnectors, 0.0);
}

TEST(OperationRates, GiveWhatThePanelShowsAndLeaveThePanelsAveragesAlone) {
    Rows rows;
    ForwardingOperation& record = rows.add();
    AppSettings settings;
    settings.showBitsPerSecond = true;
    PanelInputs inputs;
    QWidget owner;
    StatusPanel panel(&owner, languageEnglish, inputs.counters, inputs.selected,
                      inputs.rateResetRequested, settings);
    inputs.selected.pointAt(record);
    inputs.requestRateReset();
    OperationRates rates;
    rates.tick(rows.list);
    panel.rateTick();

    // The rates are asked for more often than the panel ticks; neither changes the other.
    double total = 0;
    for (int tick = 0; tick < 40; ++tick) {
        total += 64.0 * (tick % 7);
        record.bytesFromConnectors.store(total);
        rates.tick(rows.list);
        panel.rateTick();
        const std::string shown =
            panel.valueLabel(StatusPanel::rateFromClient)->text().toStdString();
        EXPECT_EQ(shown, formatRate(rates.of(&record).fromConnectors * 8, 'b')) << "tick " << tick;
    }
}

} // namespace
} // namespace zavrin
