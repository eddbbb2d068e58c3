#include "SocketErrors.h"

#include "ApdErrors.h"
#include "IntegerText.h"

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
    const IntegerText::Reading port = IntegerText::Read(t, IntegerText::Rules::Port);
    if (port.status == IntegerText::Status::NotANumber)
        return LookupTcpService(t);
    // a number beyond the port range would otherwise wrap to some other port
    return port.ok() ? static_cast<quint16>(port.value) : 0;
}

} // namespace SocketErrors
