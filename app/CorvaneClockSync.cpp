// The PC clock's synchronisation state: shown beside the time, in the tray icon's tooltip, on the
// status output and in the status log. Read by a slow timer of its own, never by the frame tick.
#include "CorvaneClockUnit.h"

#include "StatusLine.h"
#include "TrayIcon.h"

#include <QLabel>

namespace {

const QString BaseHint = QStringLiteral("Corvane Clock\rClick to Restore");

} // namespace

QString TCorvaneClockForm::TrayHint() const
{
    if (FClockSyncRead && FClockSync == ClockSync::State::Unsynchronised)
        return BaseHint + QLatin1Char('\r') + ClockSync::ShortText(ClockSync::Reading{FClockSync});
    return BaseHint;
}

void TCorvaneClockForm::ClockSyncTimerTimer(QObject*)
{
    const ClockSync::Reading reading = ClockSync::Classify(ClockSync::Read());

    ClockSyncDisp->setText(ClockSync::ShortText(reading));
    ClockSyncDisp->setToolTip(ClockSync::Detail(reading));
    QPalette palette = ClockSyncDisp->palette();
    if (reading.state == ClockSync::State::Unsynchronised)
        palette.setColor(QPalette::WindowText, QColor(0xC0, 0x00, 0x00));
    else
        palette.setColor(QPalette::WindowText, this->palette().color(QPalette::WindowText));
    ClockSyncDisp->setPalette(palette);

    const bool changed = !FClockSyncRead || reading.state != FClockSync;
    FClockSyncRead = true;
    FClockSync = reading.state;
    if (!changed)
        return;
    if (FTrayIcon)
        FTrayIcon->SetHint(TrayHint());
    const QString line = ClockSync::LineText(reading);
    StatusLine::Write(line);
    WriteStatusRecord(line);
}
