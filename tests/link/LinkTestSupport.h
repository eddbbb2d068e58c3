#pragma once

#include "ApdWinsockPort.h"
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

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#endif

// A port set up as a TCP client of the given address and port, raw or Telnet.
inline void ConfigureTcp(TApdWinsockPort& port, const QString& address, const QString& tcpPort, bool telnet)
{
    port.SetDeviceLayer(dlWinsock);
    port.SetComNumber(0);
    port.SetWsAddress(address);
    port.SetWsPort(tcpPort);
    port.SetWsTelnet(telnet);
}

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

#ifdef Q_OS_WIN

// Wine's ntdll has an export that Windows' has not.
inline bool RunningUnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

#else // the POSIX pieces: pseudo-terminals, the ports folder, a server that never answers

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

// A listening socket on 127.0.0.1 whose accept queue is full and never emptied: the system drops further
// connection requests without an answer, as the network does for a device server that is switched off.
class SilentServer
{
public:
    SilentServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        // the smallest queue: one connection that is never accepted fills it
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        m_port = ntohs(a.sin_port);
        for (int i = 0; i < 3 && !Silent(); ++i)
            m_held.push_back(Attempt(2000));
    }
    ~SilentServer()
    {
        for (int fd : m_held)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    quint16 Port() const { return m_port; }
    QString PortText() const { return QString::number(m_port); }

    // Whether a new connection request now goes unanswered (for half a second at least).
    bool Silent()
    {
        if (m_port == 0)
            return false;
        const int fd = Attempt(500);
        const bool answered = Connected(fd);
        ::close(fd);
        return !answered;
    }

private:
    // A connection attempt, waited for at most `ms`; the socket is returned either way.
    int Attempt(int ms) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_port);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, ms);
        return fd;
    }
    static bool Connected(int fd)
    {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 0) != 1)
            return false;
        int error = 0;
        socklen_t size = sizeof error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_held;
};

#endif
