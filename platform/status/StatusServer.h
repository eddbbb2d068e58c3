#pragma once

#include "ListenAddress.h"
#include "StatusReport.h"

#include <QAbstractHttpServer>
#include <QPointer>
#include <QTcpServer>
#include <functional>

class QTcpSocket;

// The read-only status server: /metrics, /status.json, /healthz and the status page, served by Qt HTTP
// Server on the program's own event loop. It answers from a report the program makes on each request
// and changes nothing.
namespace Monitor {

// Limits on what a client may hold: open connections, the bytes of one request head, and how long a
// connection may go without an answer (idle, or too slow to finish its request).
constexpr int MaxConnections = 16;
constexpr qint64 MaxHeadBytes = 8 * 1024;
constexpr int IdleCloseMs = 10000;

// The TCP side the HTTP server reads from, with the limits above kept around it: connections beyond
// the limit wait in the system's backlog until one closes, a head that grows past the limit is answered
// with 431 and the connection closed, and a connection without an answer for the idle time is closed.
class Listener : public QTcpServer
{
    Q_OBJECT
public:
    explicit Listener(QObject* parent = nullptr);

    int OpenConnections() const { return m_open; }
    // A response went out on the socket: the next request's head starts, and its idle time anew.
    static void Answered(QTcpSocket* socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class Connection;
    void Accept(qintptr descriptor);
    void Closed();

    int m_open = 0;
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

    ReportSource m_source;
    QPointer<Listener> m_listener;
};

} // namespace Monitor
