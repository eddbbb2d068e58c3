// The PC clock's synchronisation state: told to whoever shows it (beside the time, in the tray icon's
// tooltip), on the status output and in the status log. Read by a slow timer of its own, never by the
// frame tick.
#include "CorvaneClockEngine.h"

#include "StderrLine.h"

void TCorvaneClockEngine::ClockSyncTimerTimer(QObject*)
{
    const ClockSync::Reading reading = ClockSync::Classify(ClockSync::Read());

    const bool changed = !FClockSyncRead || reading.state != FClockSync;
    FClockSyncRead = true;
    FClockSync = reading.state;
    FClockSyncReading = reading;
    emit ClockSyncShown(reading);
    if (!changed)
        return;
    const QString line = ClockSync::LineText(reading);
    StderrLine::Write(line);
    ShowServiceStatus();
    WriteSyncRecord(line);
}
