// On X11 and Wayland the window manager decides whether a window that asks may come to the front. A
// process is looked for with signal 0, which is refused (EPERM) for another user's running one.
#include "InstanceLock.h"

#include <cerrno>
#include <csignal>

namespace InstancePlatform {

void AllowForeground(qint64) {}

bool ProcessRunning(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace InstancePlatform
