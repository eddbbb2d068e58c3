#include "SocketErrors.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace SocketErrors {
namespace {

struct ErrnoPair
{
    int winsock;
    int err;
};

// Winsock numbers are the BSD errno names plus 10000; on this system the numbers differ.
constexpr ErrnoPair ErrnoTable[] = {
    {10004, EINTR},         {10009, EBADF},        {10013, EACCES},          {10014, EFAULT},
    {10022, EINVAL},        {10024, EMFILE},       {10035, EWOULDBLOCK},     {10036, EINPROGRESS},
    {10037, EALREADY},      {10038, ENOTSOCK},     {10039, EDESTADDRREQ},    {10040, EMSGSIZE},
    {10041, EPROTOTYPE},    {10042, ENOPROTOOPT},  {10043, EPROTONOSUPPORT}, {10044, ESOCKTNOSUPPORT},
    {10045, EOPNOTSUPP},    {10046, EPFNOSUPPORT}, {10047, EAFNOSUPPORT},    {10048, EADDRINUSE},
    {10049, EADDRNOTAVAIL}, {10050, ENETDOWN},     {10051, ENETUNREACH},     {10052, ENETRESET},
    {10053, ECONNABORTED},  {10054, ECONNRESET},   {10055, ENOBUFS},         {10056, EISCONN},
    {10057, ENOTCONN},      {10058, ESHUTDOWN},    {10059, ETOOMANYREFS},    {10060, ETIMEDOUT},
    {10061, ECONNREFUSED},  {10062, ELOOP},        {10063, ENAMETOOLONG},    {10064, EHOSTDOWN},
    {10065, EHOSTUNREACH},  {10066, ENOTEMPTY},    {10068, EUSERS},          {10069, EDQUOT},
    {10070, ESTALE},        {10071, EREMOTE},
};

} // namespace

int WinsockFromErrno(int err)
{
    for (const ErrnoPair& p : ErrnoTable) {
        if (p.err == err)
            return p.winsock;
    }
    return 10050; // WSAENETDOWN
}

QString SystemMessage(int code)
{
    for (const ErrnoPair& p : ErrnoTable) {
        if (p.winsock == code)
            return QString::fromLocal8Bit(std::strerror(p.err));
    }
    return QString();
}

quint16 LookupTcpService(const QString& name)
{
    const QByteArray n = name.toLocal8Bit();
    const servent* s = ::getservbyname(n.constData(), "tcp");
    return s ? ntohs(static_cast<uint16_t>(s->s_port)) : 0;
}

qint64 UnsentBytes(qintptr descriptor)
{
#ifdef TIOCOUTQ
    int unsent = 0;
    if (descriptor >= 0 && ::ioctl(static_cast<int>(descriptor), TIOCOUTQ, &unsent) == 0 && unsent > 0)
        return unsent;
#endif
    return 0;
}

bool CanWriteNow(qintptr descriptor)
{
    pollfd p = {static_cast<int>(descriptor), POLLOUT, 0};
    return descriptor >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

} // namespace SocketErrors
