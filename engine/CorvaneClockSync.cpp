// The PC clock's synchronisation state and its offset against the plant's time servers: told to whoever shows
// it (beside the time, in the tray icon's tooltip), to the host at each change (its status output) and in the
// status log. Read by a slow timer of its own, never by the frame tick.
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

void TCorvaneClockEngine::TimeServersMeasured(const TClockOffset& offset)
{
    FOffset = offset;
    const bool past = ClockOffset::Past(offset, FMaxOffset);
    // two measurements in a row either way before the alarm changes: one odd answer neither raises nor
    // clears it
    FOffsetRun = past != FOffsetAlarm ? FOffsetRun + 1 : 0;
    emit ClockOffsetShown(offset, past);
    if (FOffsetRun >= 2) {
        FOffsetAlarm = past;
        FOffsetRun = 0;
        const QString line = ClockOffset::CrossingText(offset, FMaxOffset, past);
        FOffsetAlarmText = past ? line : QString();
        emit ClockOffsetCrossed(line, past);
        WriteSyncRecord(line);
    }
    // a clock found off is measured closely until it is right again
    TimeServers->SetQuick(past || FOffsetAlarm);
    ShowServiceStatus();
}

void TCorvaneClockEngine::TimeServersDropped()
{
    if (!FOffset.measured || TimeServers->Offset().measured)
        return;
    // no server has answered for a while: a measurement that old is no measurement, and what nobody
    // measures raises no alarm
    FOffset = TClockOffset();
    FOffsetAlarm = false;
    FOffsetAlarmText.clear();
    FOffsetRun = 0;
    TimeServers->SetQuick(false);
    emit ClockOffsetShown(FOffset, false);
    WriteSyncRecord(QStringLiteral("PC clock offset unknown: no time server answers"));
    ShowServiceStatus();
}
