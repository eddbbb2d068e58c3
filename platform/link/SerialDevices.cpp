#include "SerialDevices.h"

#include <QStringList>

namespace SerialDevices {
namespace {
QString g_portsDir;
QStringList g_held;
} // namespace

void SetPortsDirectory(const QString& dir)
{
    g_portsDir = dir;
}

QString PortsDirectory()
{
    return g_portsDir;
}

void SetHeldHere(const QString& device, bool held)
{
    if (held)
        g_held.append(device);
    else
        g_held.removeOne(device);
}

bool HeldHere(const QString& device)
{
    return g_held.contains(device);
}

} // namespace SerialDevices
