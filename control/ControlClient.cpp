/*
 * Blocking request and answer over one local socket, for a caller that can wait. Connect has to
 * succeed first; Ask then writes one line and hands over to Next, and a watch goes on with Next
 * alone. Bytes that arrive beyond one newline stay in m_buffer, so a later Next may find its line
 * there without waiting on the socket.
 */
#include "ControlClient.h"

#include "ControlProtocol.h"

#include <QDeadlineTimer>
#include <QJsonDocument>

TControlClient::TConnect TControlClient::Connect(const QString& endpoint, int timeoutMs, QString* why)
{
    m_socket.connectToServer(endpoint);
    if (m_socket.waitForConnected(timeoutMs))
        return TConnect::Connected;
    *why = m_socket.errorString();
    switch (m_socket.error()) {
    case QLocalSocket::ServerNotFoundError:
    case QLocalSocket::ConnectionRefusedError:
        return TConnect::NothingRuns;
    default:
        return TConnect::Failed;
    }
}

bool TControlClient::Ask(const QByteArray& request, QJsonObject* answer, int timeoutMs, QString* why)
{
    m_socket.write(request);
    if (!m_socket.waitForBytesWritten(timeoutMs) && m_socket.bytesToWrite() > 0) {
        *why = QStringLiteral("the request could not be sent: ") + m_socket.errorString();
        return false;
    }
    // Sending and waiting each get the full timeoutMs, so an Ask can last nearly twice that.
    return Next(answer, timeoutMs, why);
}

bool TControlClient::Next(QJsonObject* answer, int timeoutMs, QString* why)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end >= 0) {
            const QJsonDocument doc = QJsonDocument::fromJson(m_buffer.left(end));
            m_buffer.remove(0, end + 1);
            if (!doc.isObject()) {
                *why = QStringLiteral("the program's answer is not a JSON object");
                return false;
            }
            *answer = doc.object();
            return true;
        }
        // A closed connection counts as the end only when no bytes are left to read, so an answer
        // sent just before closing still gets through.
        if (m_socket.state() != QLocalSocket::ConnectedState && m_socket.bytesAvailable() == 0) {
            *why = QStringLiteral("the program closed the connection");
            return false;
        }
        if (deadline.hasExpired()) {
            *why = QStringLiteral("no answer within %1 s").arg(timeoutMs / 1000);
            return false;
        }
        if (m_socket.bytesAvailable() == 0)
            m_socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        m_buffer += m_socket.readAll();
    }
}
