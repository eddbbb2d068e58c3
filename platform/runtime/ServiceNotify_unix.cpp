#include "ServiceNotify.h"

#include <cstdlib>
#include <systemd/sd-daemon.h>

namespace ServiceNotify {

void Send(const QByteArray& message)
{
    // a manager that has gone away is no reason to stop setting the clocks: the result is not used
    sd_notify(0, message.constData());
}

std::chrono::microseconds ReadWatchdogInterval()
{
    // only when meant for this process (WATCHDOG_PID)
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(usec));
}

bool ReadListening()
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

} // namespace ServiceNotify
