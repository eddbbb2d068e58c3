#include "ServiceNotify.h"

// Windows services are told their state through the service control manager, which does not start
// this program: there is no one to tell.
namespace ServiceNotify {

void Send(const QByteArray&) {}

std::chrono::microseconds ReadWatchdogInterval()
{
    return std::chrono::microseconds(0);
}

bool ReadListening()
{
    return false;
}

} // namespace ServiceNotify
