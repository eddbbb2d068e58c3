#pragma once

#include <QString>
#include <QStringList>

class TCorvaneClockEngine;
class TInstanceLock;
class QCommandLineParser;

// The clock line run without a window, as a service manager runs it: the engine on a plain event
// loop, its status lines on standard error, readiness, status and watchdog pings for the manager,
// SIGTERM or SIGINT (the end of the session on Windows) ending it with code 0 and the exit record, and
// SIGHUP reading the settings again.
namespace ClockService {

// Settings that cannot start a link leave a service nothing to do: it says why and ends with this code
// (EX_CONFIG), so the service manager shows the failure.
constexpr int SettingsExitCode = 78;

// Another program holds the data folder (EX_TEMPFAIL: a start may work once that one has ended).
constexpr int TakenExitCode = 75;

// The data folder's lock cannot be had at all (EX_CANTCREAT: the lock file cannot be made there). No
// retry helps until the folder's rights change, and a program without the lock could not be kept from
// a second one on the folder, so none starts.
constexpr int NoLockExitCode = 73;

struct Options
{
    QString program;                // the name in front of its own messages
    bool statusListenGiven = false; // --status-listen was given
    QString statusListen;           // and its value
};

// The options of the clock line that both programs take: --data-dir and --status-listen. defaultFolder
// names the folder that --data-dir replaces ("the per-user folder").
void AddLineOptions(QCommandLineParser& parser, const QString& defaultFolder);
// Takes them into options; a data directory named is made (unless makeDataDir is false: a look that
// must change nothing) and used from now on. False, with one line on standard error, when it cannot be
// used: a folder asked for by name never falls back elsewhere.
bool TakeLineOptions(const QCommandLineParser& parser, Options& options, bool makeDataDir = true);

// The data folder the engine will use, found the same way, before it exists.
QString DataDirectory();

// Names the program that holds the data folder, after a failed TryLock: "Corvane Clock (process N)
// already runs on the data directory DIR".
QString HolderText(const TInstanceLock& instance, const QString& dataDir);

// Why no program can start on the data folder, after TryLock failed for another reason than a holder:
// "cannot lock the data directory DIR: WHY; ...".
QString NoLockText(const TInstanceLock& instance, const QString& dataDir);

// The link status a window shows while the service feeds the clocks, with the service's state
// ("running" when it cannot be read: its lock is held): "The Corvane Clock service feeds the clocks
// (running)".
QString FeederCaption(const QString& state);

// What the window's first showing does for the clock line, without a window: the settings read, and
// the link set up as the controls would hold them with these serial ports present (the saved one
// selected only when it is one of them).
void Start(TCorvaneClockEngine& engine, const QStringList& ports);

// What reading the settings again did: applied (the link set up anew when its settings changed), or
// refused with the problem, the line going on as it was; line is what was said of it.
struct Outcome
{
    bool applied = false;
    bool relinked = false;
    QString problem;
    QString line;
};

// The settings file read again and applied to the running line, as a start would take it: a link whose
// settings changed is closed and the connect cycle opens the new one; unchanged, the link stays as it is.
// Settings that cannot start a link change nothing: the line goes on as it was, and the refusal is said
// on standard error, in Exception.log and the Application log; otherwise one line says what was done,
// beginning with cause ("settings read again from") and the file.
Outcome Apply(TCorvaneClockEngine& engine, const QString& program, const QString& cause);
Outcome Reload(TCorvaneClockEngine& engine, const QString& program);

// What --check says of the settings file at path (data folder workDir), touching no link: answers the
// exit code, 0 when a start would arm a link, else SettingsExitCode, with one line on standard output or
// standard error.
int Check(const QString& path, const QString& workDir, const QString& program);

// Runs until the end of the session; answers the process's exit code. The data directory, when one
// was given, is set before.
int Run(int argc, char* argv[], const Options& options);

} // namespace ClockService
