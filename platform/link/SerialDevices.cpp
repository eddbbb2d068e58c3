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

int PortNumber(const QString& name)
{
    for (int n = 1; n <= 50; ++n) {
        if (name.compare(QStringLiteral("COM%1").arg(n), Qt::CaseInsensitive) == 0)
            return n;
    }
    return 0;
}

} // namespace SerialDevices
