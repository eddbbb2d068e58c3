#pragma once

#include "LineMonitor.h"
#include "SimOptions.h"
#include "TelnetServerCodec.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <vector>

class TtyLine;

// Hands every accepted socket over as a bare descriptor, so the simulator decides how to wrap it.
class SimListener : public QTcpServer
{
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

signals:
    void accepted(qintptr descriptor);

protected:
    void incomingConnection(qintptr descriptor) override { emit accepted(descriptor); }
};

// The device server and the console clock: takes the line (TCP clients, serial device or pty), decodes
// what arrives and reports it as events, one per connection change, Telnet command and second.
class Simulator : public QObject
{
    Q_OBJECT
public:
    explicit Simulator(const SimOptions& options, QObject* parent = nullptr);
    ~Simulator() override;

    // Opens the port or device; false with a message when that fails.
    bool start(QString* error);
    // Reports what is left, closes everything and ends the event loop with exit code 0.
    void stop(const QString& reason);

signals:
    void event(const QJsonObject& e);
    // Each whole frame with a valid time, as it arrives: what a console clock shows.
    void frameShown(const QString& hhmmss);

private:
    struct Connection
    {
        int id = 0;
        QTcpSocket* socket = nullptr;
        QString peer;
        double openedEpochMs = 0;
        QString error;
        Sim::TelnetServerCodec telnet;
        QTimer closeTimer;
    };

    double epochMs() const;
    double localMs(double epoch) const { return epoch + m_utcOffsetMs; }
    void updateUtcOffset();
    void scheduleSecondTick();
    void secondTick();
    void emitSeconds(double local);

    bool startTcp(QString* error);
    bool startTty(QString* error);
    void accept(qintptr descriptor);
    void refuse(qintptr descriptor);
    bool holds(const Connection* conn) const;
    void readConnection(Connection* conn);
    void dropConnection(Connection* conn, const QString& reason, bool countCutFrame = true);
    // from: the client that sent the bytes, null for a serial line or pty
    void received(const QByteArray& data, double epoch, Connection* from);
    void emitTelnet(const std::vector<Sim::TelnetCommand>& commands, int conn);
    void flood();

    SimOptions m_o;
    QElapsedTimer m_clock;
    double m_wallAtStart = 0;
    double m_utcOffsetMs = 0;
    std::unique_ptr<Sim::LineMonitor> m_monitor;
    QTimer m_secondTimer;
    QTimer m_durationTimer;
    QTimer m_floodTimer;
    double m_floodLastMs = 0;
    double m_floodOwed = 0;
    long long m_floodSent = 0;

    SimListener* m_server = nullptr;
    QTcpSocket* m_holder = nullptr;                   // --refuse: holds the port without listening
    std::vector<std::unique_ptr<Connection>> m_conns; // the clients on the line, oldest first
    int m_connects = 0;
    int m_refused = 0;

    TtyLine* m_tty = nullptr;
    bool m_stopped = false;
};
