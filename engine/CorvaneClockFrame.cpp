// The per-second time frame and its paced transmission.
#include "CorvaneClockEngine.h"

#include "Clock.h"
#include "DebugTrace.h"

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
        emit Ticked();
        return;
    }

    // A round under way when the second turned is finished with the frame it began with, so the line
    // never carries a time that never was (the head of one second's frame and the tail of the next)
    const QByteArray next(frame, 10);
    const qint64 nextEnd = now.epochUsec - now.usec + 1000000;
    if (FCharIndex == 1) {
        FFrame = next;
        FFrameEnd = nextEnd;
        FNextFrame.clear();
    } else {
        FNextFrame = next;
        FNextFrameEnd = nextEnd;
    }
    FFrameBegun = false;
    FRoundCount = 0;
    // a pacing tick that came before this overdue frame tick waited for its frame: its round begins now
    const bool awaited = FAwaitFrame;
    FAwaitFrame = false;

    // aligned to the second, the pacing period begins anew at each boundary, as it does when a waiting
    // round begins here, so no two characters leave closer than the interval
    if (FAlignToSecond || awaited || FAppliedInterval != FCharInterval) {
        CharSendTimer->SetEnabled(false);
        CharSendTimer->SetInterval(FCharInterval);
        FAppliedInterval = FCharInterval;
        CharSendTimer->SetEnabled(true);
    }
    CharSendTimer->SetDormant(false);

    // and the second's first pacing tick is this moment, so its first character leaves on the boundary
    if (FAlignToSecond || awaited)
        CharSendTimerTimer(CharSendTimer);
    emit Ticked();
}

bool TCorvaneClockEngine::BeginRound(qint64 nowUsec)
{
    // each round begins with the newest frame
    if (!FNextFrame.isEmpty()) {
        FFrame = FNextFrame;
        FFrameEnd = FNextFrameEnd;
        FNextFrame.clear();
    }
    // Its second is over: the frame tick is overdue (the program was held up). A round begun now would
    // send a time already gone; it waits for the frame tick, which begins it.
    if (nowUsec >= FFrameEnd) {
        FAwaitFrame = true;
        return false;
    }
    // A round that could not end before the second boundary is not begun: the boundary would cut it,
    // and the next second's first frame would wait for its rest. Where no round fits into a second at
    // all (a slow interval, for a slow line), the second's first round is begun all the same and
    // finished with its own frame, so the characters keep flowing.
    const qint64 interval = qint64(CharSendTimer->Interval()) * 1000;
    const bool fits = FFrameEnd - nowUsec > 9 * interval;
    const bool neverFits = 10 * interval >= 1000000;
    if (!fits && !(neverFits && !FFrameBegun))
        return false;
    FFrameBegun = true;
    FRoundWritten = 0;
    return true;
}

void TCorvaneClockEngine::CharSendTimerTimer(QObject*)
{
    // the rest of the second's ticks would do nothing: they are not delivered until the next frame tick
    // (or a new round count) wakes the timer, which keeps its phase meanwhile
    if (FRoundCount >= FRounds) {
        CharSendTimer->SetDormant(true);
        return;
    }
    // the moment alone: the hour and minute are the frame tick's business
    const qint64 nowUsec = Clock::epochUsec();
    if (FCharIndex > 1) {
        // A cut round is finished with its own frame, but no later than one round's time after that
        // frame's second ended. After a longer hold-up its rest is dropped: a console clock would show a
        // time seconds old, and its decoder starts afresh at the next round's "X".
        const qint64 interval = qint64(CharSendTimer->Interval()) * 1000;
        const qint64 lastCharacter = nowUsec + (10 - FCharIndex) * interval;
        if (lastCharacter > FFrameEnd + 10 * interval)
            FCharIndex = 1;
    }
    if (FCharIndex == 1 && !BeginRound(nowUsec)) {
        // the timer sleeps until the frame tick
        CharSendTimer->SetDormant(true);
        return;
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
    // asked at each character: a standby peer may have taken the line while this PC was held up
    if (FLinkUp && SerialPort->Open() && MayWrite()) {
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
