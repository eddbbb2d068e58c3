#include "ExitProcs.h"

#include <atomic>
#include <vector>

namespace {
std::vector<ExitProcs::Proc> g_procs;
int g_exitCode = 0;
bool g_ran = false;
} // namespace

namespace ExitProcs {

void AddExitProc(Proc proc)
{
    g_procs.push_back(proc);
}

void RunExitProcs(int exitCode)
{
    if (g_ran)
        return;
    g_ran = true;
    g_exitCode = exitCode;
    while (!g_procs.empty()) {
        Proc p = g_procs.back();
        g_procs.pop_back();
        try {
            p();
        } catch (...) {
            // the process is already ending; nothing is left to report to
        }
    }
}

int ExitCode()
{
    return g_exitCode;
}

void Reset()
{
    g_procs.clear();
    g_exitCode = 0;
    g_ran = false;
}

} // namespace ExitProcs

namespace {
// set by the end of the session on one thread, read by the clock line's on another
std::atomic<bool> g_quitRequested = false;
} // namespace

bool ApplicationQuitRequested()
{
    return g_quitRequested;
}

void SetApplicationQuitRequested(bool on)
{
    g_quitRequested = on;
}
