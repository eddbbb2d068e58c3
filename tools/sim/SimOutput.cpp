/*
 * Turns the simulator's JSON events into lines for a script or a person. jsonLine prints an event
 * as it is, textLine picks a wording by the event's "type", and ConsoleClock reduces the "second"
 * events to what a clock would show. They rely on the keys that Simulator.cpp writes, where null
 * stands for a value that was not measured and appears here as a dash. Only ConsoleClock keeps
 * anything between calls, so it has to see the seconds in order.
 */
#include "SimOutput.h"

#include "ConsoleOutput.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace SimOutput {

namespace {

// Null and missing values both fail the isDouble test and become "-", so a second without
// intervals does not look like one with intervals of zero.
QString num(const QJsonValue& v, int decimals = 1)
{
    return v.isDouble() ? QString::number(v.toDouble(), 'f', decimals) : QStringLiteral("-");
}

// Zero counts as positive and gets a plus: 0 gives "+0", 12.5 gives "+12.5". A negative number
// brings its own minus sign.
QString signedNum(const QJsonValue& v, int decimals)
{
    if (!v.isDouble())
        return QStringLiteral("-");
    const double d = v.toDouble();
    return (d >= 0 ? QStringLiteral("+") : QString()) + QString::number(d, 'f', decimals);
}

} // namespace

QString jsonLine(const QJsonObject& e)
{
    return QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
}

QString textLine(const QJsonObject& e)
{
    const QString type = e.value(QStringLiteral("type")).toString();
    // Goes through QVariant so that numbers and strings both come out as text: port 3001 gives
    // "3001". A key the event does not have gives an empty string.
    const auto s = [&](const char* key) { return e.value(QLatin1String(key)).toVariant().toString(); };
    if (type == QLatin1String("listening")) {
        const QString where = s("address") + QLatin1Char(':') + s("port");
        if (e.value(QStringLiteral("refusing")).toBool())
            return QStringLiteral("refusing connections on %1 (port held, not listening)").arg(where);
        QString how = s("mode");
        // An event without the key counts as one client. The kick_old test below asks for the key
        // first for the same reason: without it nothing is claimed about others being refused.
        const int most = e.value(QStringLiteral("max_connections")).toInt(1);
        if (most > 1)
            how += QStringLiteral(", up to %1 clients share the line").arg(most);
        else if (e.contains(QStringLiteral("kick_old")) && !e.value(QStringLiteral("kick_old")).toBool())
            how += QStringLiteral(", one client, others refused");
        if (e.value(QStringLiteral("no_read")).toBool())
            how += QStringLiteral(", not reading");
        return QStringLiteral("listening on %1 (%2)").arg(where, how);
    }
    if (type == QLatin1String("pty"))
        return QStringLiteral("pty: %1").arg(s("path"));
    if (type == QLatin1String("serial"))
        return QStringLiteral("serial: %1 at %2 baud, 8N2").arg(s("path"), s("baud"));
    // "/dev/pts/3" has no colon and reads "line #1 open on ...". The test for a leading slash
    // catches device paths that do contain a colon, which would otherwise pass for an address and
    // port.
    if (type == QLatin1String("connect")) {
        // A serial line or pty names its device, a TCP client its address and port.
        if (!s("peer").contains(QLatin1Char(':')) || s("peer").startsWith(QLatin1Char('/')))
            return QStringLiteral("line #%1 open on %2").arg(s("conn"), s("peer"));
        return QStringLiteral("connect #%1 from %2").arg(s("conn"), s("peer"));
    }
    if (type == QLatin1String("refused"))
        return QStringLiteral("refused a connection from %1: %2 clients on the line")
            .arg(s("peer"), s("clients"));
    if (type == QLatin1String("disconnect"))
        return QStringLiteral("disconnect #%1: %2 after %3 s")
            .arg(s("conn"), s("reason"), num(e.value(QStringLiteral("after_s"))));
    if (type == QLatin1String("telnet")) {
        // All values go into one arg call, which replaces the placeholders in a single pass. With
        // chained calls, a "%4" inside text that came from the client would be taken for a
        // placeholder.
        QString line =
            QStringLiteral("telnet #%1 %2 %3  (%4)")
                .arg(s("conn"),
                     e.value(QStringLiteral("dir")).toString() == QLatin1String("in") ? QStringLiteral("<- ")
                                                                                      : QStringLiteral("-> "),
                     s("text"), s("hex"));
        if (e.contains(QStringLiteral("terminal_type")))
            line += QStringLiteral("  terminal type \"%1\"").arg(s("terminal_type"));
        return line;
    }
    if (type == QLatin1String("second")) {
        QString line = s("local") + QStringLiteral("  ");
        // Invalid frames need no test of their own, as they are already counted in frames. A
        // second with nothing but stray bytes does not count as empty: it says "shows nothing" and
        // gives the counts.
        if (e.value(QStringLiteral("frames")).toInt() == 0 &&
            e.value(QStringLiteral("partial")).toInt() == 0 &&
            e.value(QStringLiteral("stray")).toInt() == 0) {
            line += QStringLiteral("no frames");
        } else {
            const QJsonValue shown = e.value(QStringLiteral("time"));
            line += shown.isString() ? QStringLiteral("shows %1 (%2 s)")
                                           .arg(shown.toString(),
                                                signedNum(e.value(QStringLiteral("frame_minus_local_s")), 0))
                                     : QStringLiteral("shows nothing");
            line += QStringLiteral("  frames %1  partial %2  invalid %3  stray %4")
                        .arg(s("frames"), s("partial"), s("invalid"), s("stray"));
            // only a shared line mixes clients' characters
            if (const int mixed = e.value(QStringLiteral("mixed")).toInt(); mixed > 0)
                line += QStringLiteral("  mixed %1").arg(mixed);
            // With only partial frames in the second there is no first character and no interval,
            // and this part reads "first char - ms  ici -/-/- ms".
            line += QStringLiteral("  first char %1 ms  ici %2/%3/%4 ms")
                        .arg(signedNum(e.value(QStringLiteral("first_char_ms")), 1),
                             num(e.value(QStringLiteral("ici_min_ms"))),
                             num(e.value(QStringLiteral("ici_median_ms"))),
                             num(e.value(QStringLiteral("ici_max_ms"))));
            const QJsonArray times = e.value(QStringLiteral("times")).toArray();
            // A single time is already in "shows"; several mean that the time changed within the
            // second, so each distinct one is listed.
            if (times.size() > 1) {
                QStringList all;
                for (const auto& t : times)
                    all << t.toString();
                line += QStringLiteral("  mixed times %1").arg(all.join(QLatin1Char(',')));
            }
        }
        if (!e.value(QStringLiteral("connected")).toBool())
            line += QStringLiteral("  (not connected)");
        return line;
    }
    if (type == QLatin1String("error"))
        return QStringLiteral("error: %1").arg(s("message"));
    if (type == QLatin1String("exit")) {
        QString line =
            QStringLiteral("exit (%1): %2 frames, %3 partial, %4 invalid, %5 stray bytes, %6 connections")
                .arg(s("reason"), s("frames"), s("partial"), s("invalid"), s("stray"), s("connects"));
        if (e.value(QStringLiteral("mixed")).toInt() > 0)
            line += QStringLiteral(", %1 characters mixed from several clients").arg(s("mixed"));
        if (e.value(QStringLiteral("refused")).toInt() > 0)
            line += QStringLiteral(", %1 refused").arg(s("refused"));
        return line;
    }
    // A type without a wording of its own still appears, as JSON, so a new event is not lost in
    // the text output.
    return jsonLine(e);
}

void printLine(const QString& line)
{
    ConsoleOutput::Write(ConsoleOutput::Stream::Output, line + QLatin1Char('\n'));
}

QString ConsoleClock::secondLine(const QJsonObject& second)
{
    // the last valid time of the second: a frame carried over from the second before comes first
    const QJsonArray times = second.value(QStringLiteral("times")).toArray();
    // With the times 12:34:55 and 12:34:56 this shows 12:34:56, while textLine shows the first of
    // them. Without a valid time the old one stays, and before the first one the dashes do.
    if (!times.isEmpty())
        m_shown = times.last().toString();
    QString line =
        QStringLiteral("%1  frames %2").arg(m_shown).arg(second.value(QStringLiteral("frames")).toInt());
    if (const int mixed = second.value(QStringLiteral("mixed")).toInt(); mixed > 0)
        line += QStringLiteral("  mixed %1").arg(mixed);
    if (!second.value(QStringLiteral("connected")).toBool())
        line += QStringLiteral("  (not connected)");
    return line;
}

} // namespace SimOutput
