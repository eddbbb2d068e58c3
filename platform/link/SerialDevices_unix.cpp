#include "SerialDevices.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSet>

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SerialDevices {
namespace {

// The link COMn of the ports folder, or empty when there is none.
QString LinkOf(int n)
{
    const QString dir = PortsDirectory();
    if (dir.isEmpty())
        return QString();
    const QFileInfo link(QDir(dir).filePath(QStringLiteral("COM%1").arg(n)));
    return link.isSymLink() ? link.filePath() : QString();
}

bool IsDevice(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The serial devices the system knows of, read when first asked for; the database leaves out the nodes
// of absent UARTs.
class SystemDevices
{
public:
    bool Contains(const QString& device)
    {
        if (!m_read) {
            for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
                m_devices.insert(info.systemLocation());
            m_read = true;
        }
        return m_devices.contains(device);
    }

private:
    QSet<QString> m_devices;
    bool m_read = false;
};

bool Present(int n, SystemDevices& system)
{
    if (n < 1 || n > 50)
        return false;
    if (!LinkOf(n).isEmpty())
        return IsDevice(DeviceName(n));
    const QString device = DeviceName(n);
    return HeldHere(device) || system.Contains(device);
}

} // namespace

QString DeviceName(int n)
{
    const QString link = LinkOf(n);
    if (!link.isEmpty())
        return QFileInfo(link).symLinkTarget();
    return QStringLiteral("/dev/ttyS%1").arg(n - 1);
}

QList<int> PresentPorts()
{
    SystemDevices system;
    QList<int> present;
    for (int n = 1; n <= 50; ++n) {
        if (Present(n, system))
            present.append(n);
    }
    return present;
}

bool PortPresent(int n)
{
    SystemDevices system;
    return Present(n, system);
}

Refusal RefusalOf(const QString& device)
{
    const QByteArray path = QFile::encodeName(device);
    if (::access(path.constData(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
        return Refusal::NotPermitted;
    return Refusal::InUse;
}

QString AccessHint(const QString& device)
{
    // serial devices are opened to a group (dialout, uucp); joining it is the usual remedy
    struct stat st;
    if (::stat(QFile::encodeName(device).constData(), &st) != 0 ||
        (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return QString();
    const group* g = ::getgrgid(st.st_gid);
    if (!g || st.st_gid == 0)
        return QString();
    return QStringLiteral("join the group \"%1\" that owns the device")
        .arg(QString::fromLocal8Bit(g->gr_name));
}

} // namespace SerialDevices
