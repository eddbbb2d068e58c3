#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QTimer;
class TCorvaneClockEngine;

// The control channel of a program that feeds a clock line (see ControlProtocol.h): it answers the
// line's state to anyone who reaches its socket, and takes a set or a reload only from a client that
// may change the settings (ControlPeer). A set is checked as a start checks the file, written to the
// settings file as a save writes it, and applied to the running line as a reload is. Every client is
// held to the protocol's limits, so none can hold up the clock line or take the program's memory. It
// lives on its engine's thread (the window program makes it on the clock line's), and calls it directly.
class TControlServer : public QObject
{
    Q_OBJECT
public:
    TControlServer(TCorvaneClockEngine* engine, const QString& program, QObject* parent = nullptr);
    ~TControlServer() override;

    // Listens on the data folder's endpoint, and on the runtime directory's when a service manager gave
    // one. One line on standard error for each that cannot be had; false when none could.
    bool Listen();
    QStringList Endpoints() const { return m_endpoints; }

signals:
    // A set or a reload changed the line's settings (the file is read again by whoever shows them).
    void SettingsApplied();

private:
    struct TClient
    {
        QByteArray buffer;
        int requestsThisSecond = 0;
        qint64 second = 0;
        bool watching = false;
        QTimer* idle = nullptr;
    };

    void Accept(QLocalServer* server);
    void Read(QLocalSocket* socket);
    void Handle(QLocalSocket* socket, const QByteArray& line);
    // Sends an answer, cutting a client that lets its answers wait unread.
    void Send(QLocalSocket* socket, const QByteArray& answer);
    void Cut(QLocalSocket* socket);
    void Watch();
    QByteArray Status() const;
    QByteArray Get() const;
    QByteArray Set(QLocalSocket* socket, const QJsonValue& settings);
    QByteArray Reload(QLocalSocket* socket);
    // Why this client may not change the settings; empty when it may.
    QString ChangeRefusal(QLocalSocket* socket) const;

    TCorvaneClockEngine* m_engine;
    QString m_program;
    std::vector<QLocalServer*> m_servers;
    QStringList m_endpoints;
    QHash<QLocalSocket*, TClient> m_clients;
    QTimer* m_watch = nullptr;
    qint64 m_pid = 0;
};
