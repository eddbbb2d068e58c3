#include "ClockService.h"

#include "ClockHost.h"

#include "ConsoleOutput.h"
#include "ControlServer.h"
#include "CorvaneClockEngine.h"
#include "EventGuard.h"
#include "ExitProcs.h"
#include "Failure.h"
#include "FatalExit.h"
#include "InstanceLock.h"
#include "SerialDevices.h"
#include "ServiceEventLog.h"
#include "ServiceHost.h"
#include "ServiceNotify.h"
#include "SessionHook.h"
#include "StderrLine.h"
#include "SystemDirs.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <chrono>
#include <memory>

namespace ClockService {

void AddLineOptions(QCommandLineParser& parser, const QString& defaultFolder)
{
    parser.addOption({QStringLiteral("data-dir"),
                      QStringLiteral("Keep the settings and logs in <dir> (made when missing) instead of %1.")
                          .arg(defaultFolder),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("status-listen"),
                      QStringLiteral("Serve the read-only status (/metrics, /status.json, /healthz, /) on "
                                     "<address:port>, in place of [Status] Listen in the settings; an "
                                     "empty value serves none."),
                      QStringLiteral("address:port")});
}

bool TakeLineOptions(const QCommandLineParser& parser, Options& options, bool makeDataDir)
{
    options.statusListenGiven = parser.isSet(QStringLiteral("status-listen"));
    options.statusListen = parser.value(QStringLiteral("status-listen"));
    if (!parser.isSet(QStringLiteral("data-dir")))
        return true;
    const QString given = parser.value(QStringLiteral("data-dir"));
    // an empty path would be the current directory's, which was not asked for
    if (given.isEmpty()) {
        StderrLine::Write(options.program +
                          QStringLiteral(": the data directory given with --data-dir is empty"));
        return false;
    }
    const QString dir = QDir(given).absolutePath();
    if (makeDataDir && !QDir().mkpath(dir)) {
        StderrLine::Write(QStringLiteral("%1: cannot use the data directory '%2'")
                              .arg(options.program, QDir::toNativeSeparators(dir)));
        return false;
    }
    TSystemDirectories::SetDataDirectory(dir);
    return true;
}

QString DataDirectory()
{
    TSystemDirectories dirs(nullptr);
    dirs.ResolveDirectories(QStringLiteral("CorvaneClock"), nullptr);
    return dirs.WorkingDirectory();
}

QString HolderText(const TInstanceLock& instance, const QString& dataDir)
{
    return QStringLiteral("Corvane Clock (process %1) already runs on the data directory %2")
        .arg(instance.HolderPid())
        .arg(QDir::toNativeSeparators(dataDir));
}

QString NoLockText(const TInstanceLock& instance, const QString& dataDir)
{
    return QStringLiteral("cannot lock the data directory %1: %2; without the lock a second program on it "
                          "could take the clock line from this one")
        .arg(QDir::toNativeSeparators(dataDir), instance.FailureText());
}

QString FeederCaption(const QString& state)
{
    return QStringLiteral("The Corvane Clock service feeds the clocks (%1)")
        .arg(state.isEmpty() ? QStringLiteral("running") : state);
}

namespace {

QString NoLinkText(const QString& program, const QString& path, const QString& problem)
{
    return QStringLiteral("%1: no link can start with the settings in %2: %3")
        .arg(program, QDir::toNativeSeparators(path), problem);
}

} // namespace

Outcome Apply(TCorvaneClockEngine& engine, const QString& program, const QString& cause)
{
    ServiceNotify::Reloading();
    const QString path = engine.IniFileName();
    const TSettingsReading read = ReadSettings(path, engine.WorkDir(), PresentPortNames());
    Outcome outcome;
    if (!read.Problem.isEmpty()) {
        // a typo must never stop the clocks
        outcome.line =
            QStringLiteral("%1: the settings in %2 are not applied, the clock line goes on as it was: %3")
                .arg(program, QDir::toNativeSeparators(path), read.Problem);
        outcome.problem = read.Problem;
        StderrLine::Write(outcome.line);
        ServiceEventLog::Write(ServiceEventLog::Event::Failure, outcome.line);
        // a log that cannot take it must not restart the link through the failure handler
        try {
            engine.WriteFailureRecord(outcome.line);
        } catch (const std::exception& e) {
            StderrLine::Write(program + QStringLiteral(": ") + FailureMessage(e));
        }
    } else {
        engine.LoadSettings(PresentPortNames());
        outcome.applied = true;
        outcome.relinked = !SameLink(read.Link, engine.Settings());
        engine.SetSettings(read.Link);
        outcome.line = QStringLiteral("%1: %2 %3; %4")
                           .arg(program, cause, QDir::toNativeSeparators(path),
                                outcome.relinked ? QStringLiteral("the link is set up anew to ") +
                                                       LinkDescription(read.Link)
                                                 : QStringLiteral("the link is unchanged"));
        StderrLine::Write(outcome.line);
        if (outcome.relinked)
            engine.PortSetup();
    }
    ServiceNotify::Ready();
    return outcome;
}

Outcome Reload(TCorvaneClockEngine& engine, const QString& program)
{
    return Apply(engine, program, QStringLiteral("settings read again from"));
}

int Check(const QString& path, const QString& workDir, const QString& program)
{
    // serial ports are mapped as the line's own start maps them
    if (SerialDevices::PortsDirectory().isEmpty())
        SerialDevices::SetPortsDirectory(workDir + QStringLiteral("ports/"));
    const TSettingsReading read = ReadSettings(path, workDir, PresentPortNames());
    if (!read.Problem.isEmpty()) {
        StderrLine::Write(NoLinkText(program, path, read.Problem));
        return SettingsExitCode;
    }
    // a pair's PC feeds them only while it holds the line
    const QString pair =
        read.Standby.Enabled()
            ? QStringLiteral(", while it holds the line of a standby pair with %1").arg(read.Standby.Peer)
            : QString();
    ConsoleOutput::Write(ConsoleOutput::Stream::Output,
                         QStringLiteral("%1: the settings in %2 would feed the clocks through %3%4\n")
                             .arg(program, QDir::toNativeSeparators(path), LinkDescription(read.Link), pair));
    return 0;
}

void Start(TCorvaneClockEngine& engine, const QStringList& ports)
{
    const TSettingsReading read = engine.LoadSettings(ports);
    engine.Prime();
    engine.SetSettings(read.Link);
    engine.Start();
}

int Run(int argc, char* argv[], const Options& options)
{
#ifndef Q_OS_WIN
    // Qt's own event loop rather than GLib's: GLib wakes itself through an event fd whenever a socket's
    // write notifier is switched on or off, which a socket write does twice per paced character. The
    // user's own setting of the variable, even an empty one, is left alone.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
#endif
    // a failure that escapes everything ends the process with a non-zero code, recorded in the exit log;
    // so does a fault that nothing handles, with its line in the exception log
    Fatal::InstallTerminateHandler();
    Fatal::InstallFaultFilter(&WriteFaultRecord);
    const int exitCode = Fatal::Run([&] {
        int code = 0;
        {
            QCoreApplication app(argc, argv);
            QCoreApplication::setApplicationName(QStringLiteral("Corvane Clock"));
            QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
            Fatal::ArmTestFault();
            // started by the Windows service manager: it is told the state, may stop the line, and the
            // data folder is the service's own
            ServiceHost::Attach(options.program);
            // one program per data folder: a second one would take the clock line from the first
            const QString dataDir = DataDirectory();
            TInstanceLock instance(dataDir);
            switch (instance.TryLock()) {
            case TInstanceLock::TTake::Taken:
                break;
            case TInstanceLock::TTake::Held:
                StderrLine::Write(options.program + QStringLiteral(": ") + HolderText(instance, dataDir) +
                                  QStringLiteral("; a second one would take the clock line from it"));
                return TakenExitCode;
            case TInstanceLock::TTake::Failed: {
                const QString line = options.program + QStringLiteral(": ") + NoLockText(instance, dataDir);
                StderrLine::Write(line);
                ServiceNotify::Status(line);
                ServiceEventLog::Write(ServiceEventLog::Event::Failure, line);
                return NoLockExitCode;
            }
            }

            auto* engine = new TCorvaneClockEngine;
            ClockHost::Wire(*engine);
            std::unique_ptr<TControlServer> control;
            ServiceHost::Watch(engine);
            if (options.statusListenGiven)
                engine->SetMonitorListen(options.statusListen);
            Guard::Run(engine, [engine] { engine->Create(); });
            // a settings file with nothing to read starts nothing, not even the wait for a port
            const QStringList ports = PresentPortNames();
            const TSettingsReading read = ReadSettings(engine->IniFileName(), engine->WorkDir(), ports);
            QString problem = read.ValueProblem ? read.Problem : QString();
            if (problem.isEmpty()) {
                Guard::Run(engine, [engine, &ports] { Start(*engine, ports); });
                problem = engine->LinkSettingsProblem();
            }

            // a window started on the folder is told there is none to show
            if (!instance.Listen([] { return false; }))
                StderrLine::Write(options.program +
                                  QStringLiteral(": a second start cannot reach this one: ") +
                                  instance.ListenError());
            if (problem.isEmpty()) {
                // what an administrator sends after editing the file: the hang-up (systemctl reload),
                // the service manager's "parameters changed"; taken before the manager hears of the start
                const auto reload = [target = QPointer<TCorvaneClockEngine>(engine),
                                     program = options.program] {
                    if (TCorvaneClockEngine* e = target.data())
                        Guard::Run(e, [&] { Reload(*e, program); });
                };
                SessionHook::SetReload(reload);
                ServiceHost::SetReload(reload);
                // who may look and who may change: the control channel
                control = std::make_unique<TControlServer>(engine, options.program);
                control->Listen();
                // the settings are loaded and the link cycle armed
                ServiceNotify::Ready();
                const auto watchdog = ServiceNotify::WatchdogInterval();
                if (watchdog.count() > 0 && watchdog < std::chrono::seconds(2))
                    StderrLine::Write(
                        QStringLiteral("%1: the service's watchdog interval (%2 ms) is shorter than 2 s; the "
                                       "once-a-second frame tick cannot ping it twice within it")
                            .arg(options.program)
                            .arg(watchdog.count() / 1000));
                // an end asked for before the loop ran (the session's, another program's) is kept
                code = ApplicationQuitRequested() ? 0 : app.exec();
                ServiceNotify::Stopping();
            } else {
                const QString line = NoLinkText(options.program, engine->IniFileName(), problem);
                StderrLine::Write(line);
                ServiceNotify::Status(line);
                ServiceEventLog::Write(ServiceEventLog::Event::Failure, line);
                // and in the folder itself, beside the exit record, for whoever reads it there
                try {
                    engine->WriteFailureRecord(line);
                } catch (const std::exception& e) {
                    StderrLine::Write(options.program + QStringLiteral(": ") + FailureMessage(e));
                }
                code = SettingsExitCode;
            }
            control.reset();
            delete engine;
        }
        ExitProcs::RunExitProcs(code);
        return code;
    });
    // on every way out, a second start's and a failure's too
    ServiceHost::Detach(exitCode);
    return exitCode;
}

} // namespace ClockService
