#include "SocketWatch.h"

#include "ApdErrors.h"
#include "WatchTimes.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace SocketWatch {
namespace {

bool SetInt(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

} // namespace

bool Arm(qintptr descriptor)
{
    if (descriptor < 0)
        return false;
    const int fd = static_cast<int>(descriptor);
    bool ok = SetInt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, WatchTimes::DeadLinkMs);
    ok = SetInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1) && ok;
    ok = SetInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, WatchTimes::KeepAliveIdleS) && ok;
    ok = SetInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, WatchTimes::KeepAliveIntervalS) && ok;
    ok = SetInt(fd, IPPROTO_TCP, TCP_KEEPCNT, WatchTimes::KeepAliveProbes) && ok;
    return ok;
}

int EndedCause(qintptr descriptor)
{
    if (descriptor < 0)
        return 0;
    // The failing write took the error away (and the socket layer did not keep it); the connection's
    // own record still shows a close that followed retransmissions or probes nobody answered.
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return 0;
    if (info.tcpi_state == TCP_CLOSE && (info.tcpi_retransmits > 0 || info.tcpi_probes > 0))
        return wsaTimedOut;
    return 0;
}

} // namespace SocketWatch
