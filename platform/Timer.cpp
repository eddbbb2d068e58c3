/*
 * Drives a repeating QTimer from two settings, interval and enabled, and restarts its period only
 * when one of them really changes.
 */
#include "Timer.h"

TTimer::TTimer(QObject* parent, unsigned interval, Qt::TimerType type) : QObject(parent), m_interval(interval)
{
    m_timer.setTimerType(type);
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &TTimer::OnTimer);
}

void TTimer::SetInterval(unsigned ms)
{
    if (ms == m_interval)
        return;
    // Stored even while disabled, so that the next enabling starts with the new interval.
    m_interval = ms;
    if (m_enabled)
        Restart();
}

void TTimer::SetEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    if (on)
        Restart();
    else
        m_timer.stop();
}

void TTimer::Restart()
{
    // An interval of 0 never ticks, as with the class library's timer.
    if (m_interval == 0) {
        m_timer.stop();
        return;
    }
    m_timer.start(static_cast<int>(m_interval));
}
