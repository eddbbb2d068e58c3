#pragma once

#include "Failure.h"
#include "LinkPort.h"

#include <QByteArray>
#include <QStringList>
#include <functional>

// A link that records what the window does with it. Opening and closing complete at once unless a
// test says otherwise; writes can be made to fail.
class FakeLinkPort : public LinkPort
{
    Q_OBJECT
public:
    using LinkPort::LinkPort;

    bool Open() const override { return m_open; }
    void SetOpen(bool open) override
    {
        calls << (open ? QStringLiteral("open") : QStringLiteral("close"));
        if (open) {
            ++openCount;
            if (!openFailure.isEmpty())
                throw EApdException(openFailure);
            m_open = true;
            return;
        }
        if (!closeFailure.isEmpty())
            throw EApdException(closeFailure);
        if (!m_open || stickOpen)
            return;
        m_open = false;
        if (connected) {
            connected = false;
            emit OnWsDisconnect();
        }
    }
    void PutChar(char c) override
    {
        if (!writeFailure.isEmpty())
            throw EApdException(writeFailure);
        written.append(c);
    }
    void FlushOutBuffer() override
    {
        calls << QStringLiteral("flush");
        ++flushCount;
    }
    void DelayTicks(int ticks) override
    {
        ++delayCount;
        delayTicks += ticks;
        if (onDelay)
            onDelay();
        if (realDelay)
            LinkPort::DelayTicks(ticks);
    }

    // As a TCP connection coming up: the port is open and the connect event fires.
    void Connect()
    {
        m_open = true;
        connected = true;
        emit OnWsConnect();
    }
    void ForceOpen(bool open) { m_open = open; }

    QByteArray written;
    QStringList calls;
    QString openFailure;    // the next opens raise this
    QString closeFailure;   // the next closes raise this
    QString writeFailure;   // writes raise this
    bool stickOpen = false; // a close that never completes
    bool realDelay = false; // waits as the real port does, with the event loop running
    bool connected = false;
    int openCount = 0;
    int flushCount = 0;
    int delayCount = 0;
    int delayTicks = 0;
    std::function<void()> onDelay;

private:
    bool m_open = false;
};
