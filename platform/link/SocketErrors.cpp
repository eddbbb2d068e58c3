#include "SocketErrors.h"

#include "ApdErrors.h"

namespace SocketErrors {

int WinsockCode(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return wsaConnRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return wsaConnReset;
    case QAbstractSocket::HostNotFoundError:
        return ecCannotResolve;
    case QAbstractSocket::SocketAccessError:
        return 10013; // WSAEACCES
    case QAbstractSocket::SocketResourceError:
        return wsaNoBufs;
    case QAbstractSocket::SocketTimeoutError:
        return wsaTimedOut;
    case QAbstractSocket::AddressInUseError:
        return 10048;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return 10049;
    default:
        return wsaNetDown;
    }
}

quint16 TcpPort(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    bool digits = true;
    for (QChar ch : t)
        digits = digits && ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
    if (!digits)
        return LookupTcpService(t);
    bool ok = false;
    const uint port = t.toUInt(&ok, 10);
    // a number beyond the port range would otherwise wrap to some other port
    return ok && port <= 65535 ? static_cast<quint16>(port) : 0;
}

} // namespace SocketErrors
