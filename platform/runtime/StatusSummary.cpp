#include "StatusSummary.h"

namespace StatusSummary {

QString Line(const QString& linkStatus, ClockSync::State clockSync)
{
    ClockSync::Reading clock;
    clock.state = clockSync;
    const QString link = linkStatus.isEmpty() ? QStringLiteral("not connected yet") : linkStatus;
    return QStringLiteral("Link: ") + link + QStringLiteral("; ") + ClockSync::ShortText(clock);
}

} // namespace StatusSummary
