#include "SocketConnect.h"

#include "SocketErrors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SocketConnect {

qintptr Start(const QHostAddress& address, quint16 port, int& code)
{
    sockaddr_storage to = {};
    socklen_t toSize = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        in6->sin6_scope_id = address.scopeId().toUInt();
        toSize = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&to);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        toSize = sizeof(sockaddr_in);
    }
    const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        code = SocketErrors::WinsockFromErrno(errno);
        return -1;
    }
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), toSize);
    } while (r != 0 && errno == EINTR);
    if (r != 0 && errno != EINPROGRESS) {
        code = SocketErrors::WinsockFromErrno(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int Result(qintptr socket)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(int(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    return error == 0 ? 0 : SocketErrors::WinsockFromErrno(error);
}

bool FailedAlready(qintptr)
{
    // a poll sees a failure whenever it came
    return false;
}

void Close(qintptr socket)
{
    if (socket >= 0)
        ::close(int(socket));
}

qintptr Watch(qintptr socket)
{
    return ::fcntl(int(socket), F_DUPFD_CLOEXEC, 0);
}

bool WasReset(qintptr watch)
{
#ifdef TCP_INFO
    // held open here, a connection the peer closed in order waits in CLOSE_WAIT; a reset one is closed
    tcp_info info = {};
    socklen_t size = sizeof info;
    return watch >= 0 && ::getsockopt(int(watch), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           info.tcpi_state == TCP_CLOSE;
#else
    Q_UNUSED(watch);
    return false;
#endif
}

} // namespace SocketConnect
