#include "Clock.h"

#include <chrono>

namespace {

// The PC clock, read with microseconds for the frame tick's alignment to the second.
class SystemClock : public Clock
{
protected:
    LocalTime localTimeImpl() const override
    {
        using namespace std::chrono;
        const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
        const QTime t = QDateTime::fromMSecsSinceEpoch(us / 1000).time();
        const int usec = static_cast<int>(us % 1000000);
        return {t.hour(), t.minute(), t.second(), usec / 1000, usec, us};
    }
    qint64 epochUsecImpl() const override
    {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }
};

} // namespace

QSharedPointer<Clock> Clock::m_instance;

QDateTime Clock::currentDateTime()
{
    return instance().currentDateTimeImpl();
}

Clock::LocalTime Clock::localTime()
{
    return instance().localTimeImpl();
}

qint64 Clock::epochUsec()
{
    return instance().epochUsecImpl();
}

qint64 Clock::epochUsecImpl() const
{
    return localTimeImpl().epochUsec;
}

QDateTime Clock::currentDateTimeImpl() const
{
    return QDateTime::currentDateTime();
}

Clock::LocalTime Clock::localTimeImpl() const
{
    const QDateTime now = currentDateTimeImpl();
    const QTime t = now.time();
    return {t.hour(), t.minute(), t.second(), t.msec(), t.msec() * 1000, now.toMSecsSinceEpoch() * 1000};
}

void Clock::setInstance(Clock* clock)
{
    m_instance = QSharedPointer<Clock>(clock);
}

void Clock::resetInstance()
{
    m_instance.reset();
}

const Clock& Clock::instance()
{
    // made once, whichever thread reads the time first; a test's clock is installed before any thread
    // reads it
    static const SystemClock system;
    if (m_instance)
        return *m_instance;
    return system;
}
