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
    if (!FClockSyncRead || FClockSync != ClockSync::State::Unsynchronised)
        return BaseHint;
    ClockSync::Reading unsynced;
    unsynced.state = FClockSync;
    return BaseHint + QLatin1Char('\r') + ClockSync::ShortText(unsynced);
}

void TCorvaneClockForm::ClockSyncTimerTimer(QObject*)
{
    const ClockSync::Reading reading = ClockSync::Classify(ClockSync::Read());

    ClockSyncDisp->setText(ClockSync::ShortText(reading));
    ClockSyncDisp->setToolTip(ClockSync::Detail(reading));
    // a style sheet, since the window's own style sheet overrides palettes below it
    ClockSyncDisp->setStyleSheet(reading.state == ClockSync::State::Unsynchronised
                                     ? QStringLiteral("QLabel { color: %1; }").arg(ClockSync::UnsyncedColour)
                                     : QString());

    const bool changed = !FClockSyncRead || reading.state != FClockSync;
    FClockSyncRead = true;
    FClockSync = reading.state;
    FClockSyncReading = reading;
    if (!changed)
        return;
    if (FTrayIcon)
        FTrayIcon->SetHint(TrayHint());
    const QString line = ClockSync::LineText(reading);
    StatusLine::Write(line);
    ShowServiceStatus();
    WriteStatusRecord(line);
}
