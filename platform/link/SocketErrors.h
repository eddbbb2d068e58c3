#pragma once

#include <QAbstractSocket>
#include <QString>

// Winsock numbering of link failures on every platform, the system's text for such a number, and the
// TCP port rules of the link.
namespace SocketErrors {

// The Winsock number for a failure that a Qt socket reports by its error code. Connects are made on the
// system's own socket (SocketConnect), whose error numbers tell apart what Qt lumps into NetworkError.
int WinsockCode(QAbstractSocket::SocketError error);

#ifndef Q_OS_WIN
// The Winsock number of a system error number (wsaNetDown for one without).
int WinsockFromErrno(int err);
#endif

// The system's message for a code in Winsock numbering, or empty when the system has none.
QString SystemMessage(int code);

// The TCP port for a decimal number or a TCP service name ("telnet" gives 23); 0 when the text is
// empty, unknown, 0 or beyond 65535.
quint16 TcpPort(const QString& text);

// The port of a TCP service name from the system's service table; 0 when unknown.
quint16 LookupTcpService(const QString& name);

// Bytes written to a socket or serial device that the system still holds unsent (0 where the system
// cannot tell). Together with Qt's own queue this is the link's output buffer.
qint64 UnsentBytes(qintptr descriptor);

// Whether a serial device has room for a write now (true where the system queues writes itself).
bool CanWriteNow(qintptr descriptor);

} // namespace SocketErrors
