#pragma once

#include <QString>
#include <QStringList>

// The registration of corvaneclockd as the Windows service "CorvaneClock": what --install-service and
// --remove-service do. The command line the service manager starts is built here on every system, so
// it can be checked anywhere; registering needs Windows.
namespace ServiceSetup {

inline QString ServiceName()
{
    return QStringLiteral("CorvaneClock");
}

inline QString DisplayName()
{
    return QStringLiteral("Corvane Clock");
}

inline QString Description()
{
    return QStringLiteral("Sets the studio's console clocks to this PC's time once per second, over a serial "
                          "port or a serial device server, from boot and without anyone logged on.");
}

// How long the service manager waits after a failure before it starts the service again, and after how
// long without a failure it forgets the count.
constexpr int RestartDelayMs = 10000;
constexpr int FailureResetSeconds = 24 * 60 * 60;

// What the service is to run with.
struct Registration
{
    QString program;                // the program file, a full native path
    QString dataDir;                // --data-dir, a full path; empty, the service's own folder
    bool statusListenGiven = false; // --status-listen was given
    QString statusListen;           // and its value (empty: no monitoring server)
};

// The options of a registered command line split into its arguments (the program first): those of
// the registration that are not on it stay empty and not given.
Registration RegisteredOptions(const QStringList& arguments);

// The registration a second --install-service makes: what was given again, and the rest as registered.
// kept names what it took over ("--data-dir D:\Clocks"), empty when nothing.
Registration Updated(const Registration& given, const Registration& registered, QString* kept);

// Why the options cannot serve the service, as its start would find; empty when they can. (At a start a
// monitoring address that cannot be used only costs the monitoring; at install it is refused, since
// nobody may read the service's log before monitoring is missed.)
QString OptionsProblem(const Registration& registration);

// One argument as Windows programs split their command line (the C runtime and CommandLineToArgvW):
// as it is when it has no blank, tab or quote and is not empty, else in quotes, with the backslashes in
// front of a quote or of the closing quote doubled and each quote escaped.
QString QuoteArgument(const QString& argument);

// The command line the service manager starts: the program in quotes (a path with blanks, as Program
// Files has, must not be taken for a shorter one), then the options the service runs with.
QString ImagePath(const Registration& registration);

// Registers the service (automatic start, restarted by the service manager after a failure, the
// Application log's source), or updates a registration that is there, keeping its --data-dir and
// --status-listen unless given again. Failures are one line on standard error; answers the exit code:
// 0, 2 for options the service cannot use, or the system's error code.
int Install(const Registration& registration, const QString& program);

// Stops the service, waiting for it to stop, and removes it and its log source; one whose process is
// gone already (ended without telling the service manager) is removed as it is. As Install.
int Remove(const QString& program);

// The data folder of the registered service CorvaneClock: its --data-dir, else the service's own folder;
// empty when none is registered, or it cannot be read, and on systems without Windows services.
QString ServiceFolder();

// Asks the running service to read its settings again (the control sc sends with "paramchange"). As
// Install: 0 once the service has taken the request, or the system's error code (1062 when it does not
// run).
int Reload(const QString& program);

} // namespace ServiceSetup
