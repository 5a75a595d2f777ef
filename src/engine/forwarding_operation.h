#pragma once

#include "engine/engine_counters.h"
#include "engine/ip_filter.h"
#include "engine/live_session.h"
#include "engine/operation_fields.h"
#include "engine/refusal_counts.h"
#include "engine/relay_mode.h"
#include "engine/tcp_timeouts.h"
#include "logging/ui_language.h"
#include "platform/socket.h"
#include "platform/socket_address.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zavrin {

class EventLog;
class EventLoops;
struct LoggingSettings;
struct TcpSession;
struct UdpSession;

inline constexpr uint32_t protocolTcp = 6;
inline constexpr uint32_t protocolUdp = 17;

// What every record of one application shares; attached by the owner before the first start.
// Engine threads read through these at the moment they need them, never through copies.
struct EngineRefs {
    EngineCounters* counters = nullptr;
    EventLog* eventLog = nullptr;
    LoggingSettings* logging = nullptr;
    const UiLanguage* language = nullptr;
};

// Which field of an operation: what a refused check names.
enum class OperationField {
    None,
#define ZAVRIN_FIELD_TAG(Tag, ...) Tag,
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_FIELD_TAG)
#undef ZAVRIN_FIELD_TAG
};

// What the options dialog edits and the settings file stores of one operation: the fields of
// the table (engine/operation_fields.h). A value: an edit replaces it whole, and a copy is one
// assignment, never field by field. The record derives from it so that the engine reads
// `operation.remotePort` as it always has.
struct OperationConfig {
#define ZAVRIN_CONFIG_MEMBER(Tag, name, Stored, Input, fallback, ...) Stored name = fallback;
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_CONFIG_MEMBER)
#undef ZAVRIN_CONFIG_MEMBER
    // Not a field of its own: what localInterfaceText resolved to when it was checked, in
    // network byte order; 0 binds to all interfaces.
    uint32_t localAddress = 0;

    bool operator==(const OperationConfig&) const = default;
};

// Who an operation is while the program runs: given when the list takes the record, kept for
// the record's life and never given to another, so that a request can follow a record while
// rows shift around it. 0: none yet. The settings file has no room for it.
using OperationId = uint64_t;

// The values of a running operation that its engine threads read, apart from the record's own
// configuration, which the owner's thread reads and writes: set at each start, and replaced while
// it runs by an edit that keeps its listener, so that the sessions that run go on and new ones get
// the new values. One snapshot per decision (an admission, a session's setup, a log line): never
// half of an old and half of a new configuration. The two counts read per datagram or timer step
// are atomics of their own; the rest is a snapshot taken under a short lock.
class LiveConfig {
public:
    void set(const OperationConfig& config);
    // Null before the first start.
    std::shared_ptr<const OperationConfig> snapshot() const;
    int32_t maxSessions() const { return m_maxSessions.load(std::memory_order_relaxed); }
    int32_t udpTimeoutMs() const { return m_udpTimeoutMs.load(std::memory_order_relaxed); }
    bool applyFilters() const { return m_applyFilters.load(std::memory_order_relaxed); }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<const OperationConfig> m_config;
    std::atomic<int32_t> m_maxSessions{100};
    std::atomic<int32_t> m_udpTimeoutMs{60000};
    std::atomic<bool> m_applyFilters{false};
};

// Whether an edit from `from` to `to` can take effect while the operation runs, without closing
// its sessions: the same protocol, local address and port, and ICMP relay (whose raw socket is
// made at the start).
bool changeableInPlace(const OperationConfig& from, const OperationConfig& to);

// True when sessions of `config` go back to their own connectors.
bool forwardsToConnector(const OperationConfig& config);

// One configured TCP or UDP port forwarding: its configuration (changed by the owner's thread:
// while the operation is stopped, or in place through `live`), and beside it the lifecycle
// flags, runtime state and statistics, with start and stop.
struct ForwardingOperation : OperationConfig {
    ForwardingOperation() = default;
    explicit ForwardingOperation(OperationConfig config) : OperationConfig(std::move(config)) {}
    ~ForwardingOperation();
    ForwardingOperation(const ForwardingOperation&) = delete;
    ForwardingOperation& operator=(const ForwardingOperation&) = delete;

    OperationConfig& config() { return *this; }
    const OperationConfig& config() const { return *this; }

    // Not stored: the record's identity (see OperationId).
    OperationId id = 0;
    // Not stored: how the TCP pumps move bytes (tests and the benchmark choose the copy path).
    RelayMode relayMode = RelayMode::Splice;
    // Not stored: the silence and keep-alive limits of TCP sessions (tests shorten them).
    TcpTimeouts tcpTimeouts;
    // Not stored: how many event loops TCP runs on when this operation is the first to start
    // them (tests and the benchmark choose); 0 is one per CPU the process may use.
    int loopCount = 0;

    // What the settings file keeps of the lifecycle, apart from the live flags below: the marks a
    // load read, or the flags as they stood when the record was last saved. The engine never
    // reads them, so a record that was loaded and never started has nothing to stop.
    bool storedRunning = false;
    bool storedStarting = false;

    // Lifecycle flags: one writer each, polled by others.
    std::atomic<bool> running{false};
    std::atomic<bool> starting{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> udpStopRequested{false};
    std::atomic<bool> icmpRunning{false};
    // Why the last start failed: the errno of the socket call that failed (the bind's "Address
    // already in use", say), 0 after a start that succeeded or failed for no system reason. Set
    // before `starting` clears.
    std::atomic<int> startError{0};

    // Why the last TCP setup failed: the errno of the socket or connect call (0 after a setup
    // that connected, or one that failed for no system reason), for the log's readers and status.
    std::atomic<int> lastSetupError{0};

    // Runtime state, touched only by engine threads and stop.
    // The event loops a running TCP operation's listener, setups and sessions are tasks on.
    std::shared_ptr<EventLoops> loops;
    InterruptibleSocket listenSocket;
    InterruptibleSocket icmpSocket;
    std::atomic<int32_t> sessionCount{0};
    // TCP setups of this operation that are resolving or connecting. Counted with sessionCount
    // against maxSessions, so that connectors arriving while setups are still connecting cannot
    // all be admitted; a setup leaves it when its session is counted or has failed.
    std::atomic<int32_t> setupsInProgress{0};
    // Taken when a session is listed or unlisted, by the UDP listener per datagram, and briefly
    // by a snapshot or a disconnect; never by a pump per block.
    std::list<std::shared_ptr<TcpSession>> tcpSessions;
    mutable std::mutex tcpSessionsLock;
    std::list<std::shared_ptr<UdpSession>> udpSessions;
    mutable std::mutex udpSessionsLock;

    // Statistics, sampled without a lock by the status panel.
    std::atomic<int32_t> threadCount{0};
    std::atomic<int32_t> activeSessions{0};
    std::atomic<int32_t> totalSessions{0};
    std::atomic<double> bytesFromConnectors{0.0};
    std::atomic<double> bytesFromRemote{0.0};
    // Connectors refused since the last start, by reason, whether or not anything is logged.
    RefusalCounters refusals;

    EngineRefs refs;
    // What the engine threads read of the configuration while the operation runs.
    LiveConfig live;
    // The live values, or (before the first start) the configuration itself.
    std::shared_ptr<const OperationConfig> liveConfig() const;

    void attach(EngineCounters& counters, EventLog& eventLog, LoggingSettings& logging,
                const UiLanguage& language);

    // True when the operation is running afterwards. Blocks until the listener has bound (and,
    // for TCP, listens) or failed.
    bool start();
    // Returns only once the operation has fully stopped: every session ended, every thread of
    // it gone.
    void stop();

    // Every live TCP and UDP session, as a snapshot of values. Any thread, at any time while the
    // record exists: it holds each session list's lock only to copy the list, and the pumps
    // update what it reads without taking that lock, so reading never slows a relay.
    std::vector<LiveSession> liveSessions() const;

    // Ends the live session of this connector alone, as a stop would: its connections (TCP) or
    // its socket (UDP) are shut down at once, and the operation goes on. Returns once the session
    // has ended: no longer listed, its end logged with D and uncounted, so that the connector's
    // next datagram or connection starts a new session. True when such a session was found and
    // this call ended it; false when there is none or it is already ending. Any thread but an
    // engine thread of this operation; safe against the session ending on its own meanwhile.
    bool disconnect(SocketAddress connector);

    // Whether a connector at this address (network byte order) may connect, by the live filter
    // lists.
    bool filterTest(uint32_t connectorAddress) const;

    // True when sessions go back to their own connectors.
    bool forwardsToConnector() const;
};

// Where a session of the connector at `connectorAddress` (network byte order) goes: that very
// address when sessions go back to their connectors, otherwise `remoteHost` resolved without
// messages; empty when it cannot be resolved. Blocks while a name is looked up.
std::optional<uint32_t> remoteAddressOf(const ForwardingOperation& operation,
                                        uint32_t connectorAddress);

using OperationList = std::vector<std::unique_ptr<ForwardingOperation>>;

} // namespace zavrin
