#include "ClockService.h"
#include "ConsoleOutput.h"
#include "ControlClient.h"
#include "ControlProtocol.h"
#include "CorvaneClockUnit.h"
#include "DisplayCheck.h"
#include "EventGuard.h"
#include "ExitProcs.h"
#include "FatalExit.h"
#include "InstanceLock.h"
#include "ServiceHost.h"
#include "ServiceNotify.h"
#include "StderrLine.h"
#include "SystemDirs.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <chrono>
#include <cstdlib>

namespace {

// The program's own icon, in every size it is drawn at; the window and the notification area show it.
QIcon AppIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/corvaneclock-%1.png").arg(size), QSize(size, size));
    return icon;
}

// What --help-all adds to --help: Qt's own options for a program with a window, which QApplication takes.
const char QtOptionsText[] =
    "\nQt's options for a program with a window are taken as well: -platform <name[:options]>,\n"
    "-platformpluginpath <path>, -platformtheme <theme>, -plugin <plugin>, -qwindowgeometry <geometry>,\n"
    "-qwindowicon <icon>, -qwindowtitle <title>, -reverse, -session <session>, -style <style>,\n"
    "-stylesheet <file>, -widgetcount and, on X11, -display <display> (see QGuiApplication and\n"
    "QApplication in Qt's documentation).\n";

// How long a second start waits for the first one to answer.
constexpr int AnswerMs = 5000;

// A second start on a folder another program with a window holds has brought that one's window to the
// front and ends with 0; when that one does not answer, it says so.
int SecondStart(TInstanceLock& instance, const QString& dataDir, TInstanceLock::TAnswer answer)
{
    const QString holder = ClockService::HolderText(instance, dataDir);
    switch (answer) {
    case TInstanceLock::TAnswer::Shown:
        return 0;
    case TInstanceLock::TAnswer::NoWindow:
        StderrLine::Write(QStringLiteral("corvaneclock: ") + holder + QStringLiteral(", without a window"));
        break;
    case TInstanceLock::TAnswer::NoAnswer:
        StderrLine::Write(QStringLiteral("corvaneclock: ") + holder + QStringLiteral(" and does not answer"));
        break;
    }
    return ClockService::TakenExitCode;
}

} // namespace

int main(int argc, char* argv[])
{
#ifndef Q_OS_WIN
    // Qt's own event loop rather than GLib's: GLib wakes itself through an event fd whenever a socket's
    // write notifier is switched on or off, which a socket write does twice per paced character. The
    // user's own setting of the variable, even an empty one, is left alone.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
#endif
    bool headless = false;
    ClockService::Options line;
    line.program = QStringLiteral("corvaneclock");
    // --help and --version need no display, so they are answered before the GUI starts
    {
        QCoreApplication probe(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("corvaneclock"));
        QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
        QCommandLineParser parser;
        parser.setApplicationDescription(
            QStringLiteral("Sets the studio's console clocks to this PC's time, once per second."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption({QStringLiteral("minimized"),
                          QStringLiteral("Start in the notification area; the clocks are set at once.")});
        parser.addOption({QStringLiteral("headless"),
                          QStringLiteral("Run without window, icon or display (as a service); link status "
                                         "and failures go to standard error.")});
        ClockService::AddLineOptions(parser, QStringLiteral("the per-user folder"));
        // Qt's own options (-platform and the like) are left to QApplication
        if (!parser.parse(probe.arguments()) && parser.unknownOptionNames().isEmpty()) {
            StderrLine::Write(QStringLiteral("corvaneclock: ") + parser.errorText());
            return 2;
        }
        // Qt shows these in a message box on Windows unless the program was started with its handles
        // given explicitly, which neither a console nor Wine does
        if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
            if (!StandardOutputAvailable())
                parser.showHelp(0);
            ConsoleOutput::Write(ConsoleOutput::Stream::Output, parser.helpText());
            // Qt's parser would list them only from the window's application object, which needs a display
            if (parser.isSet(QStringLiteral("help-all")))
                ConsoleOutput::Write(ConsoleOutput::Stream::Output, QString::fromLatin1(QtOptionsText));
            return 0;
        }
        if (parser.isSet(QStringLiteral("version"))) {
            // the same version text as the About box, read from the program file
            TSystemDirectories dirs(nullptr);
            QCoreApplication::setApplicationVersion(dirs.GetProgramVersion());
            if (!StandardOutputAvailable())
                parser.showVersion();
            ConsoleOutput::Write(ConsoleOutput::Stream::Output,
                                 QCoreApplication::applicationName() + QLatin1Char(' ') +
                                     QCoreApplication::applicationVersion() + QLatin1Char('\n'));
            return 0;
        }
        headless = parser.isSet(QStringLiteral("headless"));
        if (!ClockService::TakeLineOptions(parser, line))
            return 2;
    }
    if (headless) {
        // the clock line without a window, as the service runs it: no display is needed
        return ClockService::Run(argc, argv, line);
    }
    if (!DisplayAvailable()) {
        StderrLine::Write(
            QStringLiteral("corvaneclock: no display available (set DISPLAY or WAYLAND_DISPLAY, "
                           "run with --headless, or set QT_QPA_PLATFORM=offscreen)"));
        return 2;
    }

    // a failure that escapes everything ends the process with a non-zero code, recorded in the exit log;
    // so does a fault that nothing handles, with its line in the exception log
    Fatal::InstallTerminateHandler();
    Fatal::InstallFaultFilter(&WriteFaultRecord);
    return Fatal::Run([&] {
        int code = 0;
        {
            QApplication app(argc, argv);
            QApplication::setApplicationName(QStringLiteral("Corvane Clock"));
            QApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
            QApplication::setQuitOnLastWindowClosed(false);
            QApplication::setDesktopFileName(QStringLiteral("corvaneclock"));
            QApplication::setWindowIcon(AppIcon());
            Fatal::ArmTestFault();
            // one program per data folder: a second start hands over to the first and ends
            const QString dataDir = ClockService::DataDirectory();
            TInstanceLock instance(dataDir);
            const TInstanceLock::TTake take = instance.TryLock();
            if (take == TInstanceLock::TTake::Failed) {
                StderrLine::Write(QStringLiteral("corvaneclock: ") +
                                  ClockService::NoLockText(instance, dataDir));
                return ClockService::NoLockExitCode;
            }
            const bool holding = take == TInstanceLock::TTake::Taken;
            // One line, one sender: while the service feeds the clocks (it holds this folder, having no
            // window, or its own folder), the window shows so and opens no link.
            QString feeder;
            // where the window looks for the program that feeds the line, through its control channel
            QStringList follow;
            if (!holding) {
                const TInstanceLock::TAnswer answer = instance.AskHolderToShow(AnswerMs);
                if (answer != TInstanceLock::TAnswer::NoWindow)
                    return SecondStart(instance, dataDir, answer);
                feeder = ClockService::FeederCaption(ServiceHost::InstalledServiceState());
                follow << Control::FolderEndpoint(dataDir);
            } else {
                const QString folder = ServiceHost::WatchedServiceFolder();
                if (!folder.isEmpty()) {
                    follow << Control::FolderEndpoint(folder);
                    if (TInstanceLock(folder).HeldElsewhere())
                        feeder = ClockService::FeederCaption(ServiceHost::InstalledServiceState());
                }
#ifndef Q_OS_WIN
                // the units' lines, whose folders a user cannot see
                follow << Control::SystemUnitEndpoint();
                if (const QString user = Control::UserUnitEndpoint(); !user.isEmpty())
                    follow << user;
#endif
                // one that runs now keeps the line from the start
                for (const QString& endpoint : std::as_const(follow)) {
                    if (!feeder.isEmpty())
                        break;
                    TControlClient probe;
                    QString why;
                    if (probe.Connect(endpoint, 1000, &why) == TControlClient::TConnect::Connected)
                        feeder = ClockService::FeederCaption(QStringLiteral("running"));
                }
            }

            const TStartMode mode = TCoolTrayIcon::StartMinimizedRequested(app.arguments())
                                        ? TStartMode::smMinimized
                                        : TStartMode::smNormal;

            // the clock line on a thread of its own: nothing the window does holds up a character
            auto* form = new TCorvaneClockForm(nullptr, nullptr, mode, true);
            form->OnLine([&] {
                if (line.statusListenGiven)
                    form->Engine->SetMonitorListen(line.statusListen);
                if (!feeder.isEmpty())
                    form->Engine->HoldLink(feeder);
            });
            form->Start();
            form->Serve();
            form->Follow(follow);
            // the socket is the holder's: a window beside the service on its folder leaves it alone
            const bool listening = !holding || instance.Listen([form] {
                Guard::Run(form, [form] { form->BringToFront(); });
                return true;
            });
            if (!listening)
                StderrLine::Write(QStringLiteral("corvaneclock: a second start cannot reach this one: ") +
                                  instance.ListenError());
            // the settings are loaded and the link cycle armed, or the window waits for them
            ServiceNotify::Ready();
            const auto watchdog = ServiceNotify::WatchdogInterval();
            if (watchdog.count() > 0 && watchdog < std::chrono::seconds(2))
                StderrLine::Write(QStringLiteral("corvaneclock: the service's watchdog interval (%1 ms) is "
                                                 "shorter than 2 s; the once-a-second frame tick cannot "
                                                 "ping it twice within it")
                                      .arg(watchdog.count() / 1000));
            // an end asked for before the loop ran (the session's, another program's) is kept
            code = ApplicationQuitRequested() ? 0 : app.exec();
            ServiceNotify::Stopping();
            delete form;
        }
        ExitProcs::RunExitProcs(code);
        return code;
    });
}
