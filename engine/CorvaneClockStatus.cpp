// The status server for monitoring: what the program counts for it, the report it answers from, and
// starting it. It reads the clock line's state and never changes a setting or the link.
#include "CorvaneClockEngine.h"

#include "Clock.h"
#include "ListenAddress.h"
#include "StatusLine.h"
#include "StatusServer.h"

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

void TCorvaneClockEngine::SetStatusListen(const QString& address)
{
    FStatusListen = address;
    FStatusListenGiven = true;
}

quint16 TCorvaneClockEngine::StatusPort() const
{
    return FStatusServer ? FStatusServer->Port() : 0;
}

void TCorvaneClockEngine::StartStatusServer()
{
    if (FStatusServer || FStatusListen.trimmed().isEmpty())
        return;
    const QString source = FStatusListenGiven ? QStringLiteral("--status-listen")
                                              : QStringLiteral("[Status] Listen in the settings");
    const Monitor::ListenAddress where = Monitor::ParseListenAddress(FStatusListen);
    if (!where.ok()) {
        LogFailure(QStringLiteral("Status server not started: %1 (%2)").arg(where.problem, source));
        return;
    }
    auto* server = new Monitor::Server([this] { return StatusReport(); }, this);
    QString why;
    if (!server->Listen(where, &why)) {
        delete server;
        // the clocks do not depend on it: the failure is logged, and the link goes on as it is
        LogFailure(
            QStringLiteral("Status server not started: cannot listen on %1: %2").arg(where.Text(), why));
        return;
    }
    FStatusServer = server;
    Monitor::ListenAddress bound = where;
    bound.port = server->Port();
    StatusLine::Write(QStringLiteral("Status: serving http://%1/").arg(bound.Text()));
}

void TCorvaneClockEngine::StatusFrameTick(const Clock::LocalTime& now)
{
    // only a tick armed for a boundary has a lateness; the first after the link came up is not
    if (FTickAimed) {
        const int usec = now.usec < 500000 ? now.usec : now.usec - 1000000;
        FStatus.lateness.Observe(static_cast<double>(usec) / 1e6);
    }
    // the second that ends here counts when it began on a boundary with the link up and stayed so
    if (FSecondOpen && FLinkUp) {
        FStatus.framesLastSecond = FFramesThisSecond;
        if (FFramesThisSecond < FRounds)
            ++FStatus.shortSeconds;
    }
    FSecondOpen = FTickAimed && FLinkUp;
    FFramesThisSecond = 0;
    FTickAimed = true;
}

void TCorvaneClockEngine::StatusLinkUp()
{
    ++FStatus.connects;
    FStatus.upSince = Clock::currentDateTime();
    FStatus.framesLastSecond = -1;
    // a frame timer started now ticks after whatever interval it holds, not on a boundary
    if (!SetClockTimer->Enabled())
        FTickAimed = false;
}

void TCorvaneClockEngine::StatusLinkDown()
{
    FSecondOpen = false;
    FTickAimed = false;
    FStatus.framesLastSecond = -1;
}

void TCorvaneClockEngine::StatusFailure(int number, const QString& text)
{
    ++FStatus.failures[number];
    FStatus.recentFailures.append({Clock::currentDateTime(), number, text});
    while (FStatus.recentFailures.size() > Monitor::RecentFailureCount)
        FStatus.recentFailures.removeFirst();
}

Monitor::Report TCorvaneClockEngine::StatusReport() const
{
    Monitor::Report r = FStatus;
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
    return r;
}
