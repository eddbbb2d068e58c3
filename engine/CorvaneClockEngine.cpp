// The clock line's creation, first start, shut-down and end-of-session hook.
#include "CorvaneClockEngine.h"

#include "ApdWinsockPort.h"
#include "EventGuard.h"
#include "ExitProcs.h"
#include "SerialDevices.h"
#include "SessionHook.h"
#include "SystemDirs.h"
#include "TextUtil.h"
#include "WatchTimes.h"

#include <QCoreApplication>

QString ExitLogDirectory;

namespace {
const QByteArray MidnightFrame = QByteArrayLiteral("X000000000");

} // namespace

TCorvaneClockEngine::TCorvaneClockEngine(LinkPort* port, QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("CorvaneClockEngine"));
    SetClockTimer = new TTimer(this, 500, Qt::PreciseTimer);
    SetClockTimer->SetExact(true); // the frame tick lands on the second boundary, not up to 2 ms after
    SetClockTimer->setObjectName(QStringLiteral("SetClockTimer"));
    CharSendTimer = new TTimer(this, 25, Qt::PreciseTimer);
    CharSendTimer->SetExact(true); // pacing tick n falls on start + n x interval, without creeping later
    CharSendTimer->setObjectName(QStringLiteral("CharSendTimer"));
    // the connect and recycle delays are promised durations: never shorter, as a coarse timer may be
    SerialPortConnect = new TTimer(this, 3000, Qt::PreciseTimer);
    SerialPortConnect->setObjectName(QStringLiteral("SerialPortConnect"));
    SerialPortDisconnect = new TTimer(this, 500, Qt::PreciseTimer);
    SerialPortDisconnect->setObjectName(QStringLiteral("SerialPortDisconnect"));
    ClockSyncTimer = new TTimer(this, WatchTimes::ClockSyncReadMs);
    ClockSyncTimer->setObjectName(QStringLiteral("ClockSyncTimer"));

    SerialPort = port ? port : new TApdWinsockPort(this);
    if (!SerialPort->parent())
        SerialPort->setParent(this);
    SerialPort->setObjectName(QStringLiteral("SerialPort"));
    TimeServers = new TSntpClient(this);
    TimeServers->setObjectName(QStringLiteral("TimeServers"));
    Heartbeat = new THeartbeat(this);
    Heartbeat->setObjectName(QStringLiteral("Heartbeat"));

    BindEvents();
}

TCorvaneClockEngine::~TCorvaneClockEngine()
{
    Guard::ClearFailureHandler();
}

void TCorvaneClockEngine::BindEvents()
{
    Guard::Bind(SetClockTimer, &TTimer::OnTimer, this, [this] { SetClockTimerTimer(SetClockTimer); });
    Guard::Bind(CharSendTimer, &TTimer::OnTimer, this, [this] { CharSendTimerTimer(CharSendTimer); });
    Guard::Bind(SerialPortConnect, &TTimer::OnTimer, this,
                [this] { SerialPortConnectTimer(SerialPortConnect); });
    Guard::Bind(SerialPortDisconnect, &TTimer::OnTimer, this,
                [this] { SerialPortDisconnectTimer(SerialPortDisconnect); });
    Guard::Bind(ClockSyncTimer, &TTimer::OnTimer, this, [this] { ClockSyncTimerTimer(ClockSyncTimer); });

    Guard::Bind(SerialPort, &LinkPort::OnWsConnect, this, [this] { SerialPortWsConnect(SerialPort); });
    Guard::Bind(SerialPort, &LinkPort::OnWsDisconnect, this, [this] { SerialPortWsDisconnect(SerialPort); });
    Guard::Bind(SerialPort, &LinkPort::OnWsError, this,
                [this](int code) { SerialPortWsError(SerialPort, code); });
    Guard::Bind(TimeServers, &TSntpClient::Measured, this,
                [this](const TClockOffset& offset) { TimeServersMeasured(offset); });
    Guard::Bind(TimeServers, &TSntpClient::Dropped, this,
                [this](const QString&, const QString&) { TimeServersDropped(); });
    Guard::Bind(Heartbeat, &THeartbeat::RoleChanged, this, [this](Standby::Role role, const QString& reason) {
        HeartbeatRoleChanged(Heartbeat, role, reason);
    });
}

void TCorvaneClockEngine::Create()
{
    FStartTime = Clock::currentDateTime();
    // failures of every thread are handled here, on the line's
    Guard::SetFailureHandler(
        [this](QObject* sender, const QString& message) { AppException(sender, message); }, this);
    FLinkUp = false;

    {
        TSystemDirectories dirs(this);
        dirs.ResolveDirectories(QStringLiteral("CorvaneClock"), nullptr);
        FIniFileName = TrimControl(dirs.IniFileName());
        FWorkDir = dirs.WorkingDirectory();
    }
    ExitLogDirectory = FWorkDir;
    // serial port names map to devices through links in the data directory, unless a folder was given
    if (SerialDevices::PortsDirectory().isEmpty())
        SerialDevices::SetPortsDirectory(FWorkDir + QStringLiteral("ports/"));

    ExitProcs::AddExitProc(&WriteExitRecord);
    // The end of the session reaches the main thread (on Windows, its windows). On a thread of its own,
    // the line is told by its host, which installs the hook there.
    if (thread() == QCoreApplication::instance()->thread()) {
        SessionHook::Install(this, [this](unsigned msg, uintptr_t wParam, intptr_t lParam) {
            bool handled = false;
            Guard::Run(this, [&] { handled = HookProc(msg, wParam, lParam); });
            return handled;
        });
    }

    FFrame = MidnightFrame;
    FCharIndex = 1;
    FAppliedInterval = 0;
    FRoundCount = 0;
    FRounds = 3;

    // the PC clock's state from the start (last: a failing status log must not cut creation short),
    // then again every few seconds
    ClockSyncTimer->SetEnabled(true);
    ClockSyncTimerTimer(ClockSyncTimer);
}

TSettingsReading TCorvaneClockEngine::LoadSettings(const QStringList& ports)
{
    const TSettingsReading read = ReadSettings(FIniFileName, FWorkDir, ports);
    FSettingsProblem = read.Problem;
    FAlignToSecond = read.AlignToSecond;
    FMaxOffset = read.MaxOffset;
    // other servers are asked afresh; the same ones go on as they were
    if (read.TimeServers != TimeServers->Servers()) {
        TimeServers->Stop();
        TimeServers->SetServers(read.TimeServers);
        TimeServers->SetQuick(false);
        FOffset = TClockOffset();
        FOffsetAlarm = false;
        FOffsetAlarmText.clear();
        FOffsetRun = 0;
        if (FStarted)
            TimeServers->Start();
    }
    // the pair is formed at the start; a reload that changes it says so and keeps the one running
    if (!FStarted)
        FStandby = read.Standby;
    else if (read.Standby != FStandby)
        WriteSyncRecord(QStringLiteral("Standby: the changed [Standby] keys take effect at the next start"));
    // the command line's address takes the place of the file's
    if (!FMonitorListenGiven)
        FMonitorListen = read.Listen;
    return read;
}

void TCorvaneClockEngine::Prime()
{
    FCharInterval = 13;
    FRounds = 6;

    FFrame = MidnightFrame;
    FCharIndex = 1;
    FRoundCount = 0;

    CharSendTimer->SetInterval(FCharInterval);
}

void TCorvaneClockEngine::SetSettings(const TLinkSettings& settings)
{
    FSettings = settings;
}

void TCorvaneClockEngine::Start()
{
    StartStandby();
    PortSetup();
    if (FTickWhileDown)
        SetClockTimer->SetEnabled(true);
    FStarted = true;
    TimeServers->Start();
    emit Started();
}

void TCorvaneClockEngine::Stop()
{
    FLinkUp = false;
    SetClockTimer->SetEnabled(false);
    CharSendTimer->SetEnabled(false);
    SerialPortConnect->SetEnabled(false);
    // a recycle under way would arm the connect again, and the line's thread may run on for a while
    SerialPortDisconnect->SetEnabled(false);
    ClockSyncTimer->SetEnabled(false);
    TimeServers->Stop();
    FStarted = false;
    if (SerialPort->Open())
        SerialPort->FlushOutBuffer();
    SerialPort->SetOpen(false);
    for (int step = 0; step < 100 && SerialPort->Open() && !ApplicationQuitRequested(); ++step)
        SerialPort->DelayTicks(9);
    // the peer is told once the link is closed, so a device server that takes one client is free for it
    Heartbeat->Stop();
}

bool TCorvaneClockEngine::HookProc(unsigned msg, uintptr_t wParam, intptr_t)
{
    if (msg == SessionHook::EndSessionMessage && wParam != 0) {
        // the session is ending: no dialog, no closing wait; the exit procedures still run
        SetApplicationQuitRequested(true);
        if (thread() == QCoreApplication::instance()->thread()) {
            QCoreApplication::exit(0);
            return false;
        }
        // On a thread of its own the line would go on sending until its host ends it, and Windows may
        // end the process with the exit record just written: nothing more goes out from here on.
        FLinkUp = false;
        SetClockTimer->SetEnabled(false);
        CharSendTimer->SetEnabled(false);
        SerialPortConnect->SetEnabled(false);
        SerialPortDisconnect->SetEnabled(false);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
    return false;
}

TFrameState TCorvaneClockEngine::FrameState() const
{
    TFrameState s;
    s.Frame = FFrame;
    s.CharIndex = FCharIndex;
    s.RoundCount = FRoundCount;
    s.Rounds = FRounds;
    s.AppliedInterval = FAppliedInterval;
    s.CharInterval = FCharInterval;
    s.LinkUp = FLinkUp;
    return s;
}
