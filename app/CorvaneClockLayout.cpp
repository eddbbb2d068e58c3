// The window's controls: names, texts, places and sizes in pixels, anchors and the menu bar.
#include "CorvaneClockUnit.h"

#include "DesignFont.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>

namespace {

// Lays the window out by hand in fixed pixels: CreateControls makes the controls, places them
// through Place and sizes the window until the client area measures 446 by 206. After that the
// event filter calls ApplyAnchors whenever Client is resized. Both constants are the reference for
// that arithmetic, so changing one means changing the geometry numbers in CreateControls and
// ApplyAnchors with it.
constexpr int DesignClientWidth = 446;
constexpr int DesignClientHeight = 206;

// Returns the widget so that creating, naming and placing it fit in one expression. A negative
// width means the widget takes its own preferred size at the time of the call, and the height is
// then ignored.
template <typename T> T* Place(T* w, const char* name, int left, int top, int width = -1, int height = -1)
{
    w->setObjectName(QLatin1String(name));
    if (width < 0) {
        w->adjustSize();
        w->move(left, top);
    } else {
        w->setGeometry(left, top, width, height);
    }
    return w;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int left, int top)
{
    return Place(new QLabel(QString::fromLatin1(text), parent), name, left, top);
}

QFont ClockFont()
{
    // The substitutes stand in where Courier New is not installed, and the TypeWriter hint steers
    // the choice if they are missing too, so the digits keep one width and the time does not shift
    // as it changes.
    QFont::insertSubstitutions(QStringLiteral("Courier New"),
                               {QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setBold(true);
    // Set in pixels, not points, so that the digits keep their proportion to the 71 pixel high
    // label whatever the screen's resolution setting.
    f.setPixelSize(59);
    return f;
}

} // namespace

// Runs before BindEvents, so the selections and texts set here reach no handler and hand nothing
// to the engine.
void TCorvaneClockForm::CreateControls()
{
    setObjectName(QStringLiteral("CorvaneClockForm"));
    setWindowTitle(QStringLiteral("Corvane VX-5170 Clock Set"));
    // Must precede the labels: MakeLabel sizes each one once, from the font it inherits at that
    // moment.
    setFont(DesignSansSerif(11));
    setBackgroundRole(QPalette::Button);

    // captions sit on the frame line, as the layout's pixel places expect
    setStyleSheet(
        QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
                       "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: "
                       "7px; padding: 0 2px; }"));

    Client = new QWidget(this);
    Client->setObjectName(QStringLiteral("Client"));
    setCentralWidget(Client);

    // Client has no layout, so nothing but ApplyAnchors moves the tabs later. The right margin is
    // 446 - 8 - 433 = 5 pixels, the bottom one 206 - 201 = 5.
    tabs = Place(new QTabWidget(Client), "tabs", 8, 0, 433, 201);

    // Made without a parent, because addTab gives the page to the tab widget, which then owns it.
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    tabs->addTab(TabSheet1, QStringLiteral("Status"));

    Status = Place(new QGroupBox(QStringLiteral("Status"), TabSheet1), "Status", 0, 0, 417, 97);
    ClockDisp = Place(new QLabel(QStringLiteral("SYNC WAIT"), Status), "ClockDisp", 8, 14, 319, 71);
    ClockDisp->setFont(ClockFont());
    ClockDisp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // in the room the time leaves in the box; a long text breaks into two lines
    ClockSyncDisp = Place(new QLabel(QString(), Status), "ClockSyncDisp", 333, 22, 78, 56);
    ClockSyncDisp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ClockSyncDisp->setWordWrap(true);

    // FormShow shows and enables this box only when FDebug is set.
    CharSend =
        Place(new QGroupBox(QStringLiteral("Transmission Pacing"), TabSheet1), "CharSend", 0, 104, 417, 65);
    Label4 = MakeLabel(CharSend, "Label4", "Inter Character Delay Value", 8, 16);
    Label5 = MakeLabel(CharSend, "Label5", "+/- Milliseconds", 80, 40);
    Label1 = MakeLabel(CharSend, "Label1", "Rounds", 184, 16);
    EditCharSendTime = Place(new TMaskEdit(CharSend), "EditCharSendTime", 8, 32, 65, 21);
    EditRM = Place(new QLineEdit(QStringLiteral("3"), CharSend), "EditRM", 184, 32, 49, 21);

    TabSheet3 = new QWidget;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    tabs->addTab(TabSheet3, QStringLiteral("Communications"));

    GroupBox1 = Place(new QGroupBox(QStringLiteral("Setup"), TabSheet3), "GroupBox1", 0, 4, 417, 165);
    // The order of the items is the link kind itself: ComSelectClick stores the index in
    // FLinkMode, 0 for the serial port and 1 for the network.
    ComSelect = Place(new TRadioGroup(QStringLiteral("Communications Selection"),
                                      {QStringLiteral("ComPort"), QStringLiteral("WinSock")}, 2, GroupBox1),
                      "ComSelect", 12, 19, 188, 33);
    ComSelect->SetItemIndex(0);

    // Created before ComPortSetup because later siblings are stacked on top.
    WinSockSetup =
        Place(new QGroupBox(QStringLiteral("WinSock Setup"), GroupBox1), "WinSockSetup", 12, 58, 394, 92);
    Label31 = MakeLabel(WinSockSetup, "Label31", "IP Address", 13, 20);
    Label32 = MakeLabel(WinSockSetup, "Label32", "Port", 124, 20);
    EditWinSockIP =
        Place(new QLineEdit(QStringLiteral("EditWinSockIP"), WinSockSetup), "EditWinSockIP", 13, 33, 98, 21);
    EditWinSockPort = Place(new QLineEdit(QStringLiteral("EditWinSockPort"), WinSockSetup), "EditWinSockPort",
                            124, 33, 98, 21);
    EditTCPRaw =
        Place(new QCheckBox(QStringLiteral("Use TCP Raw Mode"), WinSockSetup), "EditTCPRaw", 13, 59, 124, 13);
    // The item order must match the cases in SetDefaultPortClick, which fill in port 2001, 3001
    // with raw mode, or 10001.
    SetDefaultPort = Place(new TRadioGroup(QStringLiteral("Port Setup Help"),
                                           {QStringLiteral("Lantronix MSS"),
                                            QStringLiteral("Lantronix MSS RAW"), QStringLiteral("Telvoro")},
                                           1, WinSockSetup),
                           "SetDefaultPort", 231, 13, 150, 72);

    // lies above the network box, nearly covering it; one of the two is shown at a time
    ComPortSetup =
        Place(new QGroupBox(QStringLiteral("Com Port Setup"), GroupBox1), "ComPortSetup", 12, 56, 377, 97);
    Label34 = MakeLabel(ComPortSetup, "Label34", "Enter Windows Com Port", 13, 20);
    Label33 = MakeLabel(ComPortSetup, "Label33", "Baud Rate", 167, 20);
    comportsbox = Place(new QComboBox(ComPortSetup), "comportsbox", 13, 32, 113, 21);
    comportsbox->setEditable(true);
    // Typed text never joins the list, so the list holds just the ports found present, and
    // LinkSettings takes only a selected item.
    comportsbox->setInsertPolicy(QComboBox::NoInsert);
    comportsbox->setEditText(QStringLiteral("comportsbox"));
    RefreshComList = Place(new QPushButton(QStringLiteral("Refresh Com List"), ComPortSetup),
                           "RefreshComList", 8, 64, 121, 25);
    BaudBox = Place(new QComboBox(ComPortSetup), "BaudBox", 167, 33, 72, 21);
    BaudBox->setEditable(true);
    BaudBox->setInsertPolicy(QComboBox::NoInsert);
    BaudBox->addItems({QStringLiteral("75"), QStringLiteral("150"), QStringLiteral("300"),
                       QStringLiteral("600"), QStringLiteral("1200"), QStringLiteral("2400"),
                       QStringLiteral("4800"), QStringLiteral("9600")});
    // Adding items to an empty box selects the first, which would leave 75 baud chosen. With no
    // selection LinkSettings reports a baud rate of 0.
    BaudBox->setCurrentIndex(-1);
    BaudBox->setEditText(QStringLiteral("BaudBox"));
    // the combo boxes' tab order places them before the button, as listed
    setTabOrder(comportsbox, RefreshComList);
    setTabOrder(RefreshComList, BaudBox);

    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    Save1 = MainMenu1->addAction(QStringLiteral("&Save Settings"));
    Save1->setObjectName(QStringLiteral("Save1"));
    x1 = MainMenu1->addAction(QString());
    x1->setObjectName(QStringLiteral("x1"));
    Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    About1 = Help1->addAction(QStringLiteral("&About"));
    About1->setObjectName(QStringLiteral("About1"));
    WebSite1 = Help1->addAction(QStringLiteral("&Web Site"));
    WebSite1->setObjectName(QStringLiteral("WebSite1"));

    tabs->setCurrentIndex(0);
    // Installed only now, since ApplyAnchors uses tabs and Status, which must exist by then.
    Client->installEventFilter(this);
    Client->setMinimumSize(0, 0);
    // the designed client area below the menu bar as the window's layout places it: the layout may give
    // the menu bar more than its size hint (the Windows style does, by a pixel)
    ensurePolished();
    // A first estimate from the menu bar's size hint. If the hint is 21 the height becomes 227;
    // should the layout give the bar 22, Client gets 205 and the second resize adds the missing
    // pixel.
    resize(DesignClientWidth, DesignClientHeight + MainMenu1->sizeHint().height());
    // Applies the layout at once; otherwise Client->height() below would still be the old value.
    layout()->activate();
    resize(width(), height() + DesignClientHeight - Client->height());
    layout()->activate();
    Client->resize(DesignClientWidth, DesignClientHeight);
    // Called directly because a window not yet shown gets its resize events only when it is shown.
    ApplyAnchors();
}

// Works from the designed size, not the last one, so repeated calls do not add up. A client area
// of 546 by 256 gives differences of 100 and 50, hence tabs of 533 by 251 and a Status box of 517
// by 97.
void TCorvaneClockForm::ApplyAnchors()
{
    // the page control follows all four edges of the client area, the "Status" box its page's width;
    // every other control keeps its place and size
    const int dw = Client->width() - DesignClientWidth;
    const int dh = Client->height() - DesignClientHeight;
    // The clamp keeps a very small client area from giving a negative size: at 10 pixels wide, 433
    // - 436 = -3 becomes 0.
    tabs->setGeometry(8, 0, qMax(0, 433 + dw), qMax(0, 201 + dh));
    Status->setGeometry(0, 0, qMax(0, 417 + dw), 97);
}

// Client already has its new size when the event arrives. The event is passed on, not consumed, so
// Client still handles it itself.
bool TCorvaneClockForm::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == Client && e->type() == QEvent::Resize)
        ApplyAnchors();
    return QMainWindow::eventFilter(watched, e);
}
