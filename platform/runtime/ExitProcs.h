#pragma once

// Procedures run when the process ends, the most recently registered first, after the main window is
// gone. ExitCode() is the code the process is ending with.
namespace ExitProcs {

using Proc = void (*)();

void AddExitProc(Proc proc);
// Runs every registered procedure once, newest first, with the given exit code; later calls do nothing.
void RunExitProcs(int exitCode);
int ExitCode();
// Forgets every registration (tests).
void Reset();

} // namespace ExitProcs

// True once the application has been told to quit (the end-of-session path, or the message loop told
// to end while a wait ran); waits return early and the closing waits give up.
bool ApplicationQuitRequested();
void SetApplicationQuitRequested(bool on);
