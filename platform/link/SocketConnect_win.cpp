#include "SocketConnect.h"

// winsock2.h has to come before windows.h
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include <windows.h>

namespace SocketConnect {

qintptr Start(const QHostAddress& address, quint16 port, int& code)
{
    // Qt has started Winsock by the time a connect is made: the port's QTcpSocket exists
    sockaddr_storage to = {};
    int toSize = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        in6->sin6_scope_id = address.scopeId().toULong();
        toSize = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&to);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        toSize = sizeof(sockaddr_in);
    }
    const SOCKET s = ::socket(to.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        code = ::WSAGetLastError();
        return -1;
    }
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        code = ::WSAGetLastError();
        ::closesocket(s);
        return -1;
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), toSize) != 0) {
        const int error = ::WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            code = error;
            ::closesocket(s);
            return -1;
        }
    }
    return qintptr(s);
}

int Result(qintptr socket)
{
    int error = 0;
    int size = sizeof error;
    if (::getsockopt(SOCKET(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        error = ::WSAGetLastError();
    return error;
}

bool FailedAlready(qintptr socket)
{
    // Winsock reports a failed connect among the exceptions, not as writable
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(SOCKET(socket), &failed);
    timeval now = {0, 0};
    return ::select(0, nullptr, nullptr, &failed, &now) == 1;
}

void Close(qintptr socket)
{
    if (socket != qintptr(INVALID_SOCKET) && socket >= 0)
        ::closesocket(SOCKET(socket));
}

qintptr Watch(qintptr)
{
    // Winsock has no second handle that outlives Qt's close; a reset reads as a closed connection
    return -1;
}

bool WasReset(qintptr)
{
    return false;
}

} // namespace SocketConnect
