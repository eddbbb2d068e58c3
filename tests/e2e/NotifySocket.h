#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The service manager's end of the notification socket: a datagram socket that collects what the
// program says, each message with the time it came (ms since the socket was made).
class NotifySocket
{
public:
    struct Message
    {
        qint64 ms;
        QByteArray text;
    };

    NotifySocket()
    {
        m_path = m_dir.path() + QStringLiteral("/notify");
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = m_path.toLocal8Bit();
        if (m_fd >= 0 && path.size() < static_cast<qsizetype>(sizeof addr.sun_path)) {
            memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
            m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        }
        m_clock.start();
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool bound() const { return m_bound; }
    QString path() const { return m_path; }
    qint64 now() const { return m_clock.elapsed(); }

    // Takes what has arrived, waiting up to waitMs for the first.
    void pump(int waitMs = 0)
    {
        pollfd p{m_fd, POLLIN, 0};
        while (::poll(&p, 1, waitMs) > 0) {
            char buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n < 0)
                break;
            // a message may hold several lines; each is one assignment
            for (const QByteArray& line : QByteArray(buf, n).split('\n'))
                if (!line.isEmpty())
                    m_messages.append({now(), line});
            waitMs = 0;
        }
    }

    // Takes messages as they come for ms milliseconds, so each is stamped with its own time.
    void collect(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired())
            pump(int(qMin<qint64>(deadline.remainingTime(), 50)));
    }

    // Waits (generously) for a message that matches; answers whether one came.
    bool waitFor(const std::function<bool(const QByteArray&)>& match, int timeoutMs = 20000, int from = 0)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            for (int i = from; i < m_messages.size(); ++i)
                if (match(m_messages[i].text))
                    return true;
            if (deadline.hasExpired())
                return false;
            pump(100);
        }
    }

    const QList<Message>& messages() const { return m_messages; }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
    QElapsedTimer m_clock;
    QList<Message> m_messages;
};
