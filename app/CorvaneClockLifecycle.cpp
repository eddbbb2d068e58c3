// Creation, first showing and closing.
#include "CorvaneClockUnit.h"

#include "ClockHost.h"
#include "ControlFollower.h"
#include "ControlServer.h"

#include "EventGuard.h"
#include "ExitProcs.h"
#include "ExitUnit.h"
#include "SerialDevices.h"
#include "SessionHook.h"
#include "SystemDirs.h"
#include "TextUtil.h"
#include "TrayIcon.h"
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

TCorvaneClockForm::TCorvaneClockForm(LinkPort* port, QWidget* parent, TStartMode mode, bool lineThread)
    : QMainWindow(parent), FStartMode(mode)
{
    CreateControls();
    FBounds = new TWindowBounds(this);
    if (lineThread) {
        // made on its thread, so that its timers, sockets and notifiers are that thread's from the start
        FLineThread = new TLineThread(QStringLiteral("clock line"));
        if (port)
            port->moveToThread(FLineThread->Thread());
        Engine = FLineThread->Make([port] { return new TCorvaneClockEngine(port); });
    } else {
        Engine = new TCorvaneClockEngine(port, this);
    }
    // the window hosts the line: its reports go where a host sends them (standard error, the service
    // manager, the monitoring server), from the line's thread
    OnLine([this] { ClockHost::Wire(*Engine); });
    // bounds read from the settings never leave less than the designed client area below the menu bar
    FBounds->SetLeastSize(size());

    BindEvents();
    Guard::Run(this, [this] { FormCreate(this); });
}

TCorvaneClockForm::~TCorvaneClockForm()
{
    // the tray icon goes with the window whichever way the program ends
    delete FTrayIcon;
    FTrayIcon = nullptr;
    // the channel and the follower before the clock line they read, the line before the controls it
    // reports to
    delete FFollower;
    FFollower = nullptr;
    if (FLineThread) {
        FLineThread->Destroy(FControl);
        FLineThread->Destroy(Engine);
        FControl = nullptr;
        Engine = nullptr;
        delete FLineThread;
        FLineThread = nullptr;
        return;
    }
    delete FControl;
    FControl = nullptr;
    delete Engine;
    Engine = nullptr;
}

void TCorvaneClockForm::BindEvents()
{
    // what the engine reports is shown
    Guard::Bind(Engine, &TCorvaneClockEngine::TimeShown, this, [this](const QString& text) {
        // while another program feeds the line, its time is the one shown
        if (!FFollowing)
            ShowTime(text);
    });
    Guard::Bind(Engine, &TCorvaneClockEngine::LinkStatusShown, this,
                [this](const QString& text) { ShowLinkStatus(text); });
    Guard::Bind(Engine, &TCorvaneClockEngine::ClockSyncShown, this,
                [this](const ClockSync::Reading& reading) { ShowClockSync(reading); });
    Guard::Bind(Engine, &TCorvaneClockEngine::ClockOffsetShown, this,
                [this](const TClockOffset& offset, bool) {
                    // while another program feeds the line, its measurement is the one shown
                    if (!FFollowing)
                        ShowClockOffset(offset, OnLine([this] { return Engine->OffsetLimit(); }));
                });
    Guard::Bind(Engine, &TCorvaneClockEngine::PortAppeared, this, [this] { ShowAppearedPort(); });
    Guard::Bind(Engine, &TCorvaneClockEngine::StandbyChanged, this,
                [this](const QString&) { ShowStandby(); });
    // and every change of a link setting is handed to it
    Guard::Bind(comportsbox, &QComboBox::currentIndexChanged, this, [this] { PassSettings(); });
    Guard::Bind(BaudBox, &QComboBox::currentIndexChanged, this, [this] { PassSettings(); });
    Guard::Bind(EditWinSockIP, &QLineEdit::textChanged, this, [this] { PassSettings(); });
    Guard::Bind(EditWinSockPort, &QLineEdit::textChanged, this, [this] { PassSettings(); });
    Guard::Bind(EditTCPRaw, &QCheckBox::toggled, this, [this] { PassSettings(); });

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
    // the failure handler, the data directory, the exit record, the end-of-session hook, the frame state
    FIniFileName = OnLine([this] {
        Engine->Create();
        return Engine->IniFileName();
    });
    // the end of the session reaches the GUI thread (on Windows, its windows): the line on its own
    // thread is told from here
    if (FLineThread) {
        SessionHook::Install(this, [this](unsigned msg, uintptr_t wParam, intptr_t lParam) {
            bool handled = false;
            Guard::Run(this,
                       [&] { handled = OnLine([&] { return Engine->HookProc(msg, wParam, lParam); }); });
            return handled;
        });
    }

    {
        TSystemDirectories dirs(this);
        FVersionText = dirs.GetProgramVersion();
        // who made the program, for the About box
        for (const QString& line : dirs.ProgramHeader()) {
            if (line.startsWith(QLatin1String("CompanyName="), Qt::CaseInsensitive)) {
                FCompanyName = line.mid(12);
                break;
            }
        }
    }

    FTrayIcon = new TCoolTrayIcon(this);
    FTrayIcon->SetHint(TrayHint());
    FTrayIcon->SetMinimizeToTray(true);
    FTrayIcon->SetShowformOnTrayIconClick(true);
    FTrayIcon->SetPersistenttrayIcon(true);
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

    // 13 ms pacing and six rounds, the frame state from midnight
    const uint32_t charInterval = OnLine([this] {
        Engine->Prime();
        return Engine->FrameState().CharInterval;
    });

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

    EditCharSendTime->SetText(QString::number(charInterval));

    if (FDebug && !FCharSendTimeAttached) {
        Guard::Bind(EditCharSendTime, &QLineEdit::textChanged, this,
                    [this](const QString&) { EditCharSendTimeChange(EditCharSendTime); });
        FCharSendTimeAttached = true;
    }
    CharSend->setVisible(FDebug);
    CharSend->setEnabled(FDebug);

    // the link set up from the controls (the connect delay armed when they are complete), and the status
    // server
    PassSettings();
    OnLine([this] { Engine->Start(); });

    tabs->setCurrentIndex(complete ? 0 : 1);
    FShown = true;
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

    if (FTrayIcon) {
        FTrayIcon->SetPersistenttrayIcon(false);
        delete FTrayIcon;
        FTrayIcon = nullptr;
    }
    // no further character, the timers stopped, the link closed with a bounded wait
    OnLine([this] { Engine->Stop(); });
    Action = TCloseAction::caFree;
}

void TCorvaneClockForm::BringToFront()
{
    if (FTrayIcon) {
        FTrayIcon->Restore();
        return;
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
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
