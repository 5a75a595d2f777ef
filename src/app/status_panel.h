#pragma once

#include "core/rate_averager.h"
#include "engine/engine_counters.h"
#include "logging/ui_language.h"

#include <atomic>
#include <cstdint>
#include <map>

class QGroupBox;
class QLabel;
class QWidget;

namespace zavrin {

struct AppSettings;
struct ForwardingOperation;

// The statistics of the operation the panel shows; every reference is set while a row is
// selected and none otherwise. Stop and delete workers may clear the byte totals from their own
// threads, so each reference is atomic and read once per tick before it is followed.
struct SelectedCounters {
    std::atomic<const std::atomic<int32_t>*> threadCount{nullptr};
    std::atomic<const std::atomic<int32_t>*> activeSessions{nullptr};
    std::atomic<const std::atomic<int32_t>*> totalSessions{nullptr};
    std::atomic<const std::atomic<double>*> bytesFromConnectors{nullptr};
    std::atomic<const std::atomic<double>*> bytesFromRemote{nullptr};

    void pointAt(const ForwardingOperation& operation);
    void clear();
    // Points only the two byte totals at `operation` (a start moves the rates to it).
    void pointBytesAt(const ForwardingOperation& operation);
    bool bytesPointAt(const ForwardingOperation* operation) const;
};

// What the status panel samples, held by the main window: the application's counters (its
// program's), the
// references to the selected operation's figures and the request to restart both rate
// averages. The window and the operation commands (their workers too) move the references and
// raise the request; the panel reads them and clears the request when it has reset.
struct PanelInputs {
    // A panel of its own counts into its own counters; a window's shows its program's.
    PanelInputs() : counters(m_ownCounters) {}
    explicit PanelInputs(EngineCounters& shown) : counters(shown) {}
    PanelInputs(const PanelInputs&) = delete;
    PanelInputs& operator=(const PanelInputs&) = delete;

private:
    EngineCounters m_ownCounters;

public:
    EngineCounters& counters;
    SelectedCounters selected;
    std::atomic<bool> rateResetRequested{false};

    // Any thread.
    void requestRateReset() { rateResetRequested.store(true); }
};

// The two group boxes of live figures: the application's counts, and the selected operation's
// counts, byte totals and smoothed rates. Labels are rewritten only when their text changes.
class StatusPanel {
public:
    // Label ids of the values, as their object names carry them ("value1025").
    enum ValueId {
        globalThreads = 1025,
        globalSessions = 1026,
        threads = 1029,
        sessions = 1030,
        totalSessions = 1032,
        bytesFromClient = 1034,
        bytesFromServer = 1036,
        rateFromClient = 1039,
        rateFromServer = 1041,
    };

    StatusPanel(QWidget* parent, UiLanguage language, const EngineCounters& counters,
                const SelectedCounters& selected, std::atomic<bool>& rateResetRequested,
                const AppSettings& settings);

    QGroupBox* globalBox() const { return m_globalBox; }
    QGroupBox* selectedBox() const { return m_selectedBox; }
    QLabel* valueLabel(int id) const;
    // Keeps every value label wide enough for the widest figure it shows, in its current font.
    void fitToFont();

    // Copies counters and byte totals into their labels (every 20 ms).
    void counterTick();
    // Turns the byte totals into rates averaged over the last 15 seconds (every 500 ms).
    void rateTick();

private:
    struct Direction {
        RateAverager averager;
        ValueId label;
        // The direction whose reset answers the request, so that it clears it.
        bool clearsRequest;
    };
    enum class Redraw { No, Yes };

    void showCount(const std::atomic<int32_t>* source, int32_t& shown, ValueId label);
    void showBytes(const std::atomic<double>* source, double& shown, ValueId label);
    void rateTickFor(Direction& direction, const std::atomic<double>* source,
                     RateAverager::Reset reset, Redraw redraw);

    const EngineCounters& m_counters;
    const SelectedCounters& m_selected;
    std::atomic<bool>& m_rateResetRequested;
    const AppSettings& m_settings;

    QGroupBox* m_globalBox;
    QGroupBox* m_selectedBox;
    std::map<int, QLabel*> m_values;

    // What the labels show now, so that unchanged values cost no formatting.
    int32_t m_shownGlobalThreads = 0;
    int32_t m_shownGlobalSessions = 0;
    int32_t m_shownThreads = 0;
    int32_t m_shownSessions = 0;
    int32_t m_shownTotalSessions = 0;
    double m_shownBytesFromClient = 0.0;
    double m_shownBytesFromServer = 0.0;
    bool m_lastBitsPerSecond = false;
    bool m_lastResetSeen = false;
    Direction m_client{{}, rateFromClient, true};
    Direction m_server{{}, rateFromServer, false};
};

} // namespace zavrin
