// systemd starts the program as it is, and hears from it through ServiceNotify.
#include "ServiceHost.h"

namespace ServiceHost {

bool Attach(const QString&)
{
    return false;
}

void Watch(TCorvaneClockEngine*) {}

void SetReload(std::function<void()>) {}

void Detach(int) {}

QString WatchedServiceFolder()
{
    return QString();
}

QString InstalledServiceState()
{
    return QString();
}

} // namespace ServiceHost
