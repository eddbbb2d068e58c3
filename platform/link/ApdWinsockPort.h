#pragma once

#include "LinkPort.h"

#include <QAbstractSocket>
#include <QSerialPort>
#include <memory>

class QHostAddress;
class QHostInfo;
class QSocketNotifier;
class QTcpSocket;
class QTimer;
class TelnetSession;

// The link component: a serial port (dlWin32) or a TCP client to a serial device server (dlWinsock),
// raw or Telnet. Output only: whatever comes in is read and dropped.
class TApdWinsockPort : public LinkPort
{
    Q_OBJECT
public:
    explicit TApdWinsockPort(QObject* parent = nullptr);
    ~TApdWinsockPort() override;

    bool Open() const override { return m_open; }
    void SetOpen(bool open) override;
    void PutChar(char c) override;
    void FlushOutBuffer() override;
    void SetDTR(bool on) override;
    void SetRTS(bool on) override;

    // Room of the output buffer; a character that does not fit raises.
    static constexpr qint64 OutSize = 4096;

private:
    void OpenSerial();
    void OpenNetwork();
    void StartConnect(const QHostAddress& address);
    void ConnectFinished();
    void DropConnectAttempt();
    void ReportError(int code);
    void CloseNow();
    void QueueClose();
    void TearDown();
    void WriteRaw(const char* data, qint64 size);
    bool HasRoom(QIODevice* device, qint64 size);

    void HostFound(quint64 session, const QHostInfo& info);
    void SocketConnected();
    void ConnectTimedOut();
    void SocketFailed(QAbstractSocket::SocketError error);
    void SocketReadable();
    void SerialFailed(QSerialPort::SerialPortError error);
    void SerialReadable();

    // Marks the port's own event deliveries: a close asked for inside one completes shortly after.
    struct Delivery
    {
        explicit Delivery(TApdWinsockPort* p) : port(p) { ++port->m_delivering; }
        ~Delivery() { --port->m_delivering; }
        TApdWinsockPort* port;
    };

    QSerialPort* m_serial = nullptr;
    QTcpSocket* m_socket = nullptr;
    QTimer* m_connectTimer = nullptr; // a connection attempt gives up after WatchTimes::ConnectTimeoutMs
    std::unique_ptr<TelnetSession> m_telnet;
    TDeviceLayer m_openLayer = dlWin32;
    QString m_device;
    quint16 m_tcpPort = 0;
    bool m_open = false;
    bool m_connected = false; // a TCP connection that came up and has not been closed by us
    bool m_shutting = false;  // a close is under way or queued
    bool m_discardOutput = false;
    // at least the bytes the system still holds unsent: its count at the last look plus every byte
    // handed over since, so the system is asked only when the output buffer may be full
    qint64 m_unsentBound = 0;
    bool m_answersOverflowed = false; // a negotiation answer found the output buffer full
    int m_delivering = 0;
    int m_lookupId = -1;
    qintptr m_connecting = -1; // the system's socket while its connect is pending
    QSocketNotifier* m_connectNotifier = nullptr;
    qintptr m_watch = -1;  // a second handle on the connected socket, to tell a reset from a close
    quint64 m_session = 0; // one per open; queued work of an earlier open is dropped
};
