#include "MonitorServer.h"

#include "EventGuard.h"
#include "MonitorFormat.h"

#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <utility>
#include <vector>

namespace Monitor {

namespace {

// Bounds what one connection's socket reads ahead of the HTTP server, whatever a client sends.
constexpr qint64 ReadBufferBytes = 64 * 1024;
// What the system holds of one connection's answers: the largest answer (the page) several times over,
// and not the megabytes a loopback connection grows to, so a client that does not read shows in what
// waits unsent here within a few answers.
constexpr int SendBufferBytes = 64 * 1024;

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

// Whether a comma-separated header value holds the token, as Connection's values are compared.
bool HasToken(const QByteArray& value, const QByteArray& token)
{
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool WantsUpgrade(const QHttpServerRequest& request)
{
    return HasToken(request.value("connection"), "upgrade") && !request.value("upgrade").isEmpty();
}

// A Host header that names this machine by a loopback address or "localhost", with or without a
// port. A request without one comes from no browser, so no page can have sent it.
bool NamesLoopback(const QByteArray& host)
{
    if (host.isEmpty())
        return true;
    QByteArray name = host.trimmed().toLower();
    if (name.startsWith('[')) {
        const qsizetype end = name.indexOf(']');
        if (end < 0 || (end + 1 < name.size() && name.at(end + 1) != ':'))
            return false;
        name = name.mid(1, end - 1);
    } else if (name.count(':') == 1) {
        name = name.left(name.indexOf(':'));
    }
    if (name.endsWith('.'))
        name.chop(1);
    if (name == "localhost")
        return true;
    const QHostAddress address(QString::fromLatin1(name));
    return !address.isNull() && address.isLoopback();
}

} // namespace

// One connection's bookkeeping, a child of its socket. Its handler is connected before the HTTP
// server's, so it sees every read first: at the start of a request the unread bytes begin with its
// request line, and otherwise the bytes it finds unread are new since the last time, as the server reads
// all there is unless a request is complete, and then it answers at once.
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
        // the client took some of our bytes: it is reading, however slowly
        Guard::Bind(socket, &QTcpSocket::bytesWritten, this, [this] { m_idle.start(); });
        Guard::Bind(socket, &QAbstractSocket::disconnected, this, [this] { Gone(); });
        m_idle.start();
        m_waiting.start();
    }
    ~Connection() override { Gone(); }

    // How long the connection has gone without an answer (since it was accepted, or its last one).
    qint64 Waiting() const { return m_waiting.elapsed(); }
    bool Http10() const { return m_http10; }
    bool Closing() const { return m_refused; }

    void Answered()
    {
        m_answered = true;
        m_waiting.start();
    }

    // Ends the connection once its last answer has gone out; what the client sends meanwhile is dropped.
    void CloseAfterAnswer()
    {
        m_refused = true;
        Discard();
        m_socket->disconnectFromHost();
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
            m_line.clear();
            m_lineDone = false;
            m_answered = false;
        }
        const qint64 available = m_socket->bytesAvailable();
        if (!m_lineDone)
            ReadRequestLine(m_socket->peek(available));
        m_head += available;
        if (m_head <= MaxHeadBytes)
            return;
        m_refused = true;
        Discard();
        m_socket->write(RefusedHead());
        m_socket->disconnectFromHost();
    }

    // Follows the request line as it comes in, for its protocol version, which Qt HTTP Server keeps to
    // itself; blank lines before it are skipped, as the server skips them.
    void ReadRequestLine(const QByteArray& bytes)
    {
        for (const char c : bytes) {
            if (m_line.isEmpty() && (c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '\v'))
                continue;
            if (c == '\n') {
                m_lineDone = true;
                m_http10 = m_line.trimmed().endsWith("HTTP/1.0");
                return;
            }
            if (m_line.size() < MaxHeadBytes)
                m_line.append(c);
        }
    }

    // Reads and drops what came in, so the HTTP server never sees it; the bytes its read-back keeps
    // for an unfinished request are dropped as well.
    void Discard()
    {
        if (m_socket->isTransactionStarted())
            m_socket->commitTransaction();
        m_socket->skip(m_socket->bytesAvailable());
    }

    void Gone()
    {
        m_idle.stop();
        if (m_listener)
            m_listener->Closed(this);
        m_listener = nullptr;
    }

    QTcpSocket* m_socket;
    QPointer<Listener> m_listener;
    QTimer m_idle;
    QElapsedTimer m_waiting;
    qint64 m_head = 0;
    QByteArray m_line;
    bool m_lineDone = false;
    bool m_http10 = false;
    bool m_answered = false;
    bool m_refused = false;
};

Listener::Listener(bool loopback, QObject* parent) : QTcpServer(parent), m_loopback(loopback) {}

Connection* Listener::Of(QTcpSocket* socket)
{
    return socket->findChild<Connection*>(QString(), Qt::FindDirectChildrenOnly);
}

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
    // Room for the newcomer: the connection that has waited longest for its next request goes (a page
    // left open between its polls, or a client too slow to finish its head). The newcomer's request is
    // usually in its first packet, so it is answered before it could become the longest waiting.
    if (m_open.size() >= MaxConnections) {
        Connection* oldest =
            *std::max_element(m_open.cbegin(), m_open.cend(), [](const Connection* a, const Connection* b) {
                return a->Waiting() < b->Waiting();
            });
        qobject_cast<QTcpSocket*>(oldest->parent())->abort();
    }
    socket->setReadBufferSize(ReadBufferBytes);
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, SendBufferBytes);
    m_open.append(new Connection(socket, this));
    Guard::Bind(socket, &QAbstractSocket::disconnected, socket, [socket] { socket->deleteLater(); });
    addPendingConnection(socket);
}

void Listener::Closed(Connection* c)
{
    m_open.removeOne(c);
}

Server::Server(ReportSource source, QObject* parent)
    : QAbstractHttpServer(parent), m_source(std::move(source))
{
}

bool Server::Listen(const ListenAddress& where, QString* why)
{
    auto* listener = new Listener(where.address.isLoopback(), this);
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

// Nothing is connected to the WebSocket side Qt HTTP Server may have: an upgrade is left unhandled
// here, and missingHandler turns it away, once, whether the server was built with WebSockets or not.
bool Server::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    if (WantsUpgrade(request))
        return false;
    Guard::Run(this, [&] { Answer(request, socket); });
    return true;
}

void Server::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    Guard::Run(this, [&] { Refuse(request, socket); });
}

void Server::Refuse(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    Reply a = Text(Code::NotImplemented, QStringLiteral("no WebSocket is served here; /status.json "
                                                        "is the status to poll"));
    a.headers.push_back({"Connection", "close"});
    Send(responder, a, false);
    if (Connection* c = Listener::Of(socket))
        c->CloseAfterAnswer();
    else
        socket->disconnectFromHost();
}

void Server::Answer(const QHttpServerRequest& request, QTcpSocket* socket)
{
    Connection* connection = Listener::Of(socket);
    if (connection && connection->Closing())
        return;
    QHttpServerResponder responder = makeResponder(request, socket);
    const QHttpServerRequest::Method method = request.method();
    const bool headOnly = method == QHttpServerRequest::Method::Head;
    const QByteArray host = request.value("host");
    Reply a;
    if (m_listener && m_listener->Loopback() && !NamesLoopback(host)) {
        // a page of another site that has its name point here (DNS rebinding) reads nothing
        a = Text(Code::MisdirectedRequest,
                 QStringLiteral("this server answers only to localhost or a loopback address"));
    } else if (method != QHttpServerRequest::Method::Get && !headOnly) {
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
    // HTTP/1.0 keeps a connection only when asked to, HTTP/1.1 unless asked not to
    const bool http10 = connection && connection->Http10();
    const bool close = HasToken(request.value("connection"), "close") ||
                       (http10 && !HasToken(request.value("connection"), "keep-alive"));
    if (close)
        a.headers.push_back({"Connection", "close"});
    else if (http10)
        a.headers.push_back({"Connection", "keep-alive"});
    Send(responder, a, headOnly);
    if (!connection)
        return;
    connection->Answered();
    // a client that sends requests without reading the answers is not served further: its answers
    // would pile up here
    if (socket->bytesToWrite() > MaxUnsentBytes)
        socket->abort();
    else if (close)
        connection->CloseAfterAnswer();
}

} // namespace Monitor

#include "MonitorServer.moc"
