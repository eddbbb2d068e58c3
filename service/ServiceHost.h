#pragma once

#include <QString>
#include <functional>

class TCorvaneClockEngine;

// The clock line as a Windows service: when the service control manager started the program, it is
// told the program's state (start pending, running, stop pending, stopped with the exit code), its
// stop, shutdown and preshutdown end the clock line as the end of the session does, the data directory
// is the service's own unless one was given, and the Application log hears of the start, the stop, the
// link going up and down and every failure. Started any other way (from a console; on Linux, where
// systemd is told through ServiceNotify) nothing changes.
namespace ServiceHost {

// Asks the service manager whether it started this program, and takes its controls if so; answers
// whether it did. Needs the application object, and comes before the data directory is resolved.
bool Attach(const QString& program);

// The engine the service manager's stop ends, and whose link and failures the Application log hears
// of; before its Create. Does nothing unless Attach answered true.
void Watch(TCorvaneClockEngine* engine);

// What the service manager's "parameters changed" control (sc control CorvaneClock paramchange) runs,
// on the application's thread: the settings read again. Accepted once the service runs; nothing
// elsewhere (on Linux, SIGHUP does it through SessionHook).
void SetReload(std::function<void()> reload);

// The process ends with this code (after its exit procedures): the service manager hears that it
// stopped, a non-zero code as the service's own error so that its recovery starts it again.
void Detach(int exitCode);

// For a window: the folder whose lock and control channel say that the service feeds the clocks, when
// it is not the window's own (Windows: the registered service's folder, its --data-dir or the one under
// ProgramData; none when no service is registered; elsewhere none, a window beside corvaneclockd sharing
// its data directory, and the units' runtime sockets standing for theirs).
QString WatchedServiceFolder();

// The installed service's state as the service manager tells it ("running", "starting", "stopping"),
// or empty where it cannot be read.
QString InstalledServiceState();

} // namespace ServiceHost
