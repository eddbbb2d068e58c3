/*
 * Drives the line through a file descriptor and termios. openSerial() opens a device and openPty()
 * makes a pseudo-terminal pair; both first drop the old line with close(), apply the same settings
 * through setLine(), and finish in startReading(). From then on a QSocketNotifier on the Qt event
 * loop triggers the reads, which end in bytesArrived() or failed(). The descriptors are owned
 * here, and -1 means none.
 */
#include "TtyLine.h"

#include "EventGuard.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A speed without a case becomes 9600 with no error, so 9600 needs no case: 9600 and 14400 both
// give B9600.
speed_t speedFor(int baud)
{
    switch (baud) {
    case 75:
        return B75;
    case 150:
        return B150;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B9600;
    }
}

// Raw, 8N2, receiver on, no modem control, no flow control.
bool setLine(int fd, int baud, QString* error)
{
    termios t = {};
    if (::tcgetattr(fd, &t) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::cfmakeraw(&t);
    // CSIZE is a mask over several bits, so it has to be cleared before CS8 is set.
    t.c_cflag &= ~(CSIZE | PARENB | CRTSCTS);
    t.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speedFor(baud));
    ::cfsetospeed(&t, speedFor(baud));
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

struct TtyLine::Impl
{
    int fd = -1;
    int slaveFd = -1;
    QSocketNotifier* notifier = nullptr;
};

TtyLine::TtyLine(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {}

TtyLine::~TtyLine()
{
    close();
}

bool TtyLine::openSerial(const QString& path, int baud, QString* error)
{
    close();
    d->fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d->fd < 0) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!setLine(d->fd, baud, error)) {
        close();
        return false;
    }
    startReading();
    return true;
}

bool TtyLine::openPty(int baud, QString* slavePath, QString* error)
{
    close();
    d->fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d->fd < 0 || ::grantpt(d->fd) != 0 || ::unlockpt(d->fd) != 0) {
        *error = QStringLiteral("pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        // Comes after the message is built, since closing can overwrite errno.
        close();
        return false;
    }
    const char* name = ::ptsname(d->fd);
    if (!name) {
        *error = QStringLiteral("pseudo-terminal: no slave name");
        close();
        return false;
    }
    *slavePath = QString::fromLocal8Bit(name);
    // On Linux, reading the master fails with EIO once the last slave descriptor is closed.
    // Holding this one keeps the notifier alive between runs of the program at the other end.
    d->slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d->slaveFd < 0 || !setLine(d->slaveFd, baud, error)) {
        // setLine() has already filled in its own error, so just a failed open needs a message.
        if (d->slaveFd < 0)
            *error = QStringLiteral("%1: %2").arg(*slavePath, QString::fromLocal8Bit(std::strerror(errno)));
        close();
        return false;
    }
    ::fcntl(d->fd, F_SETFL, ::fcntl(d->fd, F_GETFL) | O_NONBLOCK);
    startReading();
    return true;
}

void TtyLine::startReading()
{
    d->notifier = new QSocketNotifier(d->fd, QSocketNotifier::Read, this);
    Guard::Bind(d->notifier, &QSocketNotifier::activated, this, [this] {
        char buf[4096];
        // Drains the line until read() has nothing left, which relies on O_NONBLOCK: a blocking
        // descriptor would stall the event loop here. One burst can arrive as several signals, so
        // a signal does not mark a frame.
        for (;;) {
            const ssize_t n = ::read(d->fd, buf, sizeof buf);
            if (n > 0) {
                emit bytesArrived(QByteArray(buf, static_cast<qsizetype>(n)));
                continue;
            }
            // Nothing left or interrupted: the notifier fires again while bytes are waiting.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // An ended line keeps counting as readable, so an enabled notifier would fire without
            // pause.
            d->notifier->setEnabled(false);
            emit failed(n == 0 ? QStringLiteral("end of line")
                               : QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
    });
}

void TtyLine::setReading(bool on)
{
    if (d->notifier)
        d->notifier->setEnabled(on);
}

qint64 TtyLine::writeSome(const QByteArray& bytes)
{
    if (d->fd < 0 || bytes.isEmpty())
        return 0;
    const ssize_t n = ::write(d->fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    // A full buffer (EAGAIN) and a real error both come back as 0.
    return n > 0 ? n : 0;
}

void TtyLine::close()
{
    // The notifier goes before its descriptor, so it never watches a closed or reused number.
    // Resetting the members makes a second close() harmless.
    delete d->notifier;
    d->notifier = nullptr;
    if (d->fd >= 0)
        ::close(d->fd);
    if (d->slaveFd >= 0)
        ::close(d->slaveFd);
    d->fd = d->slaveFd = -1;
}
