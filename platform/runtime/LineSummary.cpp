#include "LineSummary.h"

namespace LineSummary {

QString LinkText(const QString& linkStatus)
{
    return linkStatus.isEmpty() ? QStringLiteral("not connected yet") : linkStatus;
}

QString Line(const QString& linkStatus, ClockSync::State clockSync)
{
    ClockSync::Reading clock;
    clock.state = clockSync;
    return QStringLiteral("Link: ") + LinkText(linkStatus) + QStringLiteral("; ") +
           ClockSync::ShortText(clock);
}

} // namespace LineSummary
