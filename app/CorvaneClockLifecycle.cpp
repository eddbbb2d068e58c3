// Creation, first showing, closing, and the end-of-session hook.
#include "CorvaneClockUnit.h"

#include "ApdWinsockPort.h"
#include "Clock.h"
#include "EventGuard.h"
#include "ExitProcs.h"
#include "ExitUnit.h"
#include "SerialDevices.h"
#include "SessionHook.h"
#include "SystemDirs.h"
#include "TextUtil.h"
#include "TrayIcon.h"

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

TCorvaneClockForm::TCorvaneClockForm(LinkPort* port, QWidget* parent) : QMainWindow(parent)
{
    CreateControls();

    SetClockTimer = new TTimer(this, 500, Qt::PreciseTimer);
    SetClockTimer->SetExact(true); // the frame tick lands on the second boundary, not up to 2 ms after
    SetClockTimer->setObjectName(QStringLiteral("SetClockTimer"));
    CharSendTimer = new TTimer(this, 25, Qt::PreciseTimer);
    CharSendTimer->SetExact(true); // pacing tick n falls on start + n x interval, without creeping later
    CharSendTimer->setObjectName(QStringLiteral("CharSendTimer"));
    SerialPortConnect = new TTimer(this, 3000);
    SerialPortConnect->setObjectName(QStringLiteral("SerialPortConnect"));
    SerialPortDisconnect = new TTimer(this, 500);
    SerialPortDisconnect->setObjectName(QStringLiteral("SerialPortDisconnect"));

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
    // serial port names map to devices through links in the data directory, unless a folder was given
    if (SerialDevices::PortsDirectory().isEmpty())
        SerialDevices::SetPortsDirectory(FWorkDir + QStringLiteral("ports/"));

    FTrayIcon = new TCoolTrayIcon(this);
    FTrayIcon->SetHint(QStringLiteral("Corvane Clock\rClick to Restore"));
    FTrayIcon->SetMinimizeToTray(true);
    FTrayIcon->SetShowformOnTrayIconClick(true);
    FTrayIcon->SetPersistenttrayIcon(true);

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

    bool complete = true;
    ComSelect->SetItemIndex(FLinkMode);
    if (FLinkMode == -1 || FLinkMode == 0) {
        ComPortSetup->setVisible(true);
        WinSockSetup->setVisible(false);
        complete = comportsbox->currentIndex() >= 0;
    } else if (FLinkMode == 1) {
        ComPortSetup->setVisible(false);
        WinSockSetup->setVisible(true);
        complete = !TrimControl(EditWinSockIP->text()).isEmpty();
    } else {
        // a link kind from a damaged settings file: nothing can start, so show where to fix it
        complete = false;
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

    tabs->setCurrentIndex(complete ? 0 : 1);
    FShown = true;
}

void TCorvaneClockForm::FormClose(QObject*, TCloseAction& Action)
{
    const int result = TExitForm::Run(this);
    if (result == 1) {
        FTrayIcon->MinimizeApplication();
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
    if (SerialPort->Open())
        SerialPort->FlushOutBuffer();
    SerialPort->SetOpen(false);
    for (int step = 0; step < 100 && SerialPort->Open() && !ApplicationQuitRequested(); ++step)
        SerialPort->DelayTicks(9);
    Action = TCloseAction::caFree;
}

bool TCorvaneClockForm::HookProc(unsigned msg, uintptr_t wParam, intptr_t)
{
    if (msg == SessionHook::WM_ENDSESSION && wParam != 0) {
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
    Guard::Run(this, [this] { FormShow(this); });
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
