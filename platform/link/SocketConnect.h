#pragma once

#include <QHostAddress>
#include <QtGlobal>

// A TCP connect made on the system's own socket, so that its outcome is the system's error number (in
// Winsock numbering) and not a text; the connected socket is then handed to Qt.
namespace SocketConnect {

// Starts a non-blocking connect. The socket, to be watched for writability, or -1 with code set when the
// connect failed at once (network unreachable, say).
qintptr Start(const QHostAddress& address, quint16 port, int& code);
// The outcome of a connect whose socket became writable: 0 when connected, else the Winsock number.
int Result(qintptr socket);
// Whether a connect just started has failed already, before its socket was watched. Winsock signals a
// failure that came first to no watcher set up after it (a refusal on the loopback can be that quick).
bool FailedAlready(qintptr socket);
void Close(qintptr socket);

// A second handle on a connected socket, kept to ask how the connection ended after Qt let go of its
// own; -1 where the system cannot tell.
qintptr Watch(qintptr socket);
// Whether the connection watched was reset by the peer, rather than closed in order.
bool WasReset(qintptr watch);

} // namespace SocketConnect
