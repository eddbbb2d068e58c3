#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QString>

// One connection to a program's control channel, waited on: for a command line, which has nothing else
// to do meanwhile.
class TControlClient
{
public:
    enum class TConnect
    {
        Connected,
        NothingRuns, // no program listens there: no socket, or one left by a program that has ended
        Failed,      // something listens but cannot be reached (rights, a full server): see the text
    };

    TConnect Connect(const QString& endpoint, int timeoutMs, QString* why);
    // Sends a request line and waits for its answer. False, with why, when none came within the time
    // or the program closed the connection.
    bool Ask(const QByteArray& request, QJsonObject* answer, int timeoutMs, QString* why);
    // The next answer line (a watch's status).
    bool Next(QJsonObject* answer, int timeoutMs, QString* why);

private:
    QLocalSocket m_socket;
    QByteArray m_buffer;
};
