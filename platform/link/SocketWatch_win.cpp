#include "SocketWatch.h"

#include "WatchTimes.h"

// winsock2.h has to come before windows.h
#include <winsock2.h>

#include <mstcpip.h>
#include <windows.h>
#include <ws2tcpip.h>

// ws2ipdef.h of the Windows SDK has it; MinGW-w64's headers do not
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

namespace SocketWatch {

bool Arm(qintptr descriptor)
{
    if (descriptor < 0)
        return false;
    const SOCKET s = static_cast<SOCKET>(descriptor);

    // TCP_MAXRT counts whole seconds; the retransmissions of unacknowledged data end there
    DWORD maxrt = static_cast<DWORD>(WatchTimes::DeadLinkMs / 1000);
    bool ok =
        ::setsockopt(s, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&maxrt), sizeof maxrt) == 0;

    // the number of probes is fixed by the system (10 from Vista on); idle and interval are ours
    tcp_keepalive keepalive{};
    keepalive.onoff = 1;
    keepalive.keepalivetime = static_cast<ULONG>(WatchTimes::KeepAliveIdleS * 1000);
    keepalive.keepaliveinterval = static_cast<ULONG>(WatchTimes::KeepAliveIntervalS * 1000);
    DWORD returned = 0;
    ok = ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned, nullptr,
                    nullptr) == 0 &&
         ok;
#ifdef TCP_KEEPCNT
    DWORD probes = static_cast<DWORD>(WatchTimes::KeepAliveProbes);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof probes);
#endif
    return ok;
}

int EndedCause(qintptr)
{
    // Winsock reports a link that timed out as WSAETIMEDOUT itself
    return 0;
}

} // namespace SocketWatch
