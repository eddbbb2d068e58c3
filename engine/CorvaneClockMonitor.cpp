// What the program counts for the monitoring server, and the report it answers from (the host serves
// it). It reads the clock line's state and never changes a setting or the link.
#include "CorvaneClockEngine.h"

#include "Clock.h"

#include <QDateTime>

namespace {

// The frame's time, "hh:mm:ss".
QString FrameTime(const QByteArray& frame)
{
    if (frame.size() < 7)
        return QString();
    const QByteArray t = frame.mid(1, 2) + ':' + frame.mid(3, 2) + ':' + frame.mid(5, 2);
    return QString::fromLatin1(t);
}

} // namespace

void TCorvaneClockEngine::SetMonitorListen(const QString& address)
{
    FMonitorListen = address;
    FMonitorListenGiven = true;
}

QString TCorvaneClockEngine::MonitorListenSource() const
{
    return FMonitorListenGiven ? QStringLiteral("--status-listen")
                               : QStringLiteral("[Status] Listen in the settings");
}

void TCorvaneClockEngine::MonitorFrameTick(const Clock::LocalTime& now)
{
    // only a tick armed for a boundary has a lateness; the first after the link came up is not
    if (FTickAimed) {
        const int usec = now.usec < 500000 ? now.usec : now.usec - 1000000;
        FMonitor.lateness.Observe(static_cast<double>(usec) / 1e6);
    }
    // the second that ends here counts when it began on a boundary with the link up and stayed so
    if (FSecondOpen && FLinkUp) {
        FMonitor.framesLastSecond = FFramesThisSecond;
        if (FFramesThisSecond < FRounds)
            ++FMonitor.shortSeconds;
    }
    Heartbeat->SetFrames(FMonitor.framesLastSecond, FRounds);
    FSecondOpen = FTickAimed && FLinkUp;
    FFramesThisSecond = 0;
    FTickAimed = true;
}

void TCorvaneClockEngine::MonitorLinkUp()
{
    ++FMonitor.connects;
    FMonitor.upSince = Clock::currentDateTime();
    FMonitor.framesLastSecond = -1;
    Heartbeat->SetLinkUp(true);
    // a frame timer started now ticks after whatever interval it holds, not on a boundary
    if (!SetClockTimer->Enabled())
        FTickAimed = false;
}

void TCorvaneClockEngine::MonitorLinkDown()
{
    FSecondOpen = false;
    FTickAimed = false;
    FMonitor.framesLastSecond = -1;
    Heartbeat->SetLinkUp(false);
}

void TCorvaneClockEngine::MonitorFailure(int number, const QString& text)
{
    ++FMonitor.failures[number];
    FMonitor.recentFailures.append({Clock::currentDateTime(), number, text});
    while (FMonitor.recentFailures.size() > Monitor::RecentFailureCount)
        FMonitor.recentFailures.removeFirst();
}

Monitor::Report TCorvaneClockEngine::MonitorReport() const
{
    Monitor::Report r = FMonitor;
    r.version = QStringLiteral(CORVANE_VERSION);
    r.started = FStartTime;
    r.now = Clock::currentDateTime();

    // the link as it was last set up, which is what runs (the controls may hold unsaved edits)
    if (SerialPort->DeviceLayer() == dlWinsock && !SerialPort->WsAddress().isEmpty()) {
        r.linkKind = QStringLiteral("network");
        r.linkTarget =
            QStringLiteral("%1:%2, %3")
                .arg(SerialPort->WsAddress(), SerialPort->WsPort(),
                     SerialPort->WsTelnet() ? QStringLiteral("Telnet") : QStringLiteral("raw TCP"));
    } else if (SerialPort->DeviceLayer() == dlWin32 && SerialPort->ComNumber() > 0) {
        r.linkKind = QStringLiteral("serial");
        r.linkTarget = QStringLiteral("COM%1, %2 baud").arg(SerialPort->ComNumber()).arg(SerialPort->Baud());
    } else {
        r.linkKind = QStringLiteral("none");
    }
    r.linkStatus = FLinkStatus;
    r.linkUp = FLinkUp;
    if (!FLinkUp)
        r.upSince = QDateTime();

    r.display = FDisplay;
    if (!FSentFrame.isEmpty()) {
        r.timeSent = FrameTime(FSentFrame);
        r.sentAt = QDateTime::fromMSecsSinceEpoch(FSentAtMs);
    }
    r.framesWanted = FRounds;

    r.clockRead = FClockSyncRead;
    r.clock = FClockSyncReading;
    r.timeServers = !TimeServers->Servers().isEmpty();
    r.offset = FOffset;
    r.maxOffset = FMaxOffset;
    r.offsetAlarm = FOffsetAlarm;
    r.offsetAlarmText = FOffsetAlarmText;

    if (Heartbeat->Running()) {
        Monitor::Report::StandbyState& s = r.standby;
        s.configured = true;
        s.role = Standby::RoleName(Heartbeat->Role());
        s.reason = Heartbeat->Reason();
        s.peer = Heartbeat->PeerName();
        const qint64 ago = Heartbeat->PeerHeardAgoMs();
        if (ago >= 0) {
            const Standby::Beat peer = Heartbeat->PeerBeat();
            s.peerRole = Standby::RoleName(peer.role);
            s.peerHeardSeconds = static_cast<double>(ago) / 1000.0;
            s.peerLinkUp = peer.linkUp;
            s.peerFrames = peer.wholeFrames;
            s.peerRounds = peer.rounds;
        }
        s.takeovers = static_cast<uint64_t>(Heartbeat->Takeovers());
        s.forged = Heartbeat->Forged();
        s.replayed = Heartbeat->Replayed();
    }
    return r;
}
