#pragma once

#include "Clock.h"
#include "ClockSettings.h"
#include "ClockSync.h"
#include "Heartbeat.h"
#include "LinkPort.h"
#include "MonitorReport.h"
#include "SntpClient.h"
#include "Timer.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstdint>

// The frame logic's state at one moment, as the engine shows it (tests, diagnostics); read only.
struct TFrameState
{
    QByteArray Frame;             // the frame being sent, ten characters
    int32_t CharIndex = 0;        // position of its next character, 1 to 10
    int32_t RoundCount = 0;       // frames completed in this second
    int32_t Rounds = 0;           // frames wanted per second
    uint32_t AppliedInterval = 0; // the pacing timer's interval as last set by the frame tick; 0, none
    uint32_t CharInterval = 0;    // the wanted pacing interval in ms
    bool LinkUp = false;          // characters may be written
};

// The clock line: reads "[Data]" and "[Status]" of the settings file; owns the link component and its
// connect and disconnect cycle, the frame tick and the pacing, the failure handler and the logs, the
// PC clock's state, what the monitoring server counts and what the service manager is told. It touches no
// widget: whoever drives it (the window, or the service without one) hands it the link settings as a
// value and shows what its signals tell. Its behaviour lives in one source file per concern
// (lifecycle, frame, link, logs, status, sync).
//
// It lives on one thread, and every member, component and handler of it is touched on that thread only:
// the window program's clock line thread (TLineThread), or the main thread of the service and of the
// tests. A host on another thread calls it through LineThread::Call and hears it through its signals,
// which reach that host queued. Its failure handler takes the failures of every thread, on this one.
class TCorvaneClockEngine : public QObject
{
    Q_OBJECT

public:
    // The link component can be given (tests); otherwise the engine makes the real one. Nothing runs
    // until Create.
    explicit TCorvaneClockEngine(LinkPort* port = nullptr, QObject* parent = nullptr);
    ~TCorvaneClockEngine() override;

    // --- lifecycle ---
    // The clock line's part of the creation: the failure handler, the data directory and settings
    // path, the exit record, the end-of-session hook, the frame state, the first reading of the PC
    // clock's state.
    void Create();
    // Reads "[Data]" and "[Status]" of the settings file, the link judged with these serial ports present:
    // keeps what the clock line alone uses (AlignToSecond, the monitoring server's address, why no link
    // can start) and answers the link for the window's controls or a start without a window.
    TSettingsReading LoadSettings(const QStringList& ports);
    // The first showing's values: 13 ms pacing, six rounds, the frame state from midnight.
    void Prime();
    // The link settings as the controls hold them now; the next set-up and connect take them.
    void SetSettings(const TLinkSettings& settings);
    const TLinkSettings& Settings() const { return FSettings; }
    // The rest of the first showing: the link set up from the settings (the connect delay armed when
    // they are complete), the frame tick under a service manager's watchdog, the monitoring server.
    void Start();
    // The shut-down after "Exit": no further character, frame and connect timers stopped, pending
    // output discarded, the link closed with a bounded wait for it.
    void Stop();
    // Messages of the application's hidden main window; answers whether it handled the message. The end
    // of the session asks the main thread's loop to end; on a thread of its own the line stops sending at
    // once.
    bool HookProc(unsigned msg, uintptr_t wParam, intptr_t lParam);
    // Why the loaded settings cannot start a link (names the missing or wrong key), or why the set-up
    // armed no connect; empty when the connect delay is armed.
    QString LinkSettingsProblem() const;
    QString IniFileName() const { return FIniFileName; }
    // The data directory the engine works in.
    QString WorkDir() const { return FWorkDir; }
    QDateTime StartTime() const { return FStartTime; }

    // --- frame and pacing ---
    // An interval (ms) and a number of rounds taken from the pacing controls; the rounds count from the
    // next pacing tick, the interval from the next frame tick with the link up.
    void SetPacing(uint32_t interval, int32_t rounds);

    // Whether the frame tick runs with the link down too, from the start to the end, as a host whose
    // service manager waits for its ticks (a watchdog) needs; otherwise it runs only while the link is
    // up. Given before Start.
    void SetTickWhileDown(bool on) { FTickWhileDown = on; }

    // --- link ---
    void PortSetup();
    // Another program feeds the clocks (the service): the link stays closed, no connect is armed, and
    // the link status shows caption instead. For the whole run.
    void HoldLink(const QString& caption);
    bool LinkHeld() const { return !FHeldBy.isEmpty(); }

    // --- the standby pair ("[Standby]") ---
    // With a peer, the link opens only while this PC holds the line; the heartbeats decide. Without one,
    // always Holding.
    Standby::Role StandbyRole() const;
    bool StandingBy() const { return !FStandbyCaption.isEmpty(); }

    // --- the PC clock against the plant's time servers ("[Time] Servers") ---
    // As last measured; not measured without servers or before the first answer.
    TClockOffset MeasuredOffset() const { return FOffset; }
    // "[Time] MaxOffset": past it, the PC clock (and so the clocks) is off.
    double OffsetLimit() const { return FMaxOffset; }
    // Two measurements in a row past the limit, and not two within it since.
    bool OffsetAlarm() const { return FOffsetAlarm; }

    // --- logs and failures ---
    // Appends the failure's line to "Exception.log": the moment it was taken, then the message. Alone (as
    // for settings that cannot start a link) it tells nothing else and leaves the link alone.
    void WriteFailureRecord(const QString& Message);

    // --- the monitoring server (read-only, for monitoring) ---
    // The listening address from the command line, in place of the settings' "[Status] Listen"; an
    // empty text opens none. Given before LoadSettings.
    void SetMonitorListen(const QString& address);
    // Where the host serves it: the command line's address, or "[Status] Listen" as read (empty,
    // nowhere), and which of the two named it, for a line that says why it could not.
    QString MonitorListen() const { return FMonitorListen; }
    QString MonitorListenSource() const;
    // The clock line's state for the monitoring server, at this moment.
    Monitor::Report MonitorReport() const;
    // Writes a failure to its lines and "Exception.log", as the failure handler does first, for a failure
    // that leaves the link alone (a monitoring server that cannot listen).
    void LogFailure(const QString& Message);

    // --- what it shows ---
    // The time as last shown ("SYNC WAIT" before the first frame tick).
    QString Display() const { return FDisplay; }
    // The link status as last shown ("Status" before the first change).
    QString LinkStatus() const { return FLinkStatus; }
    TFrameState FrameState() const;

signals:
    // The frame tick's time, "hh:mm:ss".
    void TimeShown(const QString& text);
    // "Connect", "Disconnect" or the last link error's text.
    void LinkStatusShown(const QString& text);
    // Every reading of the PC clock's synchronisation state.
    void ClockSyncShown(const ClockSync::Reading& reading);
    // A failure taken by the failure handler, or one logged without touching the link.
    void FailureTaken(const QString& message);
    // The link status, once for each change (a retry that fails the same way again is no change).
    void LinkLineChanged(const QString& text);
    // The PC clock's state, once for each change.
    void ClockSyncChanged(const ClockSync::Reading& reading);
    // The one line that sums up the link and the PC clock ("Link: Connect; PC clock synced"), whenever
    // either changes: what a service manager shows as the program's status.
    void SummaryChanged(const QString& summary);
    // The frame tick ran: the line's loop is alive (what a service manager's watchdog waits for).
    void Ticked();
    // The line has started (the settings loaded, the link cycle armed): its host may serve it now.
    void Started();
    // Every measurement of the PC clock's offset, and whether it is past the limit.
    void ClockOffsetShown(const TClockOffset& offset, bool past);
    // The offset has gone past the limit, or come back within it, two measurements in a row: the line
    // that says so ("PC clock 0.75 s behind ntp1, past the limit of 0.3 s").
    void ClockOffsetCrossed(const QString& line, bool past);
    // The standby pair's role changed, or something of the pair is worth telling: the line that says so
    // ("Standby: clock-b:4700 feeds the clocks (the peer holds the line)").
    void StandbyChanged(const QString& line);
    // The serial port the link waited for has appeared; the connect tick opens it now.
    void PortAppeared(const QString& name);

private:
    // the tests' view of the components and handlers below
    friend struct EngineProbe;

    // --- components: made by Create, driven by their events alone ---
    LinkPort* SerialPort = nullptr;
    TTimer* SetClockTimer = nullptr;
    TTimer* CharSendTimer = nullptr;
    TTimer* SerialPortConnect = nullptr;
    TTimer* SerialPortDisconnect = nullptr;
    TTimer* ClockSyncTimer = nullptr;   // reads the PC clock's synchronisation state
    TSntpClient* TimeServers = nullptr; // measures its offset against the plant's time servers
    THeartbeat* Heartbeat = nullptr;    // agrees with the standby peer who sends

    // --- event handlers ---
    void SetClockTimerTimer(QObject* Sender);
    void CharSendTimerTimer(QObject* Sender);
    void SerialPortConnectTimer(QObject* Sender);
    void SerialPortWsConnect(QObject* Sender);
    void SerialPortDisconnectTimer(QObject* Sender);
    void SerialPortWsDisconnect(QObject* Sender);
    void SerialPortWsError(QObject* Sender, int ErrCode);
    void ClockSyncTimerTimer(QObject* Sender);
    void TimeServersMeasured(const TClockOffset& offset);
    // An answer dropped or none: when no server's answer is left to go by, the offset is unknown again.
    void TimeServersDropped();
    void HeartbeatRoleChanged(QObject* Sender, Standby::Role role, const QString& reason);
    void HeartbeatDropping(QObject* Sender, quint64 forged, quint64 replayed);
    // the failure handler: every failure that escapes an event of the line's
    void AppException(QObject* Sender, const QString& Message);

    void WriteToLog(const QString& Name, const QString& Text);
    // Appends a line to "Status.log", stamped as the exit record is.
    void WriteSyncRecord(const QString& Text);

    void BindEvents();
    // The heartbeats begun, listening, when the settings pair this PC with another.
    void StartStandby();
    // Whether a character may go out now: no standby pair, or this PC holds the line.
    bool MayWrite();
    // The link closed and left closed, the frame and pacing timers as with the link down.
    void DropLink();
    // Whether the pacing tick may begin a round now, with the newest frame (taken into FFrame).
    bool BeginRound(qint64 nowUsec);
    void WaitForPortClose();
    void ShowLinkStatus(const QString& text);
    // The link status while the settings' serial port is not present and the link waits for it.
    QString MissingPortText() const;
    // The summary of the link and PC clock states for the service manager.
    void ShowServiceStatus();
    // What the monitoring server counts, kept by the frame tick, the pacing tick and the link handlers.
    void MonitorFrameTick(const Clock::LocalTime& now);
    void MonitorLinkUp();
    void MonitorLinkDown();
    void MonitorFailure(int number, const QString& text);

    // --- state (all zero, false or empty until Create) ---
    int32_t FRoundCount = 0;
    int32_t FRounds = 0;
    bool FLinkUp = false;
    QString FIniFileName;
    QString FWorkDir;
    QByteArray FFrame;
    // the frame of a second that began while a round of the last one was under way; the next round
    // takes it
    QByteArray FNextFrame;
    // when the seconds of FFrame and FNextFrame end, microseconds since the epoch: no round begins with a
    // frame whose second is over, and none is finished more than one round's time after it
    qint64 FFrameEnd = 0;
    qint64 FNextFrameEnd = 0;
    bool FFrameBegun = false; // a round has begun with the newest frame
    bool FAwaitFrame = false; // the pacing tick found the newest frame's second over and waits for the next
    int32_t FCharIndex = 0;
    QDateTime FStartTime;
    uint32_t FAppliedInterval = 0;
    uint32_t FCharInterval = 0;
    // "[Data] AlignToSecond": the pacing timer starts afresh at every frame tick, whose own pacing tick
    // sends the second's first character at once; off, the pacing timer keeps its phase
    bool FAlignToSecond = false;
    // the link settings the set-up and the connect take
    TLinkSettings FSettings;
    // why the settings last loaded cannot start a link; empty when they can
    QString FSettingsProblem;
    // The number of the settings' port while the serial link waits for it to appear (none was selected
    // at the last set-up); 0 otherwise. Looked for at every connect tick, on the restart cycle.
    int32_t FAwaitedPort = 0;
    // the caption shown while another program feeds the clocks; empty, the link is this engine's
    QString FHeldBy;
    // "[Standby]" as the line started with it, and the caption while the peer has the line (empty while
    // this PC holds it, or without a peer)
    TStandbySettings FStandby;
    QString FStandbyCaption;

    // the PC clock's state at the last reading; none before the first
    bool FClockSyncRead = false;
    ClockSync::State FClockSync = ClockSync::State::Unknown;
    ClockSync::Reading FClockSyncReading; // with its error estimates, for the monitoring server
    // its offset as last measured, the limit, and the alarm with the measurements in a row that move it
    TClockOffset FOffset;
    double FMaxOffset = ClockOffset::DefaultLimit;
    bool FOffsetAlarm = false;
    QString FOffsetAlarmText; // the line of the crossing that raised it
    int FOffsetRun = 0;
    // Start has run and Stop not yet: time servers named by a reload are asked at once
    bool FStarted = false;

    QString FDisplay = QStringLiteral("SYNC WAIT");
    QString FLinkStatus = QStringLiteral("Status");
    // the link status last told as a change (LinkLineChanged)
    QString FLinkLine;
    // the frame timer runs from the first showing to the end, link up or down (SetTickWhileDown)
    bool FTickWhileDown = false;

    // --- the monitoring server and what it reports (CorvaneClockMonitor.cpp) ---
    QString FMonitorListen;           // "[Status] Listen" as read, or the command line's
    bool FMonitorListenGiven = false; // the command line named one
    Monitor::Report FMonitor;         // the counters; the state of the moment is added to a copy
    QByteArray FSentFrame;            // the frame of the character written last
    qint64 FSentAtMs = 0;             // when it was written, ms since the epoch
    int FRoundWritten = 0;            // characters of the round in progress written to the link
    int FFramesThisSecond = 0;        // whole frames since the last frame tick
    bool FSecondOpen = false;         // the second since the last frame tick counts as a whole one
    bool FTickAimed = false;          // the frame timer was armed for a second boundary
};

// No log grows past this: a line that would take it further first turns the log into NAME.1 (replacing
// an older one) and begins a new one. A machine left alone for months must not fill its disk.
constexpr qint64 LogLimitBytes = 1024 * 1024;

// A copy of the data directory for the exit record, which is written after the engine is gone.
extern QString ExitLogDirectory;

// Appends the exit record to "PGMOPS.LOG"; registered as an exit procedure at creation.
void WriteExitRecord();

// Writes the record of a fault that nothing handled (Fatal::InstallFaultFilter): the "Failure: " line on
// standard error and its line in "Exception.log" of the data directory, stamped as every failure's is.
void WriteFaultRecord(const QString& Description);
