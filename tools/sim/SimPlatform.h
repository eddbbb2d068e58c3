#pragma once

#include <QObject>
#include <QtGlobal>
#include <functional>

// The few things the simulator needs from the operating system beyond Qt.
namespace SimPlatform {

// Calls onSignal from the event loop when the process is asked to stop (SIGINT, SIGTERM; Ctrl+C or the
// console closing on Windows).
void installStopHandler(QObject* context, std::function<void(int)> onSignal);

// Makes the kernel receive buffer of a socket small, so a peer that keeps sending while nobody reads
// fills its own send buffer quickly. Accepted sockets take the value of their listening socket.
void shrinkReceiveBuffer(qintptr socket, int bytes);

// Closes a socket descriptor that no QTcpSocket owns.
void closeSocket(qintptr socket);

} // namespace SimPlatform
