#pragma once

#include "DeadlineWake.h"

#include <QObject>
#include <QTimer>
#include <chrono>

// A message-loop timer with the semantics the window relies on: enabling an enabled timer does not
// restart it, giving it the interval it already has changes nothing, a new interval or a stop and start
// restarts the period, late ticks are not made up, and no tick comes before its period is over (a bare
// QTimer restarts on start() and on setInterval() of an active timer, and a coarse one may fire early).
//
// An exact timer delivers its ticks at their deadlines, start + n x period, to within the scheduler's
// wake-up instead of Qt's millisecond rounding, which re-arms from "now" and lets every tick come a
// little later than the one before: a system timer wakes the event loop at the deadline itself (where
// the system has none, the event loop wakes it a little early and it waits out the rest).
class TTimer : public QObject
{
    Q_OBJECT
public:
    explicit TTimer(QObject* parent = nullptr, unsigned interval = 1000,
                    Qt::TimerType type = Qt::CoarseTimer);

    // The interval in milliseconds (a precise interval reads rounded up).
    unsigned Interval() const { return m_interval; }
    void SetInterval(unsigned ms);
    // An interval with microseconds, for timers that must land on a given moment.
    void SetPreciseInterval(std::chrono::microseconds period);

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);

    bool Exact() const { return m_exact; }
    void SetExact(bool on);

    // A dormant timer delivers no ticks but keeps its period's phase: woken, it ticks again at the
    // next deadline on that phase. For ticks known to have nothing to do; a stop or restart wakes it.
    bool Dormant() const { return m_dormant; }
    void SetDormant(bool on);

    // Milliseconds until the next tick, -1 when not running.
    int RemainingTime() const;

    // Counts every stop and restart of the period: a test that plays the message loop in virtual time
    // sees from it that the period began anew.
    unsigned Generation() const { return m_generation; }

    // Delivers one tick now, as the message loop would (tests).
    void Fire() { emit OnTimer(); }

signals:
    void OnTimer();

private:
    using SteadyClock = std::chrono::steady_clock;

    void Restart();
    void Arm();
    void Expired();
    void WakeExpired();
    SteadyClock::time_point NextOnPhase(SteadyClock::time_point deadline, SteadyClock::time_point now) const;

    QTimer m_timer;
    DeadlineWake* m_wake = nullptr; // the exact timer's system timer
    unsigned m_interval;
    std::chrono::microseconds m_period;
    SteadyClock::time_point m_deadline;
    bool m_enabled = false;
    bool m_exact = false;
    bool m_dormant = false;
    unsigned m_generation = 0; // counts restarts, so a tick's handler that restarts wins
};
