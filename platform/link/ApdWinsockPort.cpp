#include "ApdWinsockPort.h"

#include "ApdErrors.h"
#include "EventGuard.h"
#include "Failure.h"
#include "SerialDevices.h"
#include "SocketErrors.h"
#include "TelnetSession.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>

namespace {

const QString OutputFull = QStringLiteral("Output buffer too small for block");
const QString WriteFailed = QStringLiteral("Failed to put entire block");

// What is read and dropped in one go; incoming data never piles up beyond this.
constexpr qint64 InSize = 4096;

bool ClosesByItself(int code)
{
    return code == wsaNetReset || code == wsaConnAborted || code == wsaConnReset || code == wsaConnRefused;
}

} // namespace

TApdWinsockPort::TApdWinsockPort(QObject* parent) : LinkPort(parent) {}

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
            if (SerialDevices::RefusalOf(device) == SerialDevices::Refusal::NotPermitted)
                throw EApdException(QStringLiteral("ie_Open - permission denied: %1").arg(device));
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
    connect(m_socket, &QTcpSocket::connected, this, &TApdWinsockPort::SocketConnected);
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
    if (m_socket)
        m_socket->connectToHost(address, m_tcpPort);
}

void TApdWinsockPort::SocketConnected()
{
    if (!m_socket)
        return;
    // each paced character leaves in a segment of its own
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_connected = true;
    Delivery d(this);
    emit OnWsConnect();
}

void TApdWinsockPort::SocketFailed(QAbstractSocket::SocketError error)
{
    if (!m_socket || m_shutting)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError && m_connected) {
        // the server ended the connection: a disconnect, not an error
        CloseNow();
        return;
    }
    const int code = SocketErrors::WinsockCode(error, m_socket->errorString());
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
    while (m_socket) {
        const qint64 n = m_socket->read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (m_telnet)
            m_telnet->Receive(buffer, static_cast<size_t>(n));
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
    if (m_socket && m_socket->isOpen())
        m_socket->write(data, size);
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
    if (device->bytesToWrite() + m_unsentBound + size > OutSize) {
        qintptr descriptor = -1;
        if (m_openLayer == dlWinsock)
            descriptor = m_socket->socketDescriptor();
#ifndef Q_OS_WIN
        else
            descriptor = m_serial->handle();
#endif
        m_unsentBound = SocketErrors::UnsentBytes(descriptor);
        if (device->bytesToWrite() + m_unsentBound + size > OutSize)
            throw EApdException(OutputFull);
    }
    if (device->write(bytes, size) != size)
        throw EApdException(WriteFailed);
    m_unsentBound += size;
    if (device == m_socket)
        m_socket->flush(); // to the system at its pacing tick, not at the next pass of the event loop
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
    // the devices may be in the middle of delivering a signal to us: release them now, delete later
    if (m_serial) {
        m_serial->disconnect(this);
        if (m_discardOutput)
            m_serial->clear(QSerialPort::Output);
        m_serial->close();
        m_serial->deleteLater();
        m_serial = nullptr;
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
