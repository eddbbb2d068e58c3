#pragma once

#include "Timer.h"

#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <thread>

// Starts a timer at a chosen millisecond of the monotonic clock's second and returns how many
// microseconds after its start it first ticked (-1: not within timeoutMs). Qt's coarse timers move
// their wake-up to a nearby whole or half second, so the phase decides whether such a timer fires
// early: just after a boundary, it is rounded back onto it.
inline qint64 FirstTickAfterUs(TTimer& timer, int phaseMs, int timeoutMs)
{
    using namespace std::chrono;
    for (;;) {
        const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() % 1000;
        if (ms >= phaseMs && ms < phaseMs + 3)
            break;
        std::this_thread::sleep_for(microseconds(200));
    }
    QElapsedTimer clock;
    qint64 us = -1;
    const auto c = QObject::connect(&timer, &TTimer::OnTimer, [&] {
        if (us < 0)
            us = clock.nsecsElapsed() / 1000;
    });
    clock.start();
    timer.SetEnabled(true);
    (void)QTest::qWaitFor([&] { return us >= 0; }, timeoutMs);
    QObject::disconnect(c);
    return us;
}
