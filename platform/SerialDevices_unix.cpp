/*
 * Names port n as /dev/ttyS(n-1), so port 1 is /dev/ttyS0, and holds the ports directory it was
 * last given.
 */
#include "SerialDevices.h"

namespace SerialDevices {
namespace {
QString g_portsDir;
}

void SetPortsDirectory(const QString& dir)
{
    g_portsDir = dir;
}

QString PortsDirectory()
{
    return g_portsDir;
}

QString DeviceName(int n)
{
    return QStringLiteral("/dev/ttyS%1").arg(n - 1); // TODO(link)
}

bool PortPresent(int)
{
    return false; // TODO(link)
}

} // namespace SerialDevices
