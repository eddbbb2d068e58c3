#pragma once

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

} // namespace Fatal
