#include "SerialDevices.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace SerialDevices {

QString DeviceName(int n)
{
    // the device namespace reaches port numbers above 9 too
    return QStringLiteral("\\\\.\\COM%1").arg(n);
}

QList<int> PresentPorts()
{
    // the system's port list holds the ports in use too; nothing is opened
    QList<int> present;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString name = info.portName();
        bool ok = false;
        const int n =
            name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) ? name.mid(3).toInt(&ok, 10) : 0;
        if (ok && n >= 1 && n <= 50 && !present.contains(n))
            present.append(n);
    }
    for (int n = 1; n <= 50; ++n) {
        if (HeldHere(DeviceName(n)) && !present.contains(n))
            present.append(n);
    }
    std::sort(present.begin(), present.end());
    return present;
}

bool PortPresent(int n)
{
    return PresentPorts().contains(n);
}

Refusal RefusalOf(const QString&)
{
    // a serial device that exists refuses a second opener with "access denied"
    return Refusal::InUse;
}

QString AccessHint(const QString&)
{
    return QString();
}

} // namespace SerialDevices
