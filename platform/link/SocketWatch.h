#pragma once

#include <QtGlobal>

// Dead-link detection on a connected TCP link: the system ends a connection whose sent data has gone
// unacknowledged for WatchTimes::DeadLinkMs, and probes an idle one (keep-alive).
namespace SocketWatch {

// Arms both on a connected socket; false when the system refused an option.
bool Arm(qintptr descriptor);

// After a connected socket has failed with a cause the socket layer did not name: the Winsock number
// of the cause as the system still tells it (10060 for a link that timed out), else 0.
int EndedCause(qintptr descriptor);

} // namespace SocketWatch
