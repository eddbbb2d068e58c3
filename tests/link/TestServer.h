#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

// A device server on 127.0.0.1 for one client at a time: records what arrives, can send, refuse to read
// or flood.
class TestServer : public QObject
{
    Q_OBJECT
public:
    TestServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                client = s;
                ++connections;
                if (neverRead) {
                    // keep the kernel's queue small so that the client's queue is what fills up
                    s->setReadBufferSize(1);
                    s->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
                } else {
                    connect(s, &QIODevice::readyRead, this, [this, s] { received += s->readAll(); });
                }
                connect(s, &QAbstractSocket::disconnected, this, [this] { ++disconnects; });
                connect(s, &QIODevice::bytesWritten, this, [this] { Flood(); });
                if (!greeting.isEmpty())
                    s->write(greeting);
                Flood();
            }
        });
    }
    ~TestServer() override { Stop(); }

    bool Listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 Port() const { return m_server.serverPort(); }
    QString PortText() const { return QString::number(Port()); }
    void Stop()
    {
        m_server.close();
        if (client)
            client->abort();
    }

    QTcpSocket* client = nullptr;
    QByteArray received;
    QByteArray greeting;        // sent as soon as a client connects
    bool neverRead = false;     // set before the client connects
    qint64 floodBytes = 0;      // sent to the client in chunks as fast as it takes them
    QByteArray floodWith = "F"; // what the flood repeats
    qint64 flooded = 0;
    int connections = 0;
    int disconnects = 0;

private:
    void Flood()
    {
        if (!client || flooded >= floodBytes || client->bytesToWrite() > 0)
            return;
        const qint64 size = qMin<qint64>(65536, floodBytes - flooded);
        const QByteArray chunk = floodWith.repeated(size / floodWith.size() + 1).left(size);
        flooded += client->write(chunk);
    }

    QTcpServer m_server;
};
