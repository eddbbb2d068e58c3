// Windows gives the foreground only to a program the user is working with: the start the user just
// made passes that right on to the running program it asks to come to the front. A process another
// account runs may refuse to be opened, and then counts as running.
#include "InstanceLock.h"

#include <windows.h>

namespace InstancePlatform {

void AllowForeground(qint64 pid)
{
    ::AllowSetForegroundWindow(static_cast<DWORD>(pid));
}

bool ProcessRunning(qint64 pid)
{
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

} // namespace InstancePlatform
