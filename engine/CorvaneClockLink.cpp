// Link set-up, the connect cycle and the link status display.
#include "CorvaneClockEngine.h"

#include "ApdErrors.h"
#include "DebugTrace.h"
#include "LineSummary.h"
#include "SerialDevices.h"
#include "TextUtil.h"

#include <QDir>

void TCorvaneClockEngine::ShowLinkStatus(const QString& text)
{
    // traced for end-to-end tests, which watch the status from outside the process
    static DebugTrace trace("CORVANE_CAPTION_TRACE");
    FLinkStatus = text;
    emit LinkStatusShown(text);
    FMonitor.linkStatusShown = true;
    if (trace.On())
        trace.Write(text.toLocal8Bit().constData());
    // the journal gets each change once; a retry that fails the same way again adds no line
    if (text != FLinkLine) {
        FLinkLine = text;
        emit LinkLineChanged(text);
        ShowServiceStatus();
    }
}

QString TCorvaneClockEngine::MissingPortText() const
{
    return QStringLiteral("COM%1 is not present; waiting for it").arg(FSettings.PortNumber);
}

void TCorvaneClockEngine::ShowServiceStatus()
{
    Heartbeat->SetClock(FClockSyncRead ? FClockSync : ClockSync::State::Unknown, FOffset);
    emit SummaryChanged(LineSummary::Line(FLinkLine, FClockSyncRead ? FClockSync : ClockSync::State::Unknown,
                                          ClockOffset::ShortText(FOffset, FMaxOffset)));
}

QString TCorvaneClockEngine::LinkSettingsProblem() const
{
    if (!FSettingsProblem.isEmpty())
        return FSettingsProblem;
    // standing by, the connect is armed when this PC takes the line
    if (!SerialPortConnect->Enabled() && !StandingBy())
        return QStringLiteral("the link could not be set up (see Exception.log in %1)")
            .arg(QDir::toNativeSeparators(FWorkDir));
    return QString();
}

void TCorvaneClockEngine::WaitForPortClose()
{
    // no limit while the program runs: the port closes in the end, and the event loop keeps running
    // meanwhile; once the application is told to quit, nothing is left to wait for
    while (SerialPort->Open() && !ApplicationQuitRequested())
        SerialPort->DelayTicks(9);
}

void TCorvaneClockEngine::HoldLink(const QString& caption)
{
    FHeldBy = caption;
    // the program that feeds the line is the one of the pair now: this one lets it go and leaves it the
    // heartbeat port
    if (Heartbeat->Running()) {
        Heartbeat->Stop();
        FStandbyCaption.clear();
    }
    ShowLinkStatus(caption);
}

void TCorvaneClockEngine::PortSetup()
{
    FLinkUp = false;
    FAwaitedPort = 0;
    if (SerialPort->Open()) {
        SerialPort->SetOpen(false);
        WaitForPortClose();
    }
    // one line, one sender: the program that feeds the clocks keeps the port or the device server's
    // connection to itself
    if (LinkHeld()) {
        ShowLinkStatus(FHeldBy);
        return;
    }
    // the standby peer has the line, or may have it: this PC keeps off it
    if (StandingBy()) {
        ShowLinkStatus(FStandbyCaption);
        return;
    }

    if (FSettings.Kind == 0) {
        // none chosen: the port keeps the rate it has
        if (FSettings.Baud > 0)
            SerialPort->SetBaud(FSettings.Baud);
        if (FSettings.PortNumber > 0) {
            SerialPort->SetComNumber(FSettings.PortNumber);
            // A port that was not present when the settings were taken (a USB adapter that comes up
            // after the program starts with the session) stays the port to use, and the connect tick
            // opens it once it is present: unattended, the clocks must not depend on the order in which
            // devices come up.
            if (!FSettings.PortListed) {
                FAwaitedPort = FSettings.PortNumber;
                if (!SerialDevices::PortPresent(FAwaitedPort))
                    ShowLinkStatus(MissingPortText());
            }
        }
        SerialPort->SetWsAddress(QString());
        SerialPort->SetWsPort(FSettings.Service);
        SerialPort->SetDeviceLayer(dlWin32);
    } else if (FSettings.Kind == 1) {
        SerialPort->SetComNumber(0);
        SerialPort->SetWsAddress(FSettings.Host);
        SerialPort->SetWsPort(FSettings.Service);
        SerialPort->SetWsTelnet(FSettings.Telnet);
        SerialPort->SetDeviceLayer(dlWinsock);
    }

    SerialPort->SetDTR(true);
    SerialPort->SetRTS(true);

    // an address of blanks counts as given here; the open then reports it as missing
    if ((FSettings.Kind == 0 && FSettings.PortNumber > 0) ||
        (FSettings.Kind == 1 && !FSettings.Host.isEmpty()))
        SerialPortConnect->SetEnabled(true);
}

void TCorvaneClockEngine::SerialPortConnectTimer(QObject* Sender)
{
    SerialPortConnect->SetEnabled(false);
    if (LinkHeld() || StandingBy())
        return;
    if (FAwaitedPort > 0) {
        if (!SerialDevices::PortPresent(FAwaitedPort)) {
            // still missing: said once, and looked for again after the restart cycle's 500 + 3000 ms
            ShowLinkStatus(MissingPortText());
            SerialPortDisconnect->SetEnabled(true);
            return;
        }
        emit PortAppeared(QStringLiteral("COM%1").arg(FAwaitedPort));
        FAwaitedPort = 0;
    }
    SerialPort->SetOpen(true);
    // a serial port has no connect event: a completed open is the link coming up; the kind is the one the
    // controls hold now, not the one last set up
    if (FSettings.Kind == 0)
        SerialPortWsConnect(Sender);
}

void TCorvaneClockEngine::SerialPortWsConnect(QObject*)
{
    MonitorLinkUp();
    ShowLinkStatus(QStringLiteral("Connect"));
    // a round cut off when the link went down is not finished on the new one, seconds later: the new
    // link begins with a whole frame
    FCharIndex = 1;
    FNextFrame.clear();
    FAwaitFrame = false;
    FLinkUp = true;
    SetClockTimer->SetEnabled(true);
}

void TCorvaneClockEngine::SerialPortWsDisconnect(QObject*)
{
    FLinkUp = false;
    MonitorLinkDown();
    if (!FTickWhileDown)
        SetClockTimer->SetEnabled(false);
    SerialPortConnect->SetEnabled(false);
    CharSendTimer->SetEnabled(false);
    FAppliedInterval = 0;
    // closed because the standby peer has the line: that is what the status says
    ShowLinkStatus(StandingBy() ? FStandbyCaption : QStringLiteral("Disconnect"));
    SerialPortDisconnect->SetEnabled(true);
}

void TCorvaneClockEngine::SerialPortWsError(QObject*, int ErrCode)
{
    FLinkUp = false;
    MonitorLinkDown();
    MonitorFailure(ErrCode, ApdErrorText(ErrCode));
    if (!FTickWhileDown)
        SetClockTimer->SetEnabled(false);
    SerialPortConnect->SetEnabled(false);
    CharSendTimer->SetEnabled(false);
    FAppliedInterval = 0;
    ShowLinkStatus(ApdErrorText(ErrCode));
    SerialPortDisconnect->SetEnabled(true);
}

void TCorvaneClockEngine::SerialPortDisconnectTimer(QObject*)
{
    SerialPortDisconnect->SetEnabled(false);
    if (StandingBy())
        return;
    SerialPort->SetOpen(false);
    WaitForPortClose();
    SerialPortConnect->SetEnabled(true);
}
