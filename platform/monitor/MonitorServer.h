#pragma once

#include "ListenAddress.h"
#include "MonitorReport.h"

#include <QAbstractHttpServer>
#include <QPointer>
#include <QTcpServer>
#include <functional>

class QTcpSocket;

// The read-only monitoring server: /metrics, /status.json, /healthz and the status page, served by Qt HTTP
// Server on the program's own event loop. It answers from a report the program makes on each request
// and changes nothing.
namespace Monitor {

// Limits on what a client may hold: open connections, the bytes of one request head, how long a
// connection may go without progress (no request answered and none of our bytes taken by the client),
// and how much of its answers may wait unread.
constexpr int MaxConnections = 16;
constexpr qint64 MaxHeadBytes = 8 * 1024;
constexpr int IdleCloseMs = 10000;
constexpr qint64 MaxUnsentBytes = 256 * 1024;

class Connection;

// The TCP side the HTTP server reads from, with the limits above kept around it. A connection beyond
// the limit is taken all the same, and the one that has gone longest without an answer is closed to make
// room, so a scrape is never locked out by pages left open or by slow clients. A head that grows past
// its limit is answered with 431 and the connection closed; a connection without progress for the idle
// time is closed.
class Listener : public QTcpServer
{
    Q_OBJECT
public:
    // The loopback-only rule for Host applies when the server listens on a loopback address.
    explicit Listener(bool loopback, QObject* parent = nullptr);

    int OpenConnections() const { return static_cast<int>(m_open.size()); }
    bool Loopback() const { return m_loopback; }
    static Connection* Of(QTcpSocket* socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class Connection;
    void Accept(qintptr descriptor);
    void Closed(Connection* c);

    QList<Connection*> m_open;
    bool m_loopback = false;
};
class Server : public QAbstractHttpServer
{
    Q_OBJECT
public:
    using ReportSource = std::function<Report()>;

    explicit Server(ReportSource source, QObject* parent = nullptr);

    // Starts listening; false, with the reason, when the address cannot be listened on.
    bool Listen(const ListenAddress& where, QString* why);
    quint16 Port() const;
    int OpenConnections() const;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void Answer(const QHttpServerRequest& request, QTcpSocket* socket);
    void Refuse(const QHttpServerRequest& request, QTcpSocket* socket);

    ReportSource m_source;
    QPointer<Listener> m_listener;
};

} // namespace Monitor
