#pragma once

#include "ClockSettings.h"
#include "ClockSync.h"
#include "CorvaneClockEngine.h"
#include "LineThread.h"
#include "LinkPort.h"
#include "MaskEdit.h"
#include "RadioGroup.h"

#include <QJsonObject>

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
class TControlFollower;
class TControlServer;
class TCoolTrayIcon;
class TWindowBounds;

enum class TCloseAction
{
    caNone,
    caHide,
    caFree,
    caMinimize
};

// How the window starts: shown; or minimised into the notification area from the start.
enum class TStartMode
{
    smNormal,
    smMinimized
};

// The main window: the clock display and link status, the link settings, the menu and the tray icon.
// It drives one engine, which owns the clock line (the link component, the timers, the logs): the
// window hands it the link settings its controls hold and shows what it reports. Its behaviour lives
// in one source file per concern (lifecycle, layout, view, communications, ports, settings, shell).
//
// The window, the tray icon, the exit question and the end of the session's hook live on the GUI thread.
// The engine lives on the clock line's own thread when the window is made with one (the program), so
// that a drag, a repaint or a modal dialog never holds up a character; otherwise on the GUI thread too
// (the tests, which drive it in step). The window touches it only through OnLine and hears it through its
// signals, queued to the GUI thread.
class TCorvaneClockForm : public QMainWindow
{
    Q_OBJECT
    friend struct FormProbe; // tests read and set the window's own private state through this

public:
    // The link component can be given (tests); otherwise the engine makes the real one. With lineThread
    // the engine runs on a thread of its own. The creation sequence (FormCreate) runs inside the
    // constructor, as it does when a form is created.
    explicit TCorvaneClockForm(LinkPort* port = nullptr, QWidget* parent = nullptr,
                               TStartMode mode = TStartMode::smNormal, bool lineThread = false);
    ~TCorvaneClockForm() override;

    // Starts the window's life in its mode: shown; or with the first showing's work (settings, link,
    // timers) done at once and the window left in the notification area (minimised).
    void Start();
    // Follows the line another program feeds (the service, or corvaneclockd on this folder) through
    // these control-channel endpoints: its time and link status are shown, this window's own link is
    // held while that one runs, and "Save Settings" applies the controls to it.
    void Follow(const QStringList& endpoints);
    // Answers on the control channel while this window feeds the line itself: a set or a reload there
    // is shown in the controls as a load shows the file.
    void Serve();
    TStartMode StartMode() const { return FStartMode; }
    QString IniFileName() const { return FIniFileName; }
    // Brings the window to the front, out of the notification area or the taskbar as a click on the icon
    // does: what a second start on the same data folder asks of this one.
    void BringToFront();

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
    // the clock line: the link component, the frame, pacing, connect and recycle timers, the logs
    TCorvaneClockEngine* Engine = nullptr;
    // f() run where the engine lives, waited for, its answer handed back: the one way the window (and
    // main) touches the engine. Whatever f needs of the window is read before, on the GUI thread.
    template <typename F> auto OnLine(F&& f) const { return LineThread::Call(Engine, std::forward<F>(f)); }
    // The clock line's thread; none when the engine lives on the GUI thread.
    QThread* LineThreadOf() const { return FLineThread ? FLineThread->Thread() : nullptr; }

    // --- lifecycle ---
    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender, TCloseAction& Action);

    // --- pacing ---
    void EditCharSendTimeChange(QObject* Sender);

    // --- link kind and presets ---
    void ComSelectClick(QObject* Sender);
    void SetDefaultPortClick(QObject* Sender);
    // The link settings the Communications tab holds now, as the engine's set-up takes them.
    TLinkSettings LinkSettings() const;

    // --- what the engine reports ---
    void ShowTime(const QString& text);
    void ShowLinkStatus(const QString& text);
    // The standby pair's state in the tray, as the link status tells it while this PC keeps off the line.
    void ShowStandby();
    void ShowClockSync(const ClockSync::Reading& reading);
    // The PC clock's offset against the time servers, and the limit past which it is off.
    void ShowClockOffset(const TClockOffset& offset, double limit);
    // The tray icon's tooltip for the PC clock's state.
    QString TrayHint() const;

    // --- serial ports ---
    void GetSystemComPorts();
    void RefreshComListClick(QObject* Sender);
    // The serial ports the list holds, as it names them ("COM3").
    QStringList ListedPorts() const;

    // --- settings ---
    void LoadSettings();
    // "[Data]" of the settings file into the controls (LoadSettings without the window's bounds).
    void LoadLinkSettings();
    // A link's settings into the controls: the file's at a load, the followed line's while it is followed.
    void ShowLinkSettings(const TLinkSettings& link);
    void Save1Click(QObject* Sender);

    // --- shell ---
    void About1Click(QObject* Sender);
    void WebSite1Click(QObject* Sender);
    // The About box's text for the current moment.
    QString AboutText() const;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void CreateControls();
    void BindEvents();
    void RunFirstShow();
    void ApplyAnchors();
    // Hands the engine the link settings the controls hold now.
    void PassSettings();
    // The awaited serial port has appeared: the port list is read again and shows it selected.
    void ShowAppearedPort();
    // The PC clock's state and offset beside the time.
    void ShowPcClock();
    // --- the line another program feeds (CorvaneClockFeeder.cpp) ---
    void ShowFeederStatus(const QJsonObject& status);
    void ShowFeederLost();
    void ShowFeederSettings(const QJsonObject& settings);
    // "Save Settings" while another program feeds the line: the link's controls go to it.
    void SaveToFeeder();

    // --- state (all zero, false or empty until FormCreate) ---
    int32_t FLinkMode = 0;
    bool FDebug = false;
    QString FIniFileName;
    QString FVersionText;
    QString FSavedPort;
    // "[Data] Port" as the settings file holds it now: read at load, rewritten by each save. With no port
    // selected in the list, the serial link waits for this one, and a save keeps it.
    QString FPortSetting;
    bool FShown = false;
    TCoolTrayIcon* FTrayIcon = nullptr;

    // the PC clock's state as last shown; none before the first reading
    bool FClockSyncRead = false;
    ClockSync::State FClockSync = ClockSync::State::Unknown;
    ClockSync::Reading FClockSyncReading;
    // its offset as last measured (by this window's engine, or the followed line's), and the limit
    TClockOffset FOffset;
    double FOffsetLimit = ClockOffset::DefaultLimit;

    // whether the pacing-interval edit's change event has been attached
    bool FCharSendTimeAttached = false;
    // keeps the outer bounds read from the settings until the window is moved or resized
    TWindowBounds* FBounds = nullptr;

    TStartMode FStartMode = TStartMode::smNormal;

    // the control channel of the line this window feeds; none while another program feeds it
    TControlServer* FControl = nullptr;
    // the program whose line this window follows; none when the window feeds the line itself
    TControlFollower* FFollower = nullptr;
    // a status of it came last, rather than its loss
    bool FFollowing = false;
    // what the tray icon's tooltip says of it
    QString FFeederHint;
    // the link status while this PC is the standby of a pair, for the tray; empty otherwise
    QString FStandbyHint;
    // its link as it last told it, which a save compares the controls with
    TLinkSettings FFeederSettings;
    // what the last save sent it, for the elevated step when it was refused
    QJsonObject FPendingSet;

    // --- shell: who made the program (CompanyName of the version information), for the About box ---
    QString FCompanyName;

    // the engine's own thread, when it has one
    TLineThread* FLineThread = nullptr;
};
