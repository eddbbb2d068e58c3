#include "CorvaneClockUnit.h"
#include "DisplayCheck.h"
#include "ExitProcs.h"
#include "FatalExit.h"
#include "SystemDirs.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <cstdio>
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
        parser.addOption({QStringLiteral("minimized"), QStringLiteral("Start in the notification area.")});
        // Qt's own options (-platform and the like) are left to QApplication
        parser.parse(probe.arguments());
        if (parser.isSet(QStringLiteral("help")))
            parser.showHelp(0);
        if (parser.isSet(QStringLiteral("version"))) {
            // the same version text as the About box, read from the program file
            TSystemDirectories dirs(nullptr);
            QCoreApplication::setApplicationVersion(dirs.GetProgramVersion());
            parser.showVersion();
        }
    }
    if (!DisplayAvailable()) {
        std::fprintf(stderr, "corvaneclock: no display available (set DISPLAY or WAYLAND_DISPLAY, or "
                             "QT_QPA_PLATFORM=offscreen)\n");
        return 2;
    }

    // a failure that escapes everything ends the process with a non-zero code, recorded in the exit log
    FatalExit::InstallTerminateHandler();
    return FatalExit::Run([&] {
        int code = 0;
        {
            QApplication app(argc, argv);
            QApplication::setApplicationName(QStringLiteral("Corvane Clock"));
            QApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
            QApplication::setQuitOnLastWindowClosed(false);
            QApplication::setDesktopFileName(QStringLiteral("corvaneclock"));
            QApplication::setWindowIcon(AppIcon());
            const bool minimized = TCoolTrayIcon::StartMinimizedRequested(app.arguments());

            auto* form = new TCorvaneClockForm;
            // a minimised start goes to the notification area; the first showing waits for the first restore
            auto* tray = form->findChild<TCoolTrayIcon*>();
            if (minimized && tray)
                tray->StartMinimized();
            else
                form->show();
            code = app.exec();
            delete form;
        }
        ExitProcs::RunExitProcs(code);
        return code;
    });
}
