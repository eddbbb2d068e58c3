#pragma once

#include "EventGuard.h"
#include "Failure.h"
#include "SerialDevices.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

// Bytes from their values, for Telnet sequences with 255 in them.
inline QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(static_cast<char>(v));
    return b;
}

// Writes characters to a link whose other end reads nothing until a write fails (or the deadline
// passes); returns the failure's message and counts the characters that went in.
template <typename Port> QString FillUntilFailure(Port& port, qint64& written, int chunk, int deadlineMs)
{
    QString failure;
    QDeadlineTimer deadline(deadlineMs);
    while (failure.isEmpty() && !deadline.hasExpired()) {
        try {
            for (int i = 0; i < chunk; ++i, ++written)
                port.PutChar('X');
        } catch (const EFailure& e) {
            failure = e.Message();
        }
        QCoreApplication::processEvents();
    }
    return failure;
}

// The failure an open raises, or "<opened>" when it raises none.
template <typename Port> QString OpenFailure(Port& port)
{
    try {
        port.SetOpen(true);
    } catch (const EFailure& e) {
        return e.Message();
    }
    return QStringLiteral("<opened>");
}

// A pseudo-terminal pair: the program opens the slave as its serial device, the test holds the master.
class Pty
{
public:
    Pty()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_slave = QString::fromLocal8Bit(::ptsname(m_master));
    }
    ~Pty() { CloseMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool IsValid() const { return m_master >= 0 && !m_slave.isEmpty(); }
    QString SlavePath() const { return m_slave; }
    int Master() const { return m_master; }

    // Everything the program has written so far.
    QByteArray ReadAll()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                break;
            m_received.append(buf, n);
        }
        return m_received;
    }

    // The line settings of the slave side (a pty master reports those of its slave).
    bool LineSettings(termios* tio) const { return ::tcgetattr(m_master, tio) == 0; }

    // The device goes away under the program, as a pulled USB adapter does.
    void CloseMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    QString m_slave;
    QByteArray m_received;
};

// A ports folder in a temporary directory whose COMn links map port numbers to devices.
class PortsFolder
{
public:
    PortsFolder()
    {
        // readable by everyone: some tests look at it as another user
        QFile::setPermissions(m_dir.path(),
                              QFile::permissions(m_dir.path()) | QFile::ReadOther | QFile::ExeOther);
        SerialDevices::SetPortsDirectory(m_dir.path());
    }
    ~PortsFolder() { SerialDevices::SetPortsDirectory(QString()); }

    bool Map(int n, const QString& device)
    {
        const QString link = m_dir.filePath(QStringLiteral("COM%1").arg(n));
        QFile::remove(link);
        return QFile::link(device, link);
    }
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// Records what reaches the application-wide failure handler while it lives.
class FailureRecorder
{
public:
    FailureRecorder()
    {
        Guard::SetFailureHandler([this](QObject*, const QString& message) { messages << message; });
    }
    ~FailureRecorder() { Guard::ClearFailureHandler(); }

    QStringList messages;
};
