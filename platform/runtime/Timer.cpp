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

void TTimer::SetExact(bool on)
{
    if (on == m_exact)
        return;
    m_exact = on;
    if (on && !m_wake) {
        m_wake = new DeadlineWake(this);
        if (m_wake->Valid()) {
            connect(m_wake, &DeadlineWake::Expired, this, &TTimer::WakeExpired);
        } else {
            delete m_wake;
            m_wake = nullptr;
        }
    }
    if (m_enabled)
        Restart();
}

void TTimer::SetEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    m_dormant = false;
    if (on) {
        Restart();
    } else {
        ++m_generation;
        m_timer.stop();
        if (m_wake)
            m_wake->Disarm();
    }
}

int TTimer::RemainingTime() const
{
    if (!m_enabled || m_period.count() == 0)
        return -1;
    const auto now = SteadyClock::now();
    const auto next = m_dormant ? NextOnPhase(m_deadline, now) : m_deadline;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
    return static_cast<int>(std::max<qint64>(0, left.count()));
}

void TTimer::SetDormant(bool on)
{
    if (on == m_dormant || !m_enabled)
        return;
    m_dormant = on;
    if (m_period.count() == 0)
        return;
    if (on) {
        m_timer.stop();
        if (m_wake)
            m_wake->Disarm();
        return;
    }
    m_deadline = NextOnPhase(m_deadline, SteadyClock::now());
    Arm();
}

TTimer::SteadyClock::time_point TTimer::NextOnPhase(SteadyClock::time_point deadline,
                                                    SteadyClock::time_point now) const
{
    if (deadline > now)
        return deadline;
    return deadline + ((now - deadline) / m_period + 1) * m_period;
}

void TTimer::Restart()
{
    ++m_generation;
    m_dormant = false;
    // an interval of 0 never ticks, as with the class library's timer
    if (m_period.count() == 0) {
        m_timer.stop();
        if (m_wake)
            m_wake->Disarm();
        return;
    }
    m_deadline = SteadyClock::now() + m_period;
    Arm();
}

void TTimer::Arm()
{
    if (m_exact && m_wake) {
        m_timer.stop();
        // periodic: the system timer keeps to the deadlines without being re-armed at every tick
        m_wake->Arm(m_deadline, m_period);
        return;
    }
    if (m_wake)
        m_wake->Disarm();
    auto wait = m_deadline - SteadyClock::now();
    if (m_exact)
        wait -= ExactLead;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    m_timer.start(static_cast<int>(std::max<qint64>(0, ms)));
}

void TTimer::Expired()
{
    if (!m_enabled || m_dormant)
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
    if (!m_enabled || m_dormant || generation != m_generation)
        return; // stopped, put to sleep or restarted by its handler
    // the next period counts from this deadline, or from now when the tick came so late that
    // deadlines were missed: late ticks are not made up
    const auto now = SteadyClock::now();
    m_deadline += m_period;
    if (m_deadline <= now)
        m_deadline = now + m_period;
    Arm();
}

void TTimer::WakeExpired()
{
    if (!m_enabled || !m_exact || m_dormant)
        return;
    const auto now = SteadyClock::now();
    // an expiry of an earlier arming that was already on its way
    if (now < m_deadline - m_period / 2)
        return;
    const unsigned generation = m_generation;
    emit OnTimer();
    if (!m_enabled || m_dormant || generation != m_generation)
        return;
    m_deadline += m_period;
    // so late that the next deadline has gone too: start the period afresh rather than make up ticks
    const auto after = SteadyClock::now();
    if (m_deadline <= after) {
        m_deadline = after + m_period;
        m_wake->Arm(m_deadline, m_period);
    }
}
