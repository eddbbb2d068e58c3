#pragma once

#include "Clock.h"

// A clock that stands still until a test moves it; installs itself while it lives.
class MockClock : public Clock
{
public:
    explicit MockClock(const QDateTime& start = QDateTime(QDate(2012, 6, 11), QTime(14, 5, 9, 0)))
        : m_now(start)
    {
    }

    static MockClock* install(const QDateTime& start = QDateTime(QDate(2012, 6, 11), QTime(14, 5, 9, 0)))
    {
        auto* c = new MockClock(start);
        setInstance(c); // Clock takes ownership
        return c;
    }
    static void uninstall() { resetInstance(); }

    void set(const QDateTime& t) { m_now = t; }
    void setTime(int h, int m, int s, int ms = 0) { m_now.setTime(QTime(h, m, s, ms)); }
    void advanceMsecs(qint64 ms) { m_now = m_now.addMSecs(ms); }
    void advanceSecs(qint64 s) { m_now = m_now.addSecs(s); }

protected:
    QDateTime currentDateTimeImpl() const override { return m_now; }

private:
    QDateTime m_now;
};
