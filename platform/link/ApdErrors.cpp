#include "ApdErrors.h"

#include "SocketErrors.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct ErrorEntry
{
    int code;
    const char* text;
};

constexpr ErrorEntry ErrorTable[] = {
    {9005, "Specified port is not valid"},
    {9007, "Cannot resolve destination address"},
    {10039, "The destination address is required for this operation"},
    {10048, "The address is already in use for this operation"},
    {10049, "The address is not available from this machine"},
    {10050, "The network subsystem has failed"},
    {10051, "The network is unreachable from this machine at this time"},
    {10052, "The network has been reset"},
    {10053, "The virtual circuit has been aborted due to timeout, etc"},
    {10054, "The virtual circuit has been reset by the partner"},
    {10055, "The descriptor is not a socket, or no buffer space is available"},
    {10057, "The socket is not connected"},
    {10058, "The socket has been shutdown"},
    {10060, "The operation timed out"},
    {10061, "The attempt to connect was forcibly refused"},
    {10064, "The host machine is down"},
    {10065, "The host machine is unreachable"},
};

constexpr qsizetype MaxText = 255;

} // namespace

QString ApdCleanText(const QString& text)
{
    QString out;
    out.reserve(qMin(text.size(), MaxText));
    for (QChar ch : text.left(MaxText)) {
        if (ch.unicode() < 32)
            ch = QLatin1Char(' ');
        if (ch == QLatin1Char(' ') && out.endsWith(QLatin1Char(' ')))
            continue;
        out.append(ch);
    }
    return out;
}

QString ApdErrorText(int code)
{
    const int key = std::abs(static_cast<int>(static_cast<int16_t>(code)));
    for (const ErrorEntry& e : ErrorTable) {
        if (e.code == key)
            return QString::fromLatin1(e.text).left(MaxText);
    }
    return ApdCleanText(SocketErrors::SystemMessage(key));
}
