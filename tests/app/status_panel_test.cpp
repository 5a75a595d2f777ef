#include "app/status_panel.h"
#include "engine/forwarding_operation.h"
#include "storage/app_settings.h"

#include <QGroupBox>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

using namespace zavrin;

namespace {

class StatusPanelTest : public ::testing::Test {
protected:
    QString value(int id) { return panel.valueLabel(id)->text(); }

    // Rate ticks with `delta` more bytes in both directions each time.
    void tickRates(int ticks, double delta) {
        for (int i = 0; i < ticks; ++i) {
            operation.bytesFromConnectors.store(operation.bytesFromConnectors.load() + delta);
            operation.bytesFromRemote.store(operation.bytesFromRemote.load() + delta / 2);
            panel.rateTick();
        }
    }

    QWidget parent;
    EngineCounters counters;
    SelectedCounters selected;
    std::atomic<bool> rateResetRequested{false};
    AppSettings settings;
    ForwardingOperation operation;
    StatusPanel panel{&parent, languageEnglish, counters, selected, rateResetRequested, settings};
};

} // namespace

TEST_F(StatusPanelTest, CaptionsAndInitialValuesInBothLanguages) {
    EXPECT_EQ(panel.globalBox()->title(), QStringLiteral("Global status"));
    EXPECT_EQ(panel.selectedBox()->title(),
              QStringLiteral("Status of currently selected operation"));
    EXPECT_EQ(parent.findChild<QLabel*>(QStringLiteral("caption1033"))->text(),
              QStringLiteral("Total data from client side since start:"));
    EXPECT_EQ(value(StatusPanel::globalThreads), QStringLiteral("2"));
    EXPECT_EQ(value(StatusPanel::globalSessions), QStringLiteral("0"));
    EXPECT_EQ(value(StatusPanel::bytesFromClient), QStringLiteral("0 Bytes"));
    EXPECT_EQ(value(StatusPanel::rateFromServer), QStringLiteral("0 bps"));

    QWidget germanParent;
    StatusPanel german(&germanParent, languageGerman, counters, selected, rateResetRequested,
                       settings);
    EXPECT_EQ(german.globalBox()->title(), QStringLiteral("Globaler Status"));
    EXPECT_EQ(germanParent.findChild<QLabel*>(QStringLiteral("caption1040"))->text(),
              QStringLiteral("Gegenwärtige Datenrate von der Bedienerseite:"));
    EXPECT_EQ(germanParent.findChild<QLabel*>(QStringLiteral("caption1023"))->text(),
              QStringLiteral("Gegenwärtige Zahl der Threads:"));
}

TEST_F(StatusPanelTest, CounterTickShowsCountsAndByteTotalsOfTheSelection) {
    counters.threadCount.store(3);
    panel.counterTick();
    EXPECT_EQ(value(StatusPanel::globalThreads), QStringLiteral("3"));
    EXPECT_EQ(value(StatusPanel::globalSessions), QStringLiteral("0"));

    selected.pointAt(operation);
    operation.threadCount.store(5);
    operation.activeSessions.store(2);
    operation.totalSessions.store(7);
    operation.bytesFromConnectors.store(1536);
    operation.bytesFromRemote.store(1048576);
    counters.sessionCount.store(2);
    panel.counterTick();
    EXPECT_EQ(value(StatusPanel::globalSessions), QStringLiteral("2"));
    EXPECT_EQ(value(StatusPanel::threads), QStringLiteral("5"));
    EXPECT_EQ(value(StatusPanel::sessions), QStringLiteral("2"));
    EXPECT_EQ(value(StatusPanel::totalSessions), QStringLiteral("7"));
    EXPECT_EQ(value(StatusPanel::bytesFromClient), QStringLiteral("1.50 KB"));
    EXPECT_EQ(value(StatusPanel::bytesFromServer), QStringLiteral("1.00 MB"));

    // Without a selection the labels keep what they showed last.
    selected.clear();
    operation.activeSessions.store(0);
    panel.counterTick();
    EXPECT_EQ(value(StatusPanel::sessions), QStringLiteral("2"));
    EXPECT_EQ(value(StatusPanel::bytesFromClient), QStringLiteral("1.50 KB"));
}

TEST_F(StatusPanelTest, SteadyTrafficShowsBitsOrBytesPerSecondOnceTheHistoryIsFull) {
    selected.pointAt(operation);
    rateResetRequested.store(true);
    panel.rateTick(); // the reset: both rates 0
    EXPECT_FALSE(rateResetRequested.load());
    EXPECT_EQ(value(StatusPanel::rateFromClient), QStringLiteral("0 bps"));
    tickRates(30, 128);
    EXPECT_EQ(value(StatusPanel::rateFromClient), QStringLiteral("2.00 Kbps"));
    EXPECT_EQ(value(StatusPanel::rateFromServer), QStringLiteral("1.00 Kbps"));

    // The unit follows the setting at the next tick, though the rate stays the same.
    settings.showBitsPerSecond = false;
    tickRates(1, 128);
    EXPECT_EQ(value(StatusPanel::rateFromClient), QStringLiteral("256 Bps"));
    EXPECT_EQ(value(StatusPanel::rateFromServer), QStringLiteral("128 Bps"));
}

TEST_F(StatusPanelTest, ResetAndFallingTotalShowZeroAtTheNextTick) {
    selected.pointAt(operation);
    rateResetRequested.store(true);
    panel.rateTick();
    tickRates(10, 1000);
    EXPECT_NE(value(StatusPanel::rateFromClient), QStringLiteral("0 bps"));

    // Another selection asks for a reset: both directions start again from 0.
    rateResetRequested.store(true);
    panel.rateTick();
    EXPECT_EQ(value(StatusPanel::rateFromClient), QStringLiteral("0 bps"));
    EXPECT_EQ(value(StatusPanel::rateFromServer), QStringLiteral("0 bps"));
    tickRates(1, 64);
    EXPECT_EQ(value(StatusPanel::rateFromClient), QStringLiteral("1.00 Kbps"));

    // A restart of the operation sets its totals back to 0.
    operation.bytesFromConnectors.store(0);
    operation.bytesFromRemote.store(0);
    panel.rateTick();
    EXPECT_EQ(value(StatusPanel::rateFromClient), QStringLiteral("0 bps"));
    EXPECT_EQ(value(StatusPanel::rateFromServer), QStringLiteral("0 bps"));
}

TEST_F(StatusPanelTest, LosingTheSelectionShowsZeroRatesAndKeepsTheCounts) {
    selected.pointAt(operation);
    operation.activeSessions.store(4);
    rateResetRequested.store(true);
    panel.rateTick();
    tickRates(5, 500);
    panel.counterTick();
    ASSERT_NE(value(StatusPanel::rateFromClient), QStringLiteral("0 bps"));

    // Deleting the last row leaves nothing selected and asks for a reset.
    selected.clear();
    rateResetRequested.store(true);
    panel.rateTick();
    panel.counterTick();
    EXPECT_EQ(value(StatusPanel::rateFromClient), QStringLiteral("0 bps"));
    EXPECT_EQ(value(StatusPanel::rateFromServer), QStringLiteral("0 bps"));
    EXPECT_EQ(value(StatusPanel::sessions), QStringLiteral("4"));

    settings.showBitsPerSecond = false;
    panel.rateTick();
    EXPECT_EQ(value(StatusPanel::rateFromClient), QStringLiteral("0 Bps"));
}
