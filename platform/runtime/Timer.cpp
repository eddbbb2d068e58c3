#include "Timer.h"

#include <thread>

namespace {
// how much earlier than its deadline an exact timer asks the event loop to wake it
constexpr auto ExactLead = std::chrono::milliseconds(2);
} // namespace

TTimer::TTimer(QObject* parent, unsigned interval, Qt::TimerType type)
    : QObject(parent), m_interval(interval), m_period(std::chrono::milliseconds(interval))
{
    m_timer.setTimerType(type);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TTimer::Expired);
}

void TTimer::SetInterval(unsigned ms)
{
    SetPreciseInterval(std::chrono::milliseconds(ms));
}

void TTimer::SetPreciseInterval(std::chrono::microseconds period)
{
    if (period.count() < 0)
        period = std::chrono::microseconds(0);
    if (period == m_period)
        return;
    m_period = period;
    m_interval = static_cast<unsigned>((period.count() + 999) / 1000);
    if (m_enabled)
        Restart();
}

void TTimer::SetEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    if (on) {
        Restart();
    } else {
        ++m_generation;
        m_timer.stop();
    }
}

int TTimer::RemainingTime() const
{
    if (!m_enabled || m_period.count() == 0)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - SteadyClock::now());
    return static_cast<int>(std::max<qint64>(0, left.count()));
}

void TTimer::Restart()
{
    ++m_generation;
    // an interval of 0 never ticks, as with the class library's timer
    if (m_period.count() == 0) {
        m_timer.stop();
        return;
    }
    m_deadline = SteadyClock::now() + m_period;
    Arm();
}

void TTimer::Arm()
{
    auto wait = m_deadline - SteadyClock::now();
    if (m_exact)
        wait -= ExactLead;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    m_timer.start(static_cast<int>(std::max<qint64>(0, ms)));
}

void TTimer::Expired()
{
    if (!m_enabled)
        return;
    // a coarse timer may be woken up to 5 % before its time; a period never ends early
    if (!m_exact && SteadyClock::now() < m_deadline) {
        Arm();
        return;
    }
    if (m_exact)
        std::this_thread::sleep_until(m_deadline);
    const unsigned generation = m_generation;
    emit OnTimer();
    if (!m_enabled || generation != m_generation)
        return; // stopped or restarted by its handler
    // the next period counts from this deadline, or from now when the tick came so late that
    // deadlines were missed: late ticks are not made up
    const auto now = SteadyClock::now();
    m_deadline += m_period;
    if (m_deadline <= now)
        m_deadline = now + m_period;
    Arm();
}
