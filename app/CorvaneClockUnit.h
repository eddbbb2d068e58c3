#pragma once

#include "Clock.h"
#include "ClockSync.h"
#include "LinkPort.h"
#include "MaskEdit.h"
#include "RadioGroup.h"
#include "StatusReport.h"
#include "Timer.h"

#include <QDateTime>
#include <QMainWindow>
#include <QString>
#include <cstdint>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QTabWidget;
class TCoolTrayIcon;
class TWindowBounds;
namespace Monitor {
class Server;
}

enum class TCloseAction
{
    caNone,
    caHide,
    caFree,
    caMinimize
};

// How the program runs: with its window; minimised into the notification area from the start; or
// headless, with no window, no notification-area icon and no display (a service).
enum class TStartMode
{
    smNormal,
    smMinimized,
    smHeadless
};

// The main window: the clock display and link status, the link settings, the menu, the four timers
// and the link component. Its behaviour lives in one source file per concern (lifecycle, layout, frame,
// link, ports, settings, logs, shell).
class TCorvaneClockForm : public QMainWindow
{
    Q_OBJECT
    friend struct FormProbe; // tests read and set the private state through this

public:
    // The link component can be given (tests); otherwise the window makes the real one. The
    // creation sequence (FormCreate) runs inside the constructor, as it does when a form is created.
    explicit TCorvaneClockForm(LinkPort* port = nullptr, QWidget* parent = nullptr,
                               TStartMode mode = TStartMode::smNormal);
    ~TCorvaneClockForm() override;

    // Starts the window's life in its mode: shown; or with the first showing's work (settings, link,
    // timers) done at once and the window left in the notification area (minimised) or never shown
    // (headless).
    void Start();
    TStartMode StartMode() const { return FStartMode; }
    // Why the loaded settings cannot start a link (names the missing or wrong key), or empty when the
    // connect delay is armed.
    QString LinkSettingsProblem() const;
    QString IniFileName() const { return FIniFileName; }
    // Brings the window to the front, out of the notification area or the taskbar as a click on the icon
    // does: what a second start on the same data folder asks of this one. False headless (no window).
    bool BringToFront();

    // --- controls (layout) ---
    QWidget* Client = nullptr; // the 446 x 206 client area
    QTabWidget* tabs = nullptr;
    QWidget* TabSheet1 = nullptr;
    QGroupBox* Status = nullptr;
    QLabel* ClockDisp = nullptr;
    QLabel* ClockSyncDisp = nullptr; // whether the PC clock is synchronised, right of the time
    QGroupBox* CharSend = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label1 = nullptr;
    TMaskEdit* EditCharSendTime = nullptr;
    QLineEdit* EditRM = nullptr;
    QWidget* TabSheet3 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    TRadioGroup* ComSelect = nullptr;
    QGroupBox* WinSockSetup = nullptr;
    QLabel* Label31 = nullptr;
    QLabel* Label32 = nullptr;
    QLineEdit* EditWinSockIP = nullptr;
    QLineEdit* EditWinSockPort = nullptr;
    QCheckBox* EditTCPRaw = nullptr;
    TRadioGroup* SetDefaultPort = nullptr;
    QGroupBox* ComPortSetup = nullptr;
    QLabel* Label34 = nullptr;
    QLabel* Label33 = nullptr;
    QComboBox* comportsbox = nullptr;
    QPushButton* RefreshComList = nullptr;
    QComboBox* BaudBox = nullptr;

    // --- menu ---
    QMenuBar* MainMenu1 = nullptr;
    QAction* Save1 = nullptr;
    QAction* x1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* About1 = nullptr;
    QAction* WebSite1 = nullptr;

    // --- components without a place on the screen ---
    LinkPort* SerialPort = nullptr;
    TTimer* SetClockTimer = nullptr;
    TTimer* CharSendTimer = nullptr;
    TTimer* SerialPortConnect = nullptr;
    TTimer* SerialPortDisconnect = nullptr;
    TTimer* ClockSyncTimer = nullptr; // reads the PC clock's synchronisation state

    // --- lifecycle ---
    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender, TCloseAction& Action);
    // Messages of the application's hidden main window; answers whether it handled the message.
    bool HookProc(unsigned msg, uintptr_t wParam, intptr_t lParam);

    // --- frame and pacing ---
    void SetClockTimerTimer(QObject* Sender);
    void CharSendTimerTimer(QObject* Sender);
    void EditCharSendTimeChange(QObject* Sender);

    // --- link ---
    void PortSetup();
    void ComSelectClick(QObject* Sender);
    void SetDefaultPortClick(QObject* Sender);
    void SerialPortConnectTimer(QObject* Sender);
    void SerialPortWsConnect(QObject* Sender);
    void SerialPortDisconnectTimer(QObject* Sender);
    void SerialPortWsDisconnect(QObject* Sender);
    void SerialPortWsError(QObject* Sender, int ErrCode);

    // --- the PC clock's synchronisation state ---
    void ClockSyncTimerTimer(QObject* Sender);
    // The tray icon's tooltip for the PC clock's state.
    QString TrayHint() const;

    // --- serial ports ---
    void GetSystemComPorts();
    void RefreshComListClick(QObject* Sender);

    // --- settings ---
    void LoadSettings();
    void Save1Click(QObject* Sender);

    // --- logs and failures ---
    void AppException(QObject* Sender, const QString& Message);
    void WriteToLog(const QString& Name, const QString& Text);
    // Appends a line to "Status.log", stamped as the exit record is.
    void WriteStatusRecord(const QString& Text);

    // --- shell ---
    void About1Click(QObject* Sender);
    void WebSite1Click(QObject* Sender);
    // The About box's text for the current moment.
    QString AboutText() const;

    // The data directory the window works in.
    QString WorkDir() const { return FWorkDir; }

    // --- the status server (read-only, for monitoring) ---
    // The listening address from the command line, in place of the settings' "[Status] Listen"; an
    // empty text opens none. Given before Start.
    void SetStatusListen(const QString& address);
    // The program's state for the status server, at this moment.
    Monitor::Report StatusReport() const;
    // The status server's port, 0 when it does not listen.
    quint16 StatusPort() const;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void CreateControls();
    void BindEvents();
    void WaitForPortClose();
    void ShowLinkStatus(const QString& text);
    // The link status while the settings' serial port is not present and the link waits for it.
    QString MissingPortText() const;
    // The awaited port has appeared: the port list is read again and shows it selected.
    void ShowAppearedPort();
    // The summary of the link and PC clock states for the service manager.
    void ShowServiceStatus();
    void RunFirstShow();
    void ApplyAnchors();
    // Writes a failure to standard error and "Exception.log", as the failure handler does first, for a
    // failure that leaves the link alone.
    void LogFailure(const QString& Message);
    // Appends the failure's line to "Exception.log": the moment it was taken, then the message.
    void WriteFailureRecord(const QString& Message);
    void StartStatusServer();
    // What the status server counts, kept by the frame tick, the pacing tick and the link handlers.
    void StatusFrameTick(const Clock::LocalTime& now);
    void StatusLinkUp();
    void StatusLinkDown();
    void StatusFailure(int number, const QString& text);

    // --- state (all zero, false or empty until FormCreate) ---
    int32_t FLinkMode = 0;
    int32_t FRoundCount = 0;
    int32_t FRounds = 0;
    bool FDebug = false;
    bool FLinkUp = false;
    QString FIniFileName;
    QString FWorkDir;
    QString FVersionText;
    QString FSavedPort;
    // "[Data] Port" as the settings file holds it now: read at load, rewritten by each save. With no port
    // selected in the list, the serial link uses this one, and a save keeps it.
    QString FPortSetting;
    // The number of FPortSetting while the serial link waits for that port to appear (the list had none
    // selected at the last set-up); 0 otherwise. Looked for at every connect tick, on the restart cycle.
    int32_t FAwaitedPort = 0;
    QByteArray FFrame;
    // the frame of a second that began while a round of the last one was under way; the next round
    // takes it
    QByteArray FNextFrame;
    int32_t FCharIndex = 0;
    QDateTime FStartTime;
    uint32_t FAppliedInterval = 0;
    uint32_t FCharInterval = 0;
    bool FShown = false;
    TCoolTrayIcon* FTrayIcon = nullptr;
    // "[Data] AlignToSecond": the pacing timer starts afresh at every frame tick, whose own pacing tick
    // sends the second's first character at once; off, the pacing timer keeps its phase
    bool FAlignToSecond = false;

    // the PC clock's state at the last reading; none before the first
    bool FClockSyncRead = false;
    ClockSync::State FClockSync = ClockSync::State::Unknown;
    ClockSync::Reading FClockSyncReading; // with its error estimates, for the status server

    // whether the pacing-interval edit's change event has been attached
    bool FCharSendTimeAttached = false;
    // keeps the outer bounds read from the settings until the window is moved or resized
    TWindowBounds* FBounds = nullptr;

    TStartMode FStartMode = TStartMode::smNormal;
    // the link status last written to standard error
    QString FStatusLine;
    // Under a service manager's watchdog the frame timer runs from the first showing to the end, link up
    // or down, since the pings come from its tick; otherwise it runs only while the link is up.
    bool FTickWhileDown = false;

    // --- shell: who made the program (CompanyName of the version information), for the About box ---
    QString FCompanyName;

    // --- the status server and what it reports (CorvaneClockStatus.cpp) ---
    QString FStatusListen;           // "[Status] Listen" as read, or the command line's
    bool FStatusListenGiven = false; // the command line named one
    Monitor::Server* FStatusServer = nullptr;
    Monitor::Report FStatus;   // the counters; the state of the moment is added to a copy
    QByteArray FSentFrame;     // the frame of the character written last
    qint64 FSentAtMs = 0;      // when it was written, ms since the epoch
    int FRoundWritten = 0;     // characters of the round in progress written to the link
    int FFramesThisSecond = 0; // whole frames since the last frame tick
    bool FSecondOpen = false;  // the second since the last frame tick counts as a whole one
    bool FTickAimed = false;   // the frame timer was armed for a second boundary
};

// No log grows past this: a line that would take it further first turns the log into NAME.1 (replacing
// an older one) and begins a new one. A machine left alone for months must not fill its disk.
constexpr qint64 LogLimitBytes = 1024 * 1024;

// A copy of the data directory for the exit record, which is written after the window is gone.
extern QString ExitLogDirectory;

// Appends the exit record to "PGMOPS.LOG"; registered as an exit procedure at creation.
void WriteExitRecord();

// Writes the record of a fault that nothing handled (Fatal::InstallFaultFilter): the "Failure: " line on
// standard error and its line in "Exception.log" of the data directory, stamped as every failure's is.
void WriteFaultRecord(const QString& Description);
