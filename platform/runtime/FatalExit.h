#pragma once

#include <QString>
#include <functional>

// A failure that escapes every handler ends the process with a non-zero code; the exit procedures
// still run first, so the exit record carries that code.
// (Not "FatalExit": Windows has a function of that name.)
namespace Fatal {

constexpr int FailureExitCode = 1;

// Runs body and returns its result; a failure escaping it runs the exit procedures with
// FailureExitCode and returns that code.
int Run(const std::function<int()>& body) noexcept;

// std::terminate (a failure thrown where nothing may throw, or past a noexcept boundary) runs the exit
// procedures with FailureExitCode and ends the process with it.
void InstallTerminateHandler();

// Writes the record of a fault: one line, the fault's description.
using Recorder = void (*)(const QString& description);

// A fault that nothing handles, on any thread (on Windows an unhandled structured exception such as an
// access violation), is described to the recorder, runs the exit procedures with FailureExitCode and
// ends the process with it. Elsewhere a fault stays the signal it is, which the service manager sees.
void InstallFaultFilter(Recorder recorder);

// Test hook: with CORVANE_TEST_FAULT set to "ui" (the window's thread) or "thread" (a thread of its
// own), a read through a bad pointer faults 2 s after this call, so that the fault's record and exit
// code can be checked; with "hang" the application's thread stops for good 2 s after it, so that a
// watchdog's record can be. Needs the application object; does nothing without the variable.
void ArmTestFault();

} // namespace Fatal
