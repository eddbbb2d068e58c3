// The per-second time frame and its paced transmission.
#include "CorvaneClockEngine.h"

#include "Clock.h"
#include "DebugTrace.h"
#include "ServiceNotify.h"

#include <chrono>
#include <cstdio>

namespace {

// Wall-clock times of the frame tick, for measuring how late it falls after the second boundary.
DebugTrace& TickTrace()
{
    static DebugTrace trace("CORVANE_TICK_TRACE");
    return trace;
}

} // namespace

void TCorvaneClockEngine::SetClockTimerTimer(QObject*)
{
    SetClockTimer->SetEnabled(false);
    const Clock::LocalTime now = Clock::localTime();
    // the next tick falls on the next second boundary; recomputed every second, so lateness never adds up.
    // Counted in microseconds, so the part of the millisecond already gone does not make it late, and
    // armed straight after reading the time, so nothing done in between makes the next one late either.
    SetClockTimer->SetPreciseInterval(std::chrono::microseconds(1000000 - now.usec));
    SetClockTimer->SetEnabled(true);
    TickTrace().Write();

    char frame[16];
    std::snprintf(frame, sizeof frame, "X%.2d%.2d%.2d000", now.hour, now.minute, now.second);
    const char display[9] = {frame[1], frame[2], ':', frame[3], frame[4], ':', frame[5], frame[6], 0};
    FDisplay = QString::fromLatin1(display);
    emit TimeShown(FDisplay);
    MonitorFrameTick(now);

    // the service manager's watchdog hears from the frame tick itself, once its work is done: a frame
    // tick that stops stops the pings, and the program is restarted
    if (!FLinkUp) {
        ServiceNotify::Alive();
        return;
    }

    // aligned to the second, the pacing period begins anew at each boundary
    if (FAlignToSecond || FAppliedInterval != FCharInterval) {
        CharSendTimer->SetEnabled(false);
        CharSendTimer->SetInterval(FCharInterval);
        FAppliedInterval = FCharInterval;
        CharSendTimer->SetEnabled(true);
    }

    // A round under way when the second turned is finished with the frame it began with, so the line
    // never carries a time that never was (the head of one second's frame and the tail of the next)
    const QByteArray next(frame, 10);
    if (FCharIndex == 1) {
        FFrame = next;
        FNextFrame.clear();
    } else {
        FNextFrame = next;
    }
    FRoundCount = 0;
    CharSendTimer->SetDormant(false);

    // and the second's first pacing tick is this moment, so its first character leaves on the boundary
    if (FAlignToSecond)
        CharSendTimerTimer(CharSendTimer);
    ServiceNotify::Alive();
}

void TCorvaneClockEngine::CharSendTimerTimer(QObject*)
{
    // the rest of the second's ticks would do nothing: they are not delivered until the next frame tick
    // (or a new round count) wakes the timer, which keeps its phase meanwhile
    if (FRoundCount >= FRounds) {
        CharSendTimer->SetDormant(true);
        return;
    }
    if (FCharIndex == 1) {
        // A round that could not end before the second boundary is not begun: the boundary would cut
        // it, and the next second's first frame would wait for its rest. The timer sleeps until the
        // frame tick.
        const qint64 left = 1000000 - Clock::localTime().usec;
        if (left <= 9 * qint64(CharSendTimer->Interval()) * 1000) {
            CharSendTimer->SetDormant(true);
            return;
        }
        // each round begins with the newest frame
        if (!FNextFrame.isEmpty()) {
            FFrame = FNextFrame;
            FNextFrame.clear();
        }
        FRoundWritten = 0;
    }
    const char c = FFrame.at(FCharIndex - 1);
    ++FCharIndex;
    bool roundDone = false;
    // a round that a frame tick overtook is left over from the last second, not one of this second's
    const bool ownRound = FNextFrame.isEmpty();
    if (FCharIndex > 10) {
        FCharIndex = 1;
        if (ownRound)
            ++FRoundCount;
        roundDone = true;
        if (FRoundCount >= FRounds)
            CharSendTimer->SetDormant(true);
    }
    if (FLinkUp && SerialPort->Open()) {
        SerialPort->PutChar(c);
        ++FMonitor.charactersSent;
        ++FRoundWritten;
        FSentFrame = FFrame;
        FSentAtMs = QDateTime::currentMSecsSinceEpoch();
    }
    // a whole frame is ten characters of one frame, all written; it counts for the second whose frame
    // it is
    if (roundDone && FRoundWritten == 10) {
        ++FMonitor.framesSent;
        if (ownRound)
            ++FFramesThisSecond;
    }
}

void TCorvaneClockEngine::SetPacing(uint32_t interval, int32_t rounds)
{
    FCharInterval = interval;
    FRounds = rounds;
    CharSendTimer->SetDormant(false);
}
