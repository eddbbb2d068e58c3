#pragma once

#include <QDateTime>
#include <QSharedPointer>

// Local time as the frame logic and the logs read it; tests swap in a mock. Read from any thread.
class Clock
{
public:
    struct LocalTime
    {
        int hour = 0;
        int minute = 0;
        int second = 0;
        int msec = 0;
        int usec = 0;         // microseconds into the second (msec * 1000 where the clock has no finer grain)
        qint64 epochUsec = 0; // the same moment in microseconds since the epoch, for spans across seconds
    };

    virtual ~Clock() = default;

    static QDateTime currentDateTime();
    static LocalTime localTime();
    // The moment alone, in microseconds since the epoch: no conversion to local time, for the pacing,
    // which asks at every character.
    static qint64 epochUsec();

protected:
    Clock() = default;
    virtual QDateTime currentDateTimeImpl() const;
    virtual LocalTime localTimeImpl() const;
    virtual qint64 epochUsecImpl() const;

    static void setInstance(Clock* clock);
    static void resetInstance();

private:
    static const Clock& instance();
    static QSharedPointer<Clock> m_instance;
};
