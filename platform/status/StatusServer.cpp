#include "StatusServer.h"

#include "EventGuard.h"
#include "StatusFormat.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <utility>
#include <vector>

namespace Monitor {

namespace {

// Bounds what one connection's socket reads ahead of the HTTP server, whatever a client sends.
constexpr qint64 ReadBufferBytes = 64 * 1024;

// The answer to a head over the limit, written straight to the socket: no request was made of it.
QByteArray RefusedHead()
{
    const QByteArray body = "request head over " + QByteArray::number(MaxHeadBytes) + " bytes\n";
    return "HTTP/1.1 431 Request Header Fields Too Large\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) +
           "\r\n"
           "Cache-Control: no-store\r\n"
           "Connection: close\r\n"
           "\r\n" +
           body;
}

using Code = QHttpServerResponder::StatusCode;

struct Reply
{
    Code code = Code::InternalServerError;
    QByteArray type = "text/plain; charset=utf-8";
    QByteArray body = "the status could not be made; see Exception.log\n";
    std::vector<std::pair<QByteArray, QByteArray>> headers;
};

// The page runs its own script and reads only from this server.
const QByteArray PagePolicy =
    QByteArrayLiteral("default-src 'none'; script-src 'unsafe-inline'; "
                      "style-src 'unsafe-inline'; connect-src 'self'; "
                      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");

Reply Text(Code code, const QString& line)
{
    Reply a;
    a.code = code;
    a.body = line.toUtf8() + '\n';
    return a;
}

void Send(QHttpServerResponder& responder, const Reply& a, bool headOnly)
{
    responder.writeStatusLine(a.code);
    responder.writeHeader("Content-Type", a.type);
    // a HEAD answer tells the length the GET answer has, and sends no body
    responder.writeHeader("Content-Length", QByteArray::number(a.body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : a.headers)
        responder.writeHeader(name, value);
    responder.writeBody(headOnly ? QByteArray() : a.body);
}

} // namespace

// One connection's bookkeeping, a child of its socket. Its handler is connected before the HTTP
// server's, so it sees every read first: the bytes it finds unread are new since the last time, as the
// server reads all there is unless a request is complete, and then it answers at once.
class Connection : public QObject
{
    Q_OBJECT
public:
    Connection(QTcpSocket* socket, Listener* listener)
        : QObject(socket), m_socket(socket), m_listener(listener)
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(IdleCloseMs);
        Guard::Bind(&m_idle, &QTimer::timeout, this, [this] { m_socket->abort(); });
        Guard::Bind(socket, &QTcpSocket::readyRead, this, [this] { Received(); });
        m_idle.start();
    }
    ~Connection() override
    {
        if (m_listener)
            m_listener->Closed();
    }

    void Answered()
    {
        m_answered = true;
        m_idle.start();
    }

private:
    void Received()
    {
        if (m_refused) {
            Discard();
            return;
        }
        if (m_answered) {
            m_head = 0;
            m_answered = false;
        }
        m_head += m_socket->bytesAvailable();
        if (m_head <= MaxHeadBytes)
            return;
        m_refused = true;
        Discard();
        m_socket->write(RefusedHead());
        m_socket->disconnectFromHost();
    }

    // Reads and drops what came in, so the HTTP server never sees it; the bytes its read-back keeps
    // for an unfinished request are dropped as well.
    void Discard()
    {
        if (m_socket->isTransactionStarted())
            m_socket->commitTransaction();
        m_socket->skip(m_socket->bytesAvailable());
    }

    QTcpSocket* m_socket;
    QPointer<Listener> m_listener;
    QTimer m_idle;
    qint64 m_head = 0;
    bool m_answered = false;
    bool m_refused = false;
};

Listener::Listener(QObject* parent) : QTcpServer(parent) {}

void Listener::incomingConnection(qintptr descriptor)
{
    Guard::Run(this, [&] { Accept(descriptor); });
}

void Listener::Accept(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The system accepts a few at once before the pause below takes effect; one beyond the limit is
    // closed rather than served.
    if (m_open >= MaxConnections) {
        socket->abort();
        delete socket;
        return;
    }
    socket->setReadBufferSize(ReadBufferBytes);
    new Connection(socket, this);
    Guard::Bind(socket, &QAbstractSocket::disconnected, socket, [socket] { socket->deleteLater(); });
    ++m_open;
    addPendingConnection(socket);
    // after the HTTP server has taken the socket: taking it turns accepting back on
    if (m_open >= MaxConnections)
        pauseAccepting();
}

void Listener::Closed()
{
    --m_open;
    if (m_open < MaxConnections)
        resumeAccepting();
}

void Listener::Answered(QTcpSocket* socket)
{
    if (auto* c = socket->findChild<Connection*>(QString(), Qt::FindDirectChildrenOnly))
        c->Answered();
}

// Nothing is connected to the WebSocket side Qt HTTP Server has, so it turns an upgrade away itself.
Server::Server(ReportSource source, QObject* parent)
    : QAbstractHttpServer(parent), m_source(std::move(source))
{
}

bool Server::Listen(const ListenAddress& where, QString* why)
{
    auto* listener = new Listener(this);
    if (!listener->listen(where.address, where.port)) {
        if (why)
            *why = listener->errorString();
        delete listener;
        return false;
    }
    bind(listener);
    m_listener = listener;
    return true;
}

quint16 Server::Port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

int Server::OpenConnections() const
{
    return m_listener ? m_listener->OpenConnections() : 0;
}

bool Server::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    Guard::Run(this, [&] { Answer(request, socket); });
    return true;
}

void Server::Answer(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    const QHttpServerRequest::Method method = request.method();
    const bool headOnly = method == QHttpServerRequest::Method::Head;
    Reply a;
    if (method != QHttpServerRequest::Method::Get && !headOnly) {
        a = Text(Code::MethodNotAllowed, QStringLiteral("only GET and HEAD are served"));
        a.headers.push_back({"Allow", "GET, HEAD"});
    } else {
        const QString path = request.url().path();
        // a failure in making the answer is the program's: it goes where every failure goes, and the
        // client gets a 500
        Guard::Run(this, [&] {
            if (path == QLatin1String("/metrics")) {
                a.code = Code::Ok;
                a.type = MetricsContentType;
                a.body = Metrics(m_source());
            } else if (path == QLatin1String("/status.json")) {
                a.code = Code::Ok;
                a.type = "application/json";
                a.body = Json(m_source());
            } else if (path == QLatin1String("/healthz")) {
                const Health h = Judge(m_source());
                a = Text(h.ok ? Code::Ok : Code::ServiceUnavailable, h.line);
            } else if (path == QLatin1String("/")) {
                a.code = Code::Ok;
                a.type = "text/html; charset=utf-8";
                a.body = Page();
                a.headers.push_back({"Content-Security-Policy", PagePolicy});
            } else {
                a = Text(Code::NotFound, QStringLiteral("not found; served are /, /metrics, /status.json "
                                                        "and /healthz"));
            }
        });
    }
    Send(responder, a, headOnly);
    Listener::Answered(socket);
}

void Server::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // never called: handleRequest answers every request
    Guard::Run(this, [&] { Answer(request, socket); });
}

} // namespace Monitor

#include "StatusServer.moc"
