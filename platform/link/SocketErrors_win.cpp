#include "SocketErrors.h"

// winsock2.h has to come before windows.h
#include <winsock2.h>

#include <windows.h>

#include <iterator>

namespace SocketErrors {
namespace {

// getservbyname needs Winsock started; Qt starts it only once a socket exists.
void EnsureWinsock()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started);
}

} // namespace

QString SystemMessage(int code)
{
    wchar_t buffer[512];
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     static_cast<DWORD>(code), 0, buffer, DWORD(std::size(buffer)), nullptr);
    return n ? QString::fromWCharArray(buffer, int(n)) : QString();
}

quint16 LookupTcpService(const QString& name)
{
    EnsureWinsock();
    const QByteArray n = name.toLocal8Bit();
    const servent* s = ::getservbyname(n.constData(), "tcp");
    return s ? ntohs(s->s_port) : 0;
}

qint64 UnsentBytes(qintptr)
{
    // Winsock does not tell; its own send buffer stays bounded (SO_SNDBUF)
    return 0;
}

bool CanWriteNow(qintptr)
{
    // overlapped writes never fail for want of room
    return true;
}

} // namespace SocketErrors
