#pragma once

#include <QObject>
#include <QTimer>

// A message-loop timer with the semantics the window relies on: enabling an enabled timer does not
// restart it, giving it the interval it already has changes nothing, a new interval or a stop and start
// restarts the period, and late ticks are not made up. (A bare QTimer restarts on start() and on
// setInterval() of an active timer.)
class TTimer : public QObject
{
    Q_OBJECT
public:
    explicit TTimer(QObject* parent = nullptr, unsigned interval = 1000, Qt::TimerType type = Qt::CoarseTimer);

    unsigned Interval() const { return m_interval; }
    void SetInterval(unsigned ms);

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);

    // Milliseconds until the next tick, -1 when not running.
    int RemainingTime() const { return m_timer.remainingTime(); }

    // Delivers one tick now, as the message loop would (tests).
    void Fire() { emit OnTimer(); }

signals:
    void OnTimer();

private:
    void Restart();

    QTimer m_timer;
    unsigned m_interval;
    bool m_enabled = false;
};
