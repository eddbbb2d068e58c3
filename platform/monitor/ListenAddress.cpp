#include "ListenAddress.h"

namespace Monitor {

QString ListenAddress::Text() const
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

ListenAddress ParseListenAddress(const QString& text)
{
    ListenAddress out;
    const QString t = text.trimmed();
    auto refuse = [&](const QString& why) {
        out.problem = QStringLiteral("\"%1\" is no ADDRESS:PORT: %2").arg(t, why);
        return out;
    };

    QString host;
    QString port;
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (close < 0 || t.mid(close + 1, 1) != QLatin1String(":"))
            return refuse(QStringLiteral("an IPv6 address is written [ADDRESS]:PORT"));
        host = t.mid(1, close - 1);
        port = t.mid(close + 2);
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return refuse(QStringLiteral("no IPv6 address between the brackets"));
    } else {
        const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0 && t.indexOf(QLatin1Char(':')) != colon)
            return refuse(QStringLiteral("an IPv6 address is written [ADDRESS]:PORT"));
        host = colon >= 0 ? t.left(colon) : QString();
        port = colon >= 0 ? t.mid(colon + 1) : t;
    }

    bool numeric = !port.isEmpty();
    for (const QChar c : port)
        numeric = numeric && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const uint number = numeric && port.size() <= 5 ? port.toUInt() : 65536;
    if (number > 65535)
        return refuse(QStringLiteral("the port must be a number from 0 to 65535"));
    out.port = static_cast<quint16>(number);

    if (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        out.address = QHostAddress(QHostAddress::LocalHost);
    else if (!out.address.setAddress(host))
        return refuse(QStringLiteral("the address must be an IP address (or localhost)"));
    return out;
}

} // namespace Monitor
