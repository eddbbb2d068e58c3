#include "ApdWinsockPort.h"

#include "ApdErrors.h"
#include "EventGuard.h"
#include "Failure.h"
#include "SerialDevices.h"
#include "SocketConnect.h"
#include "SocketErrors.h"
#include "SocketWatch.h"
#include "TelnetSession.h"
#include "WatchTimes.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

namespace {

const QString OutputFull = QStringLiteral("Output buffer too small for block");
const QString WriteFailed = QStringLiteral("Failed to put entire block");

// What is read and dropped in one go; incoming data never piles up beyond this.
constexpr qint64 InSize = 4096;

// How long a close waits for the device to take the characters still queued; a line that takes nothing
// must not hold the close up for longer.
constexpr int CloseDrainMs = 1000;

bool ClosesByItself(int code)
{
    return code == wsaNetReset || code == wsaConnAborted || code == wsaConnReset || code == wsaConnRefused;
}

} // namespace

TApdWinsockPort::TApdWinsockPort(QObject* parent) : LinkPort(parent)
{
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    m_connectTimer->setTimerType(Qt::PreciseTimer); // never before its time
    m_connectTimer->setInterval(WatchTimes::ConnectTimeoutMs);
    connect(m_connectTimer, &QTimer::timeout, this, &TApdWinsockPort::ConnectTimedOut);
}

TApdWinsockPort::~TApdWinsockPort()
{
    // no events from a port that is going away
    TearDown();
}

void TApdWinsockPort::SetOpen(bool open)
{
    if (open) {
        if (m_open)
            return;
        ++m_session;
        m_shutting = false;
        m_discardOutput = false;
        m_connected = false;
        m_unsentBound = 0;
        m_answersOverflowed = false;
        if (DeviceLayer() == dlWinsock)
            OpenNetwork();
        else
            OpenSerial();
        return;
    }
    if (!m_open)
        return;
    // closing under a delivery of our own would pull the device from under the code that delivers it
    if (m_delivering > 0)
        QueueClose();
    else
        CloseNow();
}

void TApdWinsockPort::OpenSerial()
{
    if (ComNumber() == 0)
        throw EApdException(QStringLiteral("The ComNumber property of the TApdComPort has not been set"));

    const QString device = SerialDevices::DeviceName(ComNumber());
    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(device);
    serial->setBaudRate(Baud());
    serial->setDataBits(QSerialPort::Data8);
    serial->setParity(QSerialPort::NoParity);
    serial->setStopBits(QSerialPort::TwoStop);
    serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!serial->open(QIODevice::ReadWrite)) {
        switch (serial->error()) {
        case QSerialPort::DeviceNotFoundError:
            throw EApdException(QStringLiteral("ie_BadId - Specified comport doesn't exist"));
        case QSerialPort::PermissionError:
            if (SerialDevices::RefusalOf(device) == SerialDevices::Refusal::NotPermitted) {
                const QString hint = SerialDevices::AccessHint(device);
                throw EApdException(QStringLiteral("ie_Open - permission denied: %1").arg(device) +
                                    (hint.isEmpty() ? QString() : QStringLiteral("; ") + hint));
            }
            throw EApdException(QStringLiteral("ie_Open - device already open"));
        default:
            throw EApdException(ApdCleanText(serial->errorString()));
        }
    }
    // devices without modem lines (a pseudo-terminal) refuse these; the line works all the same
    serial->setDataTerminalReady(DTR());
    serial->setRequestToSend(RTS());
    serial->clearError();
    serial->setReadBufferSize(InSize);

    m_serial = serial.release();
    m_serial->setParent(this);
    connect(m_serial, &QSerialPort::errorOccurred, this, &TApdWinsockPort::SerialFailed);
    connect(m_serial, &QIODevice::readyRead, this, &TApdWinsockPort::SerialReadable);
    m_device = device;
    SerialDevices::SetHeldHere(m_device, true);
    m_openLayer = dlWin32;
    m_open = true;
}

void TApdWinsockPort::OpenNetwork()
{
    const QString address = WsAddress().trimmed();
    if (address.isEmpty())
        throw EApdException(ApdErrorText(wsaDestAddrRequired));
    const quint16 port = SocketErrors::TcpPort(WsPort());
    if (port == 0)
        throw EApdException(ApdErrorText(ecInvalidPort));

    m_tcpPort = port;
    m_openLayer = dlWinsock;
    m_open = true;
    m_socket = new QTcpSocket(this);
    m_socket->setReadBufferSize(InSize);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TApdWinsockPort::SocketFailed);
    connect(m_socket, &QIODevice::readyRead, this, &TApdWinsockPort::SocketReadable);
    if (WsTelnet())
        m_telnet = std::make_unique<TelnetSession>(
            [this](const char* data, size_t size) { WriteRaw(data, static_cast<qint64>(size)); });

    // the outcome is always reported after the open has returned
    const quint64 session = m_session;
    QHostAddress literal;
    if (literal.setAddress(address) && literal.protocol() == QAbstractSocket::IPv4Protocol) {
        QMetaObject::invokeMethod(
            this,
            [this, session, literal] {
                if (session == m_session && m_open && !m_shutting)
                    StartConnect(literal);
            },
            Qt::QueuedConnection);
        return;
    }
    // names are resolved off the UI thread
    m_lookupId = QHostInfo::lookupHost(address, this,
                                       [this, session](const QHostInfo& info) { HostFound(session, info); });
}

void TApdWinsockPort::HostFound(quint64 session, const QHostInfo& info)
{
    if (session != m_session || !m_open || m_shutting)
        return;
    m_lookupId = -1;
    // the first IPv4 address, as the classic resolver gives; else whatever the name has
    QHostAddress target;
    for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            target = a;
            break;
        }
    }
    if (target.isNull() && !info.addresses().isEmpty())
        target = info.addresses().constFirst();

    if (info.error() != QHostInfo::NoError || target.isNull()) {
        // the open has failed: the error event first, then the failure of the open itself, which the
        // caller could no longer be given since the open returned long ago
        CloseNow();
        {
            Delivery d(this);
            emit OnWsError(ecCannotResolve);
        }
        Delivery d(this);
        Guard::Deliver(this, QStringLiteral("Apro exception"));
        return;
    }
    StartConnect(target);
}

void TApdWinsockPort::StartConnect(const QHostAddress& address)
{
    if (!m_socket)
        return;
    int code = 0;
    const qintptr socket = SocketConnect::Start(address, m_tcpPort, code);
    if (socket < 0) {
        ReportError(code);
        return;
    }
    m_connecting = socket;
    // the system's own limit (minutes) would hold up the 3.5-second retry
    m_connectTimer->start();
    m_connectNotifier = new QSocketNotifier(socket, QSocketNotifier::Write, this);
    connect(m_connectNotifier, &QSocketNotifier::activated, this, &TApdWinsockPort::ConnectFinished);
    // Winsock tells a watcher registered after the connect has already failed nothing of it (refused at
    // once on this machine): once the notifier is in place, the socket is asked itself
    const quint64 session = m_session;
    QMetaObject::invokeMethod(
        this,
        [this, session, socket] {
            if (session == m_session && m_connecting == socket && SocketConnect::Ended(socket))
                ConnectFinished();
        },
        Qt::QueuedConnection);
}

void TApdWinsockPort::ConnectFinished()
{
    if (m_connecting < 0 || !m_socket)
        return;
    m_connectTimer->stop();
    m_connectNotifier->setEnabled(false);
    m_connectNotifier->deleteLater();
    m_connectNotifier = nullptr;
    const qintptr socket = m_connecting;
    m_connecting = -1;
    if (const int code = SocketConnect::Result(socket)) {
        SocketConnect::Close(socket);
        ReportError(code);
        return;
    }
    m_watch = SocketConnect::Watch(socket);
    if (!m_socket->setSocketDescriptor(socket, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        SocketConnect::Close(socket);
        ReportError(SocketErrors::WinsockCode(m_socket->error()));
        return;
    }
    SocketConnected();
}

void TApdWinsockPort::ConnectTimedOut()
{
    if (m_connecting < 0 || !m_socket || m_connected || m_shutting || !m_open)
        return;
    // the attempt ends here; the port stays open, as after any other error, until it is closed
    DropConnectAttempt();
    Delivery d(this);
    emit OnWsError(wsaTimedOut);
}

void TApdWinsockPort::DropConnectAttempt()
{
    if (m_connectNotifier) {
        m_connectNotifier->setEnabled(false);
        m_connectNotifier->deleteLater();
        m_connectNotifier = nullptr;
    }
    SocketConnect::Close(m_connecting);
    m_connecting = -1;
}

void TApdWinsockPort::SocketConnected()
{
    if (!m_socket)
        return;
    m_connectTimer->stop();
    // each paced character leaves in a segment of its own
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // a pulled cable is found in seconds, not after minutes of retransmissions
    SocketWatch::Arm(m_socket->socketDescriptor());
    m_connected = true;
    Delivery d(this);
    emit OnWsConnect();
}

void TApdWinsockPort::SocketFailed(QAbstractSocket::SocketError error)
{
    if (!m_socket || m_shutting)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError && m_connected) {
        // Qt reads a reset as the end of the stream: the system tells them apart
        if (SocketConnect::WasReset(m_watch)) {
            ReportError(wsaConnReset);
            return;
        }
        // the server ended the connection: a disconnect, not an error
        CloseNow();
        return;
    }
    int code = SocketErrors::WinsockCode(error);
    if (m_connected && code == wsaNetDown) {
        // a failing write does not say why; a link that timed out is still to be told as such
        if (const int cause = SocketWatch::EndedCause(m_watch >= 0 ? m_watch : m_socket->socketDescriptor()))
            code = cause;
    }
    ReportError(code);
}

void TApdWinsockPort::ReportError(int code)
{
    m_connectTimer->stop();
    {
        Delivery d(this);
        emit OnWsError(code);
    }
    if (ClosesByItself(code) && m_open)
        QueueClose();
}

void TApdWinsockPort::SocketReadable()
{
    char buffer[InSize];
    while (m_socket && !m_shutting) {
        const qint64 n = m_socket->read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (!m_telnet)
            continue;
        m_telnet->Receive(buffer, static_cast<size_t>(n));
        if (m_answersOverflowed) {
            // a server that asks faster than it takes the answers fails the link as a full buffer
            // fails a frame; not from inside the session, which is still parsing
            m_answersOverflowed = false;
            Delivery d(this);
            Guard::Deliver(this, OutputFull);
            return;
        }
    }
}

void TApdWinsockPort::SerialFailed(QSerialPort::SerialPortError error)
{
    // a vanished device (an adapter pulled out) keeps reporting these while it still looks open and
    // takes writes: close it and hand the failure to the restart cycle
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError &&
        error != QSerialPort::ResourceError)
        return;
    if (!m_serial || m_shutting)
        return;
    m_shutting = true;
    const QString message =
        QStringLiteral("Serial port failed: %1: %2").arg(m_device, ApdCleanText(m_serial->errorString()));
    const quint64 session = m_session;
    // not from inside the serial port's own signal
    QMetaObject::invokeMethod(
        this,
        [this, session, message] {
            if (session != m_session || !m_open)
                return;
            CloseNow();
            Delivery d(this);
            Guard::Deliver(this, message);
        },
        Qt::QueuedConnection);
}

void TApdWinsockPort::SerialReadable()
{
    char buffer[InSize];
    while (m_serial && m_serial->read(buffer, sizeof buffer) > 0) {
    }
}

void TApdWinsockPort::WriteRaw(const char* data, qint64 size)
{
    // negotiation answers share the output buffer with the frames, and its bound
    if (!m_socket || !m_socket->isOpen() || m_answersOverflowed)
        return;
    if (!HasRoom(m_socket, size) || m_socket->write(data, size) != size) {
        m_answersOverflowed = true;
        return;
    }
    m_unsentBound += size;
    // to the system at once, as a character is: what waits in the socket's own queue is counted apart
    m_socket->flush();
}

bool TApdWinsockPort::HasRoom(QIODevice* device, qint64 size)
{
    if (device->bytesToWrite() + m_unsentBound + size <= OutSize)
        return true;
    qintptr descriptor = -1;
    if (m_openLayer == dlWinsock)
        descriptor = m_socket->socketDescriptor();
#ifndef Q_OS_WIN
    else
        descriptor = m_serial->handle();
#endif
    m_unsentBound = SocketErrors::UnsentBytes(descriptor);
    return device->bytesToWrite() + m_unsentBound + size <= OutSize;
}

void TApdWinsockPort::PutChar(char c)
{
    if (!m_open || m_shutting)
        return;
    QIODevice* device = m_openLayer == dlWinsock ? static_cast<QIODevice*>(m_socket) : m_serial;
    char bytes[2];
    const qint64 size =
        m_telnet ? m_telnet->Encode(static_cast<unsigned char>(c), -1, bytes) : (bytes[0] = c, 1);
    if (!device || !device->isOpen())
        throw EApdException(WriteFailed);
    if (!HasRoom(device, size))
        throw EApdException(OutputFull);
    if (device->write(bytes, size) != size)
        throw EApdException(WriteFailed);
    m_unsentBound += size;
    // to the system at its pacing tick, not at the next pass of the event loop
    if (device == m_socket)
        m_socket->flush();
#ifndef Q_OS_WIN
    else if (SocketErrors::CanWriteNow(m_serial->handle())) // Qt takes a device without room for a failed one
        m_serial->flush();
#else
    else
        m_serial->flush();
#endif
}

void TApdWinsockPort::FlushOutBuffer()
{
    if (m_serial)
        m_serial->clear(QSerialPort::Output);
    // a socket's queue cannot be cut short; it is dropped instead of sent when the port closes
    m_discardOutput = true;
}

void TApdWinsockPort::SetDTR(bool on)
{
    LinkPort::SetDTR(on);
    if (m_serial && m_serial->isOpen()) {
        m_serial->setDataTerminalReady(on);
        m_serial->clearError();
    }
}

void TApdWinsockPort::SetRTS(bool on)
{
    LinkPort::SetRTS(on);
    if (m_serial && m_serial->isOpen()) {
        m_serial->setRequestToSend(on);
        m_serial->clearError();
    }
}

void TApdWinsockPort::QueueClose()
{
    if (m_shutting)
        return;
    m_shutting = true;
    const quint64 session = m_session;
    QMetaObject::invokeMethod(
        this,
        [this, session] {
            if (session == m_session && m_shutting)
                CloseNow();
        },
        Qt::QueuedConnection);
}

void TApdWinsockPort::CloseNow()
{
    if (!m_open)
        return;
    m_shutting = true;
    const bool wasUp = m_openLayer == dlWinsock && m_connected;
    TearDown();
    m_open = false;
    m_connected = false;
    m_shutting = false;
    if (wasUp) {
        Delivery d(this);
        emit OnWsDisconnect();
    }
}

void TApdWinsockPort::TearDown()
{
    if (m_lookupId != -1) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    m_telnet.reset();
    m_connectTimer->stop();
    DropConnectAttempt();
    SocketConnect::Close(m_watch);
    m_watch = -1;
    // the devices may be in the middle of delivering a signal to us: release them now, delete later
    if (m_serial) {
        m_serial->disconnect(this);
        if (m_discardOutput) {
            m_serial->clear(QSerialPort::Output);
        } else {
#ifndef Q_OS_WIN
            // Qt's own queue is dropped by its close: hand it to the system first, as the device takes it
            const QDeadlineTimer deadline(CloseDrainMs);
            while (m_serial->bytesToWrite() > 0 && !deadline.hasExpired() &&
                   m_serial->waitForBytesWritten(int(deadline.remainingTime()))) {
            }
#else
            // Not on Windows: Qt Serial Port's waits there can fault. Its completion notifier takes one
            // count of its semaphore for a whole batch of completions it hands out, so after two
            // completions in one batch (a device going away fails the write, the read and the event wait
            // at once) a wait finds a count with an empty queue and reads an element that is not there.
            // Each character was handed to the system at its pacing tick: at most the one in flight is
            // cut.
#endif
        }
        m_serial->close();
        m_serial->deleteLater();
        m_serial = nullptr;
        SerialDevices::SetHeldHere(m_device, false);
    }
    if (m_socket) {
        m_socket->disconnect(this);
        if (!m_discardOutput && m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->flush();
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}
