// systemd starts the program as it is, and hears from it through ServiceNotify.
#include "ServiceHost.h"

namespace ServiceHost {

bool Attach(TCorvaneClockEngine*, const QString&)
{
    return false;
}

void Detach(int) {}

} // namespace ServiceHost
