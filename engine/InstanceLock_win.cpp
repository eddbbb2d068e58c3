// Windows gives the foreground only to a program the user is working with: the start the user just
// made passes that right on to the running program it asks to come to the front.
#include "InstanceLock.h"

#include <windows.h>

namespace InstancePlatform {

void AllowForeground(qint64 pid)
{
    ::AllowSetForegroundWindow(static_cast<DWORD>(pid));
}

} // namespace InstancePlatform
