// Link set-up, the connect cycle and the link status display.
#include "CorvaneClockEngine.h"

#include "ApdErrors.h"
#include "DebugTrace.h"
#include "Failure.h"
#include "IntegerText.h"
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
    return QStringLiteral("COM%1 is not present; waiting for it")
        .arg(SerialDevices::PortNumber(FSettings.SavedPort));
}

void TCorvaneClockEngine::ShowServiceStatus()
{
    emit SummaryChanged(
        LineSummary::Line(FLinkLine, FClockSyncRead ? FClockSync : ClockSync::State::Unknown));
}

QString TCorvaneClockEngine::StoredSettingsProblem() const
{
    return StoredProblem(FIniFileName);
}

QString TCorvaneClockEngine::LinkSettingsProblem() const
{
    const QString problem = LinkProblem(FIniFileName, FWorkDir, FStored, FSettings);
    if (!problem.isEmpty())
        return problem;
    if (!SerialPortConnect->Enabled())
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

    if (FSettings.Mode == 0) {
        if (!FSettings.Baud.isEmpty()) {
            const IntegerText::Reading baud = IntegerText::Read(FSettings.Baud, IntegerText::Rules::Listed);
            SerialPort->SetBaud(baud.ok() ? baud.value : 9600);
        }
        if (!FSettings.Port.isEmpty()) {
            const QString digits = FSettings.Port.mid(3, 2);
            const IntegerText::Reading n = IntegerText::Read(digits, IntegerText::Rules::Listed);
            if (!n.ok())
                throw EFailure(QStringLiteral("'%1' is not a valid integer value").arg(digits));
            SerialPort->SetComNumber(n.value);
        } else if (const int saved = SerialDevices::PortNumber(FSettings.SavedPort); saved > 0) {
            // The settings' port is not in the list: not present when the list was read (a USB adapter
            // that comes up after the program starts with the session). It stays the port to use, and
            // the connect tick opens it once it is present: unattended, the clocks must not depend on
            // the order in which devices come up.
            SerialPort->SetComNumber(saved);
            FAwaitedPort = saved;
            if (!SerialDevices::PortPresent(saved))
                ShowLinkStatus(MissingPortText());
        }
        SerialPort->SetWsAddress(QString());
        SerialPort->SetWsPort(FSettings.Socket);
        SerialPort->SetDeviceLayer(dlWin32);
    } else if (FSettings.Mode == 1) {
        SerialPort->SetComNumber(0);
        SerialPort->SetWsAddress(FSettings.IP);
        SerialPort->SetWsPort(FSettings.Socket);
        SerialPort->SetWsTelnet(!FSettings.Raw);
        SerialPort->SetDeviceLayer(dlWinsock);
    }

    SerialPort->SetDTR(true);
    SerialPort->SetRTS(true);

    // an address of blanks counts as given here; the open then reports it as missing
    if ((FSettings.Mode == 0 && (!FSettings.Port.isEmpty() || FAwaitedPort > 0)) ||
        (FSettings.Mode == 1 && !FSettings.IP.isEmpty()))
        SerialPortConnect->SetEnabled(true);
}

void TCorvaneClockEngine::SerialPortConnectTimer(QObject* Sender)
{
    SerialPortConnect->SetEnabled(false);
    if (LinkHeld())
        return;
    if (FAwaitedPort > 0) {
        if (!SerialDevices::PortPresent(FAwaitedPort)) {
            // still missing: said once, and looked for again after the restart cycle's 500 + 3000 ms
            ShowLinkStatus(MissingPortText());
            SerialPortDisconnect->SetEnabled(true);
            return;
        }
        FAwaitedPort = 0;
        emit PortAppeared(FSettings.SavedPort);
    }
    SerialPort->SetOpen(true);
    // a serial port has no connect event: a completed open is the link coming up; the kind is the one the
    // controls hold now, not the one last set up
    if (FSettings.Mode == 0)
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
    ShowLinkStatus(QStringLiteral("Disconnect"));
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
    SerialPort->SetOpen(false);
    WaitForPortClose();
    SerialPortConnect->SetEnabled(true);
}
