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

} // namespace SerialDevices
