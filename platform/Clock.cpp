/*
 * Gives the current time through one shared, replaceable instance, so that both static readers
 * follow whichever clock was set last.
 */
#include "Clock.h"

QSharedPointer<Clock> Clock::m_instance;

QDateTime Clock::currentDateTime()
{
    return instance().currentDateTimeImpl();
}

Clock::LocalTime Clock::localTime()
{
    const QTime t = currentDateTime().time();
    return {t.hour(), t.minute(), t.second(), t.msec()};
}

QDateTime Clock::currentDateTimeImpl() const
{
    return QDateTime::currentDateTime();
}

// Takes ownership, so pass a heap object; null brings the default clock back on the next read.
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
    if (!m_instance)
        m_instance = QSharedPointer<Clock>(new Clock());
    return *m_instance;
}
