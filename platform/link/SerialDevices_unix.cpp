#include "SerialDevices.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace SerialDevices {

QString DeviceName(int n)
{
    const QString dir = PortsDirectory();
    if (!dir.isEmpty()) {
        const QFileInfo link(QDir(dir).filePath(QStringLiteral("COM%1").arg(n)));
        if (link.isSymLink())
            return link.symLinkTarget();
    }
    return QStringLiteral("/dev/ttyS%1").arg(n - 1);
}

bool PortPresent(int n)
{
    if (n < 1 || n > 50)
        return false;
    const QByteArray path = QFile::encodeName(DeviceName(n));
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // held open under an exclusive lock, or there but closed to this user
        return errno == EBUSY || errno == EACCES || errno == EPERM;
    }
    // serial nodes without hardware behind them may open but answer no line request
    termios tio;
    const bool line = ::tcgetattr(fd, &tio) == 0;
    ::close(fd);
    return line;
}

Refusal RefusalOf(const QString& device)
{
    const QByteArray path = QFile::encodeName(device);
    if (::access(path.constData(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
        return Refusal::NotPermitted;
    return Refusal::InUse;
}

} // namespace SerialDevices
