#include "LineSummary.h"

namespace LineSummary {

QString LinkText(const QString& linkStatus)
{
    return linkStatus.isEmpty() ? QStringLiteral("not connected yet") : linkStatus;
}

QString Line(const QString& linkStatus, ClockSync::State clockSync, const QString& offsetText)
{
    ClockSync::Reading clock;
    clock.state = clockSync;
    QString line =
        QStringLiteral("Link: ") + LinkText(linkStatus) + QStringLiteral("; ") + ClockSync::ShortText(clock);
    if (!offsetText.isEmpty())
        line += QStringLiteral("; ") + offsetText;
    return line;
}

} // namespace LineSummary
