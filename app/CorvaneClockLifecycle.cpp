// Creation, first showing, closing, and the end-of-session hook.
#include "CorvaneClockUnit.h"

#include "ApdWinsockPort.h"
#include "Clock.h"
#include "EventGuard.h"
#include "ExitProcs.h"
#include "ExitUnit.h"
#include "SerialDevices.h"
#include "ServiceNotify.h"
#include "SessionHook.h"
#include "SystemDirs.h"
#include "TextUtil.h"
#include "TrayIcon.h"
#include "WatchTimes.h"
#include "WindowBounds.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>

QString ExitLogDirectory;

namespace {
const QByteArray MidnightFrame = QByteArrayLiteral("X000000000");

} // namespace

TCorvaneClockForm::TCorvaneClockForm(LinkPort* port, QWidget* parent, TStartMode mode)
    : QMainWindow(parent), FStartMode(mode)
{
    CreateControls();
    FBounds = new TWindowBounds(this);
    // bounds read from the settings are never smaller than the window as designed
    FBounds->SetLeastSize(size());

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

    BindEvents();
    Guard::Run(this, [this] { FormCreate(this); });
}

TCorvaneClockForm::~TCorvaneClockForm()
{
    // the tray icon goes with the window whichever way the program ends
    delete FTrayIcon;
    FTrayIcon = nullptr;
    Guard::ClearFailureHandler();
}

void TCorvaneClockForm::BindEvents()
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

    Guard::Bind(ComSelect, &TRadioGroup::OnClick, this, [this] { ComSelectClick(ComSelect); });
    Guard::Bind(SetDefaultPort, &TRadioGroup::OnClick, this, [this] { SetDefaultPortClick(SetDefaultPort); });
    Guard::Bind(RefreshComList, &QPushButton::clicked, this, [this] { RefreshComListClick(RefreshComList); });

    Guard::Bind(Save1, &QAction::triggered, this, [this] { Save1Click(Save1); });
    Guard::Bind(About1, &QAction::triggered, this, [this] { About1Click(About1); });
    Guard::Bind(WebSite1, &QAction::triggered, this, [this] { WebSite1Click(WebSite1); });
    // the blank menu entry has no command
}

void TCorvaneClockForm::FormCreate(QObject*)
{
    FShown = false;
    FStartTime = Clock::currentDateTime();
    Guard::SetFailureHandler(
        [this](QObject* sender, const QString& message) { AppException(sender, message); });
    FLinkUp = false;

    {
        TSystemDirectories dirs(this);
        dirs.ResolveDirectories(QStringLiteral("CorvaneClock"), this);
        FIniFileName = TrimControl(dirs.IniFileName());
        FWorkDir = dirs.WorkingDirectory();
        FVersionText = dirs.GetProgramVersion();
        // who made the program, for the About box
        for (const QString& line : dirs.ProgramHeader()) {
            if (line.startsWith(QLatin1String("CompanyName="), Qt::CaseInsensitive)) {
                FCompanyName = line.mid(12);
                break;
            }
        }
    }
    ExitLogDirectory = FWorkDir;
    FTickWhileDown = ServiceNotify::WatchdogInterval().count() > 0;
    // serial port names map to devices through links in the data directory, unless a folder was given
    if (SerialDevices::PortsDirectory().isEmpty())
        SerialDevices::SetPortsDirectory(FWorkDir + QStringLiteral("ports/"));

    // headless there is no notification area to put an icon in, nor a window to bring back
    if (FStartMode != TStartMode::smHeadless) {
        FTrayIcon = new TCoolTrayIcon(this);
        FTrayIcon->SetHint(TrayHint());
        FTrayIcon->SetMinimizeToTray(true);
        FTrayIcon->SetShowformOnTrayIconClick(true);
        FTrayIcon->SetPersistenttrayIcon(true);
    }

    ExitProcs::AddExitProc(&WriteExitRecord);
    SessionHook::Install(this, [this](unsigned msg, uintptr_t wParam, intptr_t lParam) {
        bool handled = false;
        Guard::Run(this, [&] { handled = HookProc(msg, wParam, lParam); });
        return handled;
    });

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

void TCorvaneClockForm::Start()
{
    switch (FStartMode) {
    case TStartMode::smNormal:
        show();
        break;
    case TStartMode::smMinimized:
        // The clocks are set from the start; only the window waits for the first restore. The native
        // window is made first, so the loaded size counts its frame as it does in a normal start.
        winId();
        RunFirstShow();
        if (FTrayIcon)
            FTrayIcon->StartMinimized();
        break;
    case TStartMode::smHeadless:
        RunFirstShow();
        break;
    }
}

void TCorvaneClockForm::RunFirstShow()
{
    Guard::Run(this, [this] { FormShow(this); });
}

void TCorvaneClockForm::FormShow(QObject*)
{
    if (FShown)
        return;

    if (comportsbox->count() == 0)
        GetSystemComPorts();

    LoadSettings();

    FCharInterval = 13;
    FRounds = 6;

    // A link kind from a damaged settings file is shown as none selected, and is then the kind used and
    // saved, whatever the radio group held before (at a retried showing it holds the last one): nothing
    // can start, so the window shows where to fix it.
    const bool damaged = FLinkMode != -1 && FLinkMode != 0 && FLinkMode != 1;
    if (damaged)
        FLinkMode = -1;
    ComSelect->SetItemIndex(FLinkMode);
    bool complete = true;
    if (FLinkMode == 1) {
        ComPortSetup->setVisible(false);
        WinSockSetup->setVisible(true);
        complete = !TrimControl(EditWinSockIP->text()).isEmpty();
    } else {
        ComPortSetup->setVisible(true);
        WinSockSetup->setVisible(false);
        // a saved port that is not present yet is waited for, and the status page says so
        complete =
            !damaged && (comportsbox->currentIndex() >= 0 || SerialDevices::PortNumber(FPortSetting) > 0);
    }

    FFrame = MidnightFrame;
    FCharIndex = 1;
    FRoundCount = 0;

    CharSendTimer->SetInterval(FCharInterval);
    EditCharSendTime->SetText(QString::number(FCharInterval));

    if (FDebug && !FCharSendTimeAttached) {
        Guard::Bind(EditCharSendTime, &QLineEdit::textChanged, this,
                    [this](const QString&) { EditCharSendTimeChange(EditCharSendTime); });
        FCharSendTimeAttached = true;
    }
    CharSend->setVisible(FDebug);
    CharSend->setEnabled(FDebug);

    PortSetup();
    if (FTickWhileDown)
        SetClockTimer->SetEnabled(true);

    tabs->setCurrentIndex(complete ? 0 : 1);
    FShown = true;
    StartStatusServer();
}

void TCorvaneClockForm::FormClose(QObject*, TCloseAction& Action)
{
    const int result = TExitForm::Run(this);
    if (result == 1) {
        if (FTrayIcon)
            FTrayIcon->MinimizeApplication();
        else
            showMinimized();
        Action = TCloseAction::caNone;
        return;
    }
    if (result != 3) {
        Action = TCloseAction::caNone;
        return;
    }

    FLinkUp = false;
    if (FTrayIcon) {
        FTrayIcon->SetPersistenttrayIcon(false);
        delete FTrayIcon;
        FTrayIcon = nullptr;
    }
    SetClockTimer->SetEnabled(false);
    SerialPortConnect->SetEnabled(false);
    ClockSyncTimer->SetEnabled(false);
    if (SerialPort->Open())
        SerialPort->FlushOutBuffer();
    SerialPort->SetOpen(false);
    for (int step = 0; step < 100 && SerialPort->Open() && !ApplicationQuitRequested(); ++step)
        SerialPort->DelayTicks(9);
    Action = TCloseAction::caFree;
}

bool TCorvaneClockForm::BringToFront()
{
    if (FStartMode == TStartMode::smHeadless)
        return false;
    if (FTrayIcon) {
        FTrayIcon->Restore();
        return true;
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    return true;
}

bool TCorvaneClockForm::HookProc(unsigned msg, uintptr_t wParam, intptr_t)
{
    if (msg == SessionHook::EndSessionMessage && wParam != 0) {
        // the session is ending: no dialog, no closing wait; the exit procedures still run
        SetApplicationQuitRequested(true);
        QCoreApplication::exit(0);
    }
    return false;
}

void TCorvaneClockForm::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    if (e->spontaneous())
        return;
    RunFirstShow();
}

void TCorvaneClockForm::closeEvent(QCloseEvent* e)
{
    if (ApplicationQuitRequested()) {
        e->accept();
        return;
    }
    TCloseAction action = TCloseAction::caHide;
    bool done = false;
    Guard::Run(this, [&] {
        FormClose(this, action);
        done = true;
    });
    if (!done || action == TCloseAction::caNone) {
        e->ignore();
        return;
    }
    e->accept();
    // the main window closing ends the application; main() destroys the window after the loop
    QCoreApplication::exit(0);
}
