// The PC clock's synchronisation state: told to whoever shows it (beside the time, in the tray icon's
// tooltip), to the host at each change (its status output) and in the status log. Read by a slow timer of its
// own, never by the frame tick.
#include "CorvaneClockEngine.h"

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
    emit ClockSyncChanged(reading);
    ShowServiceStatus();
    WriteSyncRecord(ClockSync::LineText(reading));
}
