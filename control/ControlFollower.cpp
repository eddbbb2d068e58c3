/*
 * Follows one endpoint at a time through socket signals and timers, without ever blocking. TryNext
 * opens the watch connection at m_index, Read cuts what arrives into lines and passes on each
 * accepted status, and Drop ends the connection and picks either the next endpoint or a pause.
 * m_socket marks the current attempt: TryNext does nothing while it is set, and the error and
 * disconnect handlers ignore a socket that is no longer it. Settings are read and changed over
 * separate short-lived sockets.
 */
#include "ControlFollower.h"

#include "ControlProtocol.h"
#include "EventGuard.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QTimer>
#include <memory>

namespace {

// The most of a watch line held: a status is a few kilobytes.
constexpr qsizetype MaxLine = 256 * 1024;

// Bytes that are no JSON object give an empty object; its missing "ok" reads as false, so callers
// treat them like a refusal.
QJsonObject ParseLine(const QByteArray& line)
{
    return QJsonDocument::fromJson(line).object();
}

} // namespace

TControlFollower::TControlFollower(const QStringList& endpoints, QObject* parent)
    : QObject(parent), m_endpoints(endpoints), m_retry(new QTimer(this))
{
    m_retry->setSingleShot(true);
    m_retry->setInterval(RetryMs);
    Guard::Bind(m_retry, &QTimer::timeout, this, [this] { TryNext(); });
}

void TControlFollower::Start()
{
    if (m_endpoints.isEmpty())
        return;
    m_index = 0;
    TryNext();
}

void TControlFollower::TryNext()
{
    if (m_socket)
        return;
    m_socket = new QLocalSocket(this);
    // The handlers keep this copy, because m_socket may be null or belong to a newer attempt by
    // the time they run.
    QLocalSocket* socket = m_socket;
    Guard::Bind(socket, &QLocalSocket::connected, this,
                [socket] { socket->write(Control::Request(QStringLiteral("watch"))); });
    Guard::Bind(socket, &QLocalSocket::readyRead, this, [this] { Read(); });
    Guard::Bind(socket, &QLocalSocket::errorOccurred, this, [this, socket] {
        if (socket == m_socket)
            Drop();
    });
    Guard::Bind(socket, &QLocalSocket::disconnected, this, [this, socket] {
        if (socket == m_socket)
            Drop();
    });
    socket->connectToServer(m_endpoints.value(m_index));
}

void TControlFollower::Read()
{
    m_buffer += m_socket->readAll();
    qsizetype end;
    // The receivers of StatusSeen run inside this loop, so m_socket is tested on each turn and
    // reading ends once Drop has cleared it.
    while (m_socket && (end = m_buffer.indexOf('\n')) >= 0) {
        const QJsonObject answer = ParseLine(m_buffer.left(end));
        m_buffer.remove(0, end + 1);
        if (!answer.value(QStringLiteral("ok")).toBool())
            continue;
        // Reached with the first accepted answer of a connection only. Clearing m_lostTold lets
        // the next loss be told again.
        if (!m_following) {
            m_following = true;
            m_lostTold = false;
            // what the followed line runs with, for the controls: asked on a connection of its own
            auto* ask = new QLocalSocket(this);
            Guard::Bind(ask, &QLocalSocket::connected, ask,
                        [ask] { ask->write(Control::Request(QStringLiteral("get"))); });
            Guard::Bind(ask, &QLocalSocket::readyRead, this, [this, ask] {
                if (!ask->canReadLine())
                    return;
                const QJsonObject got = ParseLine(ask->readLine());
                if (got.value(QStringLiteral("ok")).toBool())
                    emit SettingsSeen(got.value(QStringLiteral("settings")).toObject());
                ask->disconnectFromServer();
            });
            // A connect that fails need not be followed by disconnected, so either signal frees
            // the socket; a second deleteLater on it does no harm.
            Guard::Bind(ask, &QLocalSocket::disconnected, ask, [ask] { ask->deleteLater(); });
            Guard::Bind(ask, &QLocalSocket::errorOccurred, ask, [ask] { ask->deleteLater(); });
            ask->connectToServer(m_endpoints.value(m_index));
        }
        emit StatusSeen(answer.value(QStringLiteral("status")).toObject());
    }
    // What is left here is an unfinished line, so many whole lines arriving together do not count
    // towards the limit.
    if (m_buffer.size() > MaxLine)
        Drop();
}

void TControlFollower::Drop()
{
    QLocalSocket* socket = m_socket;
    // Cleared before abort, which can emit disconnected at once: the handler then sees a different
    // pointer and does not enter Drop a second time.
    m_socket = nullptr;
    m_buffer.clear();
    if (socket) {
        socket->abort();
        socket->deleteLater();
    }
    const bool was = m_following;
    m_following = false;
    // the next endpoint now; after the last, a pause
    if (!was && m_index + 1 < m_endpoints.size()) {
        ++m_index;
        // Through the event loop, since connectToServer can fail before it returns and a direct
        // call would nest TryNext inside Drop.
        QTimer::singleShot(0, this, [this] { Guard::Run(this, [this] { TryNext(); }); });
        return;
    }
    // The search starts over at the first endpoint. With two that stay silent, 0 fails, 1 is tried
    // at once, and 0 again after RetryMs.
    m_index = 0;
    // Told when a followed program goes, or after the first fruitless round; later rounds stay
    // quiet until something has been followed again.
    if (was || !m_lostTold) {
        m_lostTold = true;
        emit Lost();
    }
    m_retry->start();
}

void TControlFollower::Set(const QJsonObject& settings)
{
    const QString endpoint = Endpoint();
    if (endpoint.isEmpty()) {
        emit SetAnswered(false, QStringLiteral("no program feeds the clocks to take the settings"));
        return;
    }
    auto* socket = new QLocalSocket(this);
    // Shared by the handlers below, so whichever of answer, disconnect or error comes first gives
    // the one SetAnswered.
    auto answered = std::make_shared<bool>(false);
    Guard::Bind(socket, &QLocalSocket::connected, socket, [socket, settings] {
        socket->write(Control::Request(QStringLiteral("set"), {{QStringLiteral("settings"), settings}}));
    });
    Guard::Bind(socket, &QLocalSocket::readyRead, this, [this, socket, answered] {
        if (!socket->canReadLine() || *answered)
            return;
        *answered = true;
        const QJsonObject answer = ParseLine(socket->readLine());
        const bool ok = answer.value(QStringLiteral("ok")).toBool();
        emit SetAnswered(ok, ok ? answer.value(QStringLiteral("line")).toString()
                                : answer.value(QStringLiteral("error")).toString());
        socket->disconnectFromServer();
    });
    Guard::Bind(socket, &QLocalSocket::disconnected, this, [this, socket, answered] {
        if (!*answered) {
            *answered = true;
            emit SetAnswered(false, QStringLiteral("the program closed the connection"));
        }
        socket->deleteLater();
    });
    Guard::Bind(socket, &QLocalSocket::errorOccurred, this, [this, socket, answered] {
        if (!*answered) {
            *answered = true;
            emit SetAnswered(false, socket->errorString());
            socket->deleteLater();
        }
    });
    socket->connectToServer(endpoint);
}
