#pragma once

#include "EngineFixture.h"
#include "EngineProbe.h"

#include <QDateTime>
#include <QString>
#include <QVector>
#include <algorithm>

// The message loop played in virtual time on an engine whose link is up: the frame timer at the
// moments it aims for, the pacing timer every interval on its phase (begun anew whenever the engine
// restarts it; asleep, it skips its ticks but keeps the phase), and hold-ups during which nothing is
// delivered. After a hold-up each overdue timer ticks once, in a chosen order: late ticks are not made
// up. Every character written to the link is kept with the moment it left.
class LinePlay
{
public:
    LinePlay(EngineFixture& fx, const QDateTime& linkUp) : m_fx(fx), m_origin(linkUp)
    {
        setClock();
        m_fx.port->Connect();
        fireFrame(); // the link's first frame tick
    }

    // Milliseconds since the link came up.
    qint64 now() const { return m_now; }

    void runUntil(qint64 endMs, bool pacingFirstOnTies = false)
    {
        for (;;) {
            const qint64 next = nextDue();
            if (next < 0 || next > endMs)
                break;
            m_now = next;
            setClock();
            const bool frame = m_frameDue == next, pacing = m_pacingDue == next;
            if (frame && pacing && pacingFirstOnTies) {
                firePacing(false);
                if (m_frameDue == next)
                    fireFrame();
            } else if (frame) {
                fireFrame();
            } else {
                firePacing(false);
            }
        }
        m_now = endMs;
        setClock();
    }

    // The program stands still for this long; then whichever timers are overdue tick once each.
    void holdUp(qint64 ms, bool pacingFirst)
    {
        m_now += ms;
        setClock();
        const bool frameOverdue = m_frameDue >= 0 && m_frameDue <= m_now;
        const bool pacingOverdue = m_pacingDue >= 0 && m_pacingDue <= m_now;
        if (pacingFirst && pacingOverdue)
            firePacing(true);
        if (frameOverdue && m_frameDue >= 0 && m_frameDue <= m_now)
            fireFrame();
        if (!pacingFirst && pacingOverdue && m_pacingDue >= 0 && m_pacingDue <= m_now)
            firePacing(true);
    }

    struct Character
    {
        qint64 ms;
        char c;
    };
    const QVector<Character>& written() const { return m_written; }
    // The line as a failure message shows it: each "X" with the moment it left.
    QString rounds() const
    {
        QString text;
        for (const Character& ch : m_written) {
            if (ch.c == 'X')
                text += QStringLiteral("\n%1 ms: ").arg(ch.ms, 5);
            text += QLatin1Char(ch.c);
        }
        return text;
    }

    // The frame a clock would be sent for the second that holds this moment.
    QByteArray frameAt(qint64 ms) const
    {
        return "X" + m_origin.addMSecs(ms).toString(QStringLiteral("hhmmss")).toLatin1() + "000";
    }
    // Where the second that holds this moment ends.
    qint64 secondEnd(qint64 ms) const
    {
        const qint64 into = m_origin.time().msec();
        return (ms + into) / 1000 * 1000 + 1000 - into;
    }

private:
    void setClock() { m_fx.clock->set(m_origin.addMSecs(m_now)); }

    qint64 nextDue() const
    {
        if (m_frameDue < 0)
            return m_pacingDue;
        if (m_pacingDue < 0)
            return m_frameDue;
        return std::min(m_frameDue, m_pacingDue);
    }

    void fireFrame()
    {
        TCorvaneClockEngine& e = *m_fx.engine;
        const unsigned pacing = Probe(e).CharSendTimer()->Generation();
        m_frameDue = -1;
        Probe(e).SetClockTimer()->Fire();
        if (Probe(e).SetClockTimer()->Enabled())
            m_frameDue = m_now + Probe(e).SetClockTimer()->Interval();
        followPacing(pacing);
        record();
    }

    void firePacing(bool late)
    {
        TCorvaneClockEngine& e = *m_fx.engine;
        const unsigned pacing = Probe(e).CharSendTimer()->Generation();
        if (Probe(e).CharSendTimer()->Enabled() && !Probe(e).CharSendTimer()->Dormant())
            Probe(e).CharSendTimer()->Fire();
        if (Probe(e).CharSendTimer()->Generation() == pacing) {
            // the next period counts from this deadline, or from now after a late tick
            m_pacingDue = (late ? m_now : m_pacingDue) + Probe(e).CharSendTimer()->Interval();
        }
        followPacing(pacing);
        record();
    }

    // A stop or restart of the pacing timer begins its period anew.
    void followPacing(unsigned before)
    {
        TCorvaneClockEngine& e = *m_fx.engine;
        if (Probe(e).CharSendTimer()->Generation() != before)
            m_pacingDue =
                Probe(e).CharSendTimer()->Enabled() ? m_now + Probe(e).CharSendTimer()->Interval() : -1;
    }

    void record()
    {
        const QByteArray& all = m_fx.port->written;
        for (qsizetype i = m_recorded; i < all.size(); ++i)
            m_written.append({m_now, all.at(i)});
        m_recorded = all.size();
    }

    EngineFixture& m_fx;
    QDateTime m_origin;
    qint64 m_now = 0;
    qint64 m_frameDue = -1;
    qint64 m_pacingDue = -1;
    qsizetype m_recorded = 0;
    QVector<Character> m_written;
};

// What a console clock makes of the characters on the line: the frames it completes and the rounds that
// a new "X" cut short. A frame is right when it is the time of the second in which its "X" left, and it
// is complete no later than one round's time after that second ended.
struct LineReading
{
    int whole = 0;
    int cut = 0;
    QVector<qint64> completedAt; // ms, of each whole frame
    QString fault;               // the first wrong frame, empty when none

    LineReading(const LinePlay& line, qint64 roundMs)
    {
        const auto& w = line.written();
        for (qsizetype i = 0; i < w.size() && fault.isEmpty();) {
            if (w[i].c != 'X') {
                fault = QStringLiteral("character '%1' outside a frame at %2 ms").arg(w[i].c).arg(w[i].ms);
                break;
            }
            qsizetype end = i + 1;
            while (end < w.size() && w[end].c != 'X')
                ++end;
            QByteArray text;
            for (qsizetype k = i; k < end; ++k)
                text.append(w[k].c);
            if (text.size() < 10 && end < w.size()) {
                ++cut;
            } else if (text.size() == 10) {
                const qint64 first = w[i].ms, last = w[end - 1].ms;
                if (text != line.frameAt(first))
                    fault = QStringLiteral("%1 began at %2 ms, in the second of %3")
                                .arg(QString::fromLatin1(text))
                                .arg(first)
                                .arg(QString::fromLatin1(line.frameAt(first)));
                else if (last > line.secondEnd(first) + roundMs)
                    fault = QStringLiteral("%1 completed at %2 ms, %3 ms after its second")
                                .arg(QString::fromLatin1(text))
                                .arg(last)
                                .arg(last - line.secondEnd(first));
                ++whole;
                completedAt.append(last);
            } else if (text.size() > 10) {
                fault = QStringLiteral("%1 characters without an X at %2 ms").arg(text.size()).arg(w[i].ms);
            }
            i = end;
        }
    }
};
