// corvaneclock-sim: the console clock and the serial device server at the other end of the line.
#include "ClockWindow.h"
#include "ConsoleOutput.h"
#include "DisplayCheck.h"
#include "EventGuard.h"
#include "SimOptions.h"
#include "SimOutput.h"
#include "SimPlatform.h"
#include "Simulator.h"

#include <QApplication>
#include <QCoreApplication>
#include <QJsonObject>

#include <cstdlib>
#include <memory>

// Returns 0 after help or version text, 2 for bad options or a failed start, and otherwise the
// event loop's exit code. Declaration order matters: app comes before sim, and sim before clock,
// so they are destroyed in reverse and the window is gone before the QApplication.
int main(int argc, char* argv[])
{
    // Collected by hand because the options decide which application class is created, and
    // QCoreApplication::arguments() needs one to exist.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    SimOptions options;
    QString message;
    switch (parseSimOptions(args, DisplayAvailable(), options, &message)) {
    case ParseOutcome::Help:
        SimOutput::printLine(message);
        return 0;
    case ParseOutcome::Version:
        SimOutput::printLine(QStringLiteral("corvaneclock-sim " CORVANE_VERSION));
        return 0;
    case ParseOutcome::Error:
        ConsoleOutput::Write(ConsoleOutput::Stream::Error,
                             QStringLiteral("corvaneclock-sim: %1\nTry --help.\n").arg(message));
        return 2;
    case ParseOutcome::Run:
        break;
    }

    const bool window = options.output == SimOptions::Output::Window;
    std::unique_ptr<QCoreApplication> app(window ? new QApplication(argc, argv)
                                                 : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("corvaneclock-sim"));

    SimOutput::ConsoleClock consoleClock; // outlives the simulator, which reports while it stops
    Simulator sim(options);
    // A failure goes to standard error and is also sent out as an event of sim, so it reaches the
    // window or the JSON stream by the same route as the simulator's own events.
    Guard::SetFailureHandler([&sim](QObject*, const QString& text) {
        ConsoleOutput::Write(ConsoleOutput::Stream::Error,
                             QStringLiteral("corvaneclock-sim: failure: %1\n").arg(text));
        emit sim.event(QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                                   {QStringLiteral("message"), text}});
    });

    std::unique_ptr<ClockWindow> clock;
    if (window) {
        // The title names the source: a TCP source on port 4000 ends in ":4000 Telnet" or ":4000
        // raw", a serial one shows its device path.
        const QString what =
            options.source == SimOptions::Source::Tcp
                ? QStringLiteral("%1:%2 %3")
                      .arg(options.listen)
                      .arg(options.port)
                      .arg(options.telnet ? QStringLiteral("Telnet") : QStringLiteral("raw"))
                : (options.source == SimOptions::Source::Pty ? QStringLiteral("pty") : options.serialPath);
        clock = std::make_unique<ClockWindow>(QStringLiteral("Console clock simulator - %1").arg(what));
        Guard::Bind(&sim, &Simulator::frameShown, clock.get(),
                    [&clock](const QString& t) { clock->showFrameTime(t); });
        Guard::Bind(&sim, &Simulator::event, clock.get(),
                    [&clock](const QJsonObject& e) { clock->showEvent(e); });
        // Closing the window asks the simulator to stop, as a signal does, instead of quitting the
        // application directly.
        Guard::Bind(clock.get(), &ClockWindow::closing, &sim,
                    [&sim] { sim.stop(QStringLiteral("window closed")); });
    }
    // Standard output always says where to connect, whatever else is shown.
    const bool json = options.output == SimOptions::Output::Json;
    const bool console = options.output == SimOptions::Output::Console;
    // Picks one form per event. JSON mode prints each event as an object. Console mode draws
    // "second" through consoleClock, which is captured by reference, and skips "telnet". Window
    // mode prints just "listening" and "pty". What remains, including all events when none of the
    // three modes is set, becomes a text line.
    Guard::Bind(&sim, &Simulator::event, &sim, [json, window, console, &consoleClock](const QJsonObject& e) {
        const QString type = e.value(QStringLiteral("type")).toString();
        if (json)
            SimOutput::printLine(SimOutput::jsonLine(e));
        else if (console && type == QLatin1String("second"))
            SimOutput::printLine(consoleClock.secondLine(e));
        else if (console && type == QLatin1String("telnet"))
            return; // the negotiation's bytes are for --headless and --json
        else if (!window || type == QLatin1String("listening") || type == QLatin1String("pty"))
            SimOutput::printLine(SimOutput::textLine(e));
    });
    // Signal 2 is SIGINT; any other number passed in is reported as SIGTERM.
    SimPlatform::installStopHandler(
        &sim, [&sim](int sig) { sim.stop(sig == 2 ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM")); });

    QString error;
    // Started after the handlers are bound, so events sent during the start are not lost.
    if (!sim.start(&error)) {
        // A reader of the JSON stream gets the reason there too, besides the plain text on
        // standard error.
        if (json)
            SimOutput::printLine(SimOutput::jsonLine(QJsonObject{
                {QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("message"), error}}));
        ConsoleOutput::Write(ConsoleOutput::Stream::Error,
                             QStringLiteral("corvaneclock-sim: %1\n").arg(error));
        return 2;
    }
    // Shown after a successful start, so a failed one never flashes up a window.
    if (clock)
        clock->show();
    const int rc = app->exec();
    // The handler refers to sim, which is destroyed when main returns, so it is removed first.
    Guard::ClearFailureHandler();
    return rc;
}
