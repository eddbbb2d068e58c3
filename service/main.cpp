// corvaneclockd: the clock line without a window, for a service manager to run.
#include "ClockService.h"
#include "ConsoleOutput.h"
#include "ServiceSetup.h"
#include "StderrLine.h"
#include "SystemDirs.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

// Works in two stages: a block with a short-lived application object reads the command line and
// finishes the jobs that end at once, and only a plain start falls out of it into
// ClockService::Run. Inside the block the order decides which request wins: parse errors, help,
// version, stray arguments, conflicting jobs, then the job itself. Exit code 2 stands for a
// command line that cannot be used, 0 for help or version; other jobs return what their own call
// gives.
int main(int argc, char* argv[])
{
    // Declared outside the block because TakeLineOptions fills it there and Run reads it after the
    // probe is gone.
    ClockService::Options options;
    options.program = QStringLiteral("corvaneclockd");
    {
        // Qt allows one application object at a time, so this one ends with the block, before Run
        // is handed argc and argv. Until then it supplies arguments() and applicationFilePath().
        QCoreApplication probe(argc, argv);
        QCoreApplication::setApplicationName(options.program);
        QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
        QCommandLineParser parser;
        parser.setApplicationDescription(
            QStringLiteral("Sets the studio's console clocks to this PC's time, once per second, without a "
                           "window (as a service); link status and failures go to standard error."));
        parser.addHelpOption();
        parser.addVersionOption();
#ifdef Q_OS_WIN
        ClockService::AddLineOptions(parser,
                                     QStringLiteral("%ProgramData%\\CorvaneClock when run as the "
                                                    "service CorvaneClock, else the per-user folder"));
#else
        // the system's units name their folder with --data-dir
        ClockService::AddLineOptions(parser, QStringLiteral("the per-user folder"));
#endif
        parser.addOption(
            {QStringLiteral("install-service"),
             QStringLiteral("Windows: register the service CorvaneClock (automatic start, restarted "
                            "by the service manager after a failure, under the LocalService "
                            "account) to run with the --data-dir and --status-listen given "
                            "here, or update its registration, keeping those registered that "
                            "are not given again; needs administrator rights.")});
        parser.addOption(
            {QStringLiteral("check"),
             QStringLiteral("Say in one line what the settings file of the data directory would do (which "
                            "link it would feed the clocks through) or why no link can start with it, and "
                            "end: 0, or 78 when no link can start. Opens no link and writes nothing; a "
                            "line running on the directory is left alone.")});
        parser.addOption({QStringLiteral("reload-service"),
                          QStringLiteral("Windows: ask the running service CorvaneClock to read its settings "
                                         "again, as sc control CorvaneClock paramchange does; settings that "
                                         "cannot start a link are refused and its line goes on as it was.")});
        parser.addOption({QStringLiteral("remove-service"),
                          QStringLiteral("Windows: stop the service CorvaneClock, wait for it to stop and "
                                         "remove it; its settings and logs stay.")});
        // parse() only reports a failure, where process() would print and exit by itself. Help and
        // version therefore have to be answered by hand below, and an unknown option beside --help
        // still ends with 2.
        if (!parser.parse(probe.arguments())) {
            StderrLine::Write(options.program + QStringLiteral(": ") + parser.errorText());
            return 2;
        }
        if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
            ConsoleOutput::Write(ConsoleOutput::Stream::Output, parser.helpText());
            // what --help-all would add, Qt's own options, this program does not take
            if (parser.isSet(QStringLiteral("help-all")))
                ConsoleOutput::Write(ConsoleOutput::Stream::Output,
                                     QStringLiteral("\n%1 takes no Qt options.\n").arg(options.program));
            return 0;
        }
        if (parser.isSet(QStringLiteral("version"))) {
            // the version text the window's About box shows, read from the program file
            TSystemDirectories dirs(nullptr);
            ConsoleOutput::Write(ConsoleOutput::Stream::Output, options.program + QLatin1Char(' ') +
                                                                    dirs.GetProgramVersion() +
                                                                    QLatin1Char('\n'));
            return 0;
        }
        // Checked after help and version, so a stray word does not keep those from being answered.
        // The two-string arg() fills both places in one pass, so a typed argument such as "%1" is
        // shown as it is.
        if (!parser.positionalArguments().isEmpty()) {
            StderrLine::Write(QStringLiteral("%1: unexpected argument '%2'")
                                  .arg(options.program, parser.positionalArguments().constFirst()));
            return 2;
        }
        const bool install = parser.isSet(QStringLiteral("install-service"));
        const bool remove = parser.isSet(QStringLiteral("remove-service"));
        const bool reload = parser.isSet(QStringLiteral("reload-service"));
        const bool check = parser.isSet(QStringLiteral("check"));
        // each of these does one thing and ends
        QStringList asked;
        // Names are gathered in the order of this list, not as typed: "--check --install-service"
        // gives "--install-service and --check exclude each other". An option given twice counts
        // once, since isSet() only tells whether it is there.
        for (const char* name : {"install-service", "remove-service", "reload-service", "check"})
            if (parser.isSet(QLatin1String(name)))
                asked << QStringLiteral("--") + QLatin1String(name);
        if (asked.size() > 1) {
            StderrLine::Write(QStringLiteral("%1: %2 exclude each other")
                                  .arg(options.program, asked.join(QStringLiteral(" and "))));
            return 2;
        }
        // Removing and reloading return before TakeLineOptions, so a --data-dir given with them is
        // parsed but not applied.
        if (remove)
            return ServiceSetup::Remove(options.program);
        if (reload)
            return ServiceSetup::Reload(options.program);
        if (check) {
            // the folder as named, not made: a missing one is a missing settings file
            if (!ClockService::TakeLineOptions(parser, options, false))
                return 2;
            // TakeLineOptions comes first, as the folder it takes from the line has to be known
            // when the directories are resolved; IniFileName() and WorkingDirectory() are read
            // only after that.
            TSystemDirectories dirs(nullptr);
            dirs.ResolveDirectories(QStringLiteral("CorvaneClock"), nullptr);
            return ClockService::Check(dirs.IniFileName(), dirs.WorkingDirectory(), options.program);
        }
        // Shared by --install-service and a plain start, so both take the line's options by the
        // same rules and a refused value ends with 2 before anything is registered or run.
        if (!ClockService::TakeLineOptions(parser, options))
            return 2;
        if (install) {
            ServiceSetup::Registration registration;
            // Qt gives paths with forward slashes; the registration gets them in the platform's
            // own form, backslashes on Windows.
            registration.program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
            registration.dataDir = QDir::toNativeSeparators(TSystemDirectories::DataDirectory());
            // Whether the option was given travels apart from its value, so that Install can tell
            // an option left out, whose registered value is kept, from one given now.
            registration.statusListenGiven = options.statusListenGiven;
            registration.statusListen = options.statusListen;
            return ServiceSetup::Install(registration, options.program);
        }
    }
    return ClockService::Run(argc, argv, options);
}
