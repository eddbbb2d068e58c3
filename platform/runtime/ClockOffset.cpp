#include "ClockOffset.h"

#include <cmath>

namespace ClockOffset {

bool Past(const TClockOffset& offset, double limit)
{
    return offset.measured && std::fabs(offset.offset) > limit;
}

QString Seconds(double seconds)
{
    QString text = QString::number(std::fabs(seconds), 'f', 3);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QString ShortText(const TClockOffset& offset, double limit)
{
    if (!offset.measured)
        return QString();
    if (!Past(offset, limit))
        return QStringLiteral("PC clock %1%2 s (%3)")
            .arg(offset.offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
            .arg(Seconds(offset.offset), offset.server);
    return QStringLiteral("PC clock %1 s %2 %3")
        .arg(Seconds(offset.offset),
             offset.offset < 0 ? QStringLiteral("behind") : QStringLiteral("ahead of"), offset.server);
}

QString CrossingText(const TClockOffset& offset, double limit, bool past)
{
    return QStringLiteral("%1, %2 the limit of %3 s%4")
        .arg(ShortText(offset, limit), past ? QStringLiteral("past") : QStringLiteral("within"),
             Seconds(limit), past ? QString() : QStringLiteral(" again"));
}

QString Detail(const TClockOffset& offset)
{
    if (!offset.measured)
        return QString();
    QString text =
        QStringLiteral("measured against %1 within %2 s").arg(offset.server, Seconds(offset.error));
    if (!offset.disagreeing.isEmpty())
        text += QStringLiteral("; %1 does not agree with the others").arg(offset.disagreeing);
    return text;
}

} // namespace ClockOffset
