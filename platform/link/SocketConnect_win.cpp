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

bool Ended(qintptr socket)
{
    // a connect that failed is an exception to select, not writable
    fd_set out, failed;
    FD_ZERO(&out);
    FD_ZERO(&failed);
    FD_SET(SOCKET(socket), &out);
    FD_SET(SOCKET(socket), &failed);
    timeval now = {0, 0};
    return ::select(0, nullptr, &out, &failed, &now) > 0;
}

int Result(qintptr socket)
{
    int error = 0;
    int size = sizeof error;
    if (::getsockopt(SOCKET(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        error = ::WSAGetLastError();
    return error;
}

void Close(qintptr socket)
{
    if (socket != qintptr(INVALID_SOCKET) && socket >= 0)
        ::closesocket(SOCKET(socket));
}

qintptr Watch(qintptr socket)
{
    // a second handle on the same connection, which outlives Qt's close of its own
    WSAPROTOCOL_INFOW info;
    if (::WSADuplicateSocketW(SOCKET(socket), ::GetCurrentProcessId(), &info) != 0)
        return -1;
    const SOCKET watch = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                      WSA_FLAG_OVERLAPPED);
    return watch == INVALID_SOCKET ? -1 : qintptr(watch);
}

bool WasReset(qintptr watch)
{
    // Qt reads a reset as the end of the stream and closes its handle at once. Held open here, a
    // connection the peer closed in order still has its peer (it waits for our close); a reset one has
    // none.
    if (watch < 0)
        return false;
    sockaddr_storage peer = {};
    int size = sizeof peer;
    return ::getpeername(SOCKET(watch), reinterpret_cast<sockaddr*>(&peer), &size) != 0 &&
           ::WSAGetLastError() == WSAENOTCONN;
}

} // namespace SocketConnect
