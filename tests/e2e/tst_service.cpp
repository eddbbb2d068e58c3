// The clock service corvaneclockd, started as a service manager starts it: told where the
// notification socket is and how often its watchdog wants to hear from it. This test plays the
// manager's side of the socket against the program and the console-clock simulator.
#include "E2eSupport.h"
#include "NotifySocket.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <csignal>

namespace {

// the watchdog interval the tests give: pings must come at least twice within it
constexpr int WatchdogMs = 6000;

bool IsStatus(const QByteArray& m)
{
    return m.startsWith("STATUS=");
}

// The link parts of the summaries sent, in order; a summary of any other form fails the test.
QStringList LinkParts(const QList<NotifySocket::Message>& messages)
{
    static const QRegularExpression summary(
        QStringLiteral("^STATUS=Link: (.+); PC clock (synced|NOT synced|sync unknown)$"));
    QStringList links;
    for (const auto& m : messages) {
        if (!IsStatus(m.text))
            continue;
        const auto match = summary.match(QString::fromUtf8(m.text));
        if (!match.hasMatch()) {
            qWarning("not a summary: %s", m.text.constData());
            return {};
        }
        links << match.captured(1);
    }
    return links;
}

// The longest time between two watchdog pings within [fromMs, toMs], the edges counted as pings.
qint64 LongestPingGap(const QList<NotifySocket::Message>& messages, qint64 fromMs, qint64 toMs)
{
    qint64 last = fromMs, longest = 0;
    for (const auto& m : messages) {
        if (m.text != "WATCHDOG=1" || m.ms < fromMs || m.ms > toMs)
            continue;
        longest = qMax(longest, m.ms - last);
        last = m.ms;
    }
    return qMax(longest, toMs - last);
}

void StartUnderManager(Program& program, NotifySocket& notify)
{
    program.setEnv(QStringLiteral("NOTIFY_SOCKET"), notify.path());
    program.setEnv(QStringLiteral("WATCHDOG_USEC"), QString::number(WatchdogMs * 1000));
    program.useService();
    program.start({}, true, true);
}

// Stopped by SIGSTOP: the state letter in /proc is T.
bool Stopped(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = f.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2, 1) == "T";
}

} // namespace

class TestService : public QObject
{
    Q_OBJECT

private slots:
    void readyStatusAndWatchdogAsTheLinkComesAndGoes()
    {
        NotifySocket notify;
        QVERIFY(notify.bound());
        SimProcess sim;
        Program program;
        StartRawServer(sim, program, {QStringLiteral("--close-after"), QStringLiteral("4")});
        // a service has no runtime folder of its own unless the unit makes one; Qt would remark on it
        program.setEnv(QStringLiteral("XDG_RUNTIME_DIR"), QString());
        const qint64 started = notify.now();
        StartUnderManager(program, notify);

        // ready once the link cycle is armed, before the link is up
        QVERIFY2(notify.waitFor([](const QByteArray& m) { return m == "READY=1"; }),
                 qPrintable(program.stderrText()));
        // connect, dropped by the simulator, and back
        auto connected = [](const QByteArray& m) { return m.startsWith("STATUS=Link: Connect;"); };
        QVERIFY(notify.waitFor(connected));
        int upAt = 0;
        while (!connected(notify.messages()[upAt].text))
            ++upAt;
        // "Disconnect", or the error text of a write that met the closed connection
        QVERIFY(
            notify.waitFor([&](const QByteArray& m) { return IsStatus(m) && !connected(m); }, 20000, upAt));
        QVERIFY(notify.waitFor(connected, 20000, upAt + 1));
        notify.collect(1500);
        const qint64 running = notify.now();

        const QList<NotifySocket::Message> seen = notify.messages();
        QStringList order;
        for (const auto& m : seen)
            if (m.text == "READY=1" || IsStatus(m.text))
                order << QString::fromUtf8(m.text);
        qInfo("%s", qPrintable(order.join(QStringLiteral(" | "))));
        QCOMPARE(order.count(QStringLiteral("READY=1")), 1);
        const QStringList links = LinkParts(seen);
        QVERIFY(links.size() >= 4);
        QCOMPARE(links[0], QStringLiteral("not connected yet"));
        QCOMPARE(links[1], QStringLiteral("Connect"));
        QVERIFY(links[2] != QStringLiteral("Connect"));
        QCOMPARE(links.last(), QStringLiteral("Connect"));
        QVERIFY(order.indexOf(QStringLiteral("READY=1")) <
                order.indexOf(QRegularExpression("STATUS=Link: Connect;.*")));
        // the same summary is not sent twice in a row
        const QStringList statuses = order.filter(QRegularExpression("^STATUS="));
        for (int i = 1; i < statuses.size(); ++i)
            QVERIFY2(statuses[i] != statuses[i - 1], qPrintable(statuses[i]));

        // pings at least twice per watchdog interval, link up and link down alike
        qint64 readyAt = 0;
        for (const auto& m : seen)
            if (m.text == "READY=1")
                readyAt = m.ms;
        const qint64 gap = LongestPingGap(seen, readyAt, running);
        qInfo("ready %lld ms after start; longest time without a ping %lld ms", readyAt - started, gap);
        QVERIFY2(gap <= WatchdogMs / 2, qPrintable(QStringLiteral("%1 ms without a ping").arg(gap)));

        // a frame tick that cannot run sends no ping
        const qint64 pid = program.process().processId();
        ::kill(static_cast<pid_t>(pid), SIGSTOP);
        QTRY_VERIFY_WITH_TIMEOUT(Stopped(pid), 5000);
        notify.pump(200); // what was sent before the stop
        const qsizetype before = notify.messages().size();
        notify.collect(WatchdogMs);
        const qsizetype during = notify.messages().size() - before;
        ::kill(static_cast<pid_t>(pid), SIGCONT);
        QCOMPARE(during, qsizetype(0));
        const int resumedFrom = int(notify.messages().size());
        QVERIFY(notify.waitFor([](const QByteArray& m) { return m == "WATCHDOG=1"; }, 10000, resumedFrom));

        // the journal gets the status lines and nothing else (what a sanitizer adds at the exit aside)
        for (const QString& line : program.stderrLines())
            QVERIFY2(line.startsWith(QLatin1String("Link: ")) || line.startsWith(QLatin1String("PC clock ")),
                     qPrintable(line));

        // the end: stopping is the last word
        QVERIFY2(program.endWith(SIGTERM), qPrintable(program.stderrText()));
        notify.pump(500);
        QCOMPARE(notify.messages().last().text, QByteArray("STOPPING=1"));
    }

    // A device server that is switched off overnight must not get the program restarted: the frame
    // tick runs on while the link is down.
    void linkThatNeverComesUpStillFeedsTheWatchdog()
    {
        NotifySocket notify;
        QVERIFY(notify.bound());
        SimProcess sim;
        Program program;
        StartRefusingServer(sim, program);
        StartUnderManager(program, notify);
        QVERIFY(notify.waitFor([](const QByteArray& m) { return m == "READY=1"; }));
        qint64 readyAt = 0;
        for (const auto& m : notify.messages())
            if (m.text == "READY=1")
                readyAt = m.ms;
        QVERIFY(notify.waitFor([](const QByteArray& m) {
            return m.startsWith("STATUS=Link: The attempt to connect was forcibly refused;");
        }));
        // two whole connect cycles and more
        notify.collect(2 * WatchdogMs);
        const qint64 gap = LongestPingGap(notify.messages(), readyAt, notify.now());
        qInfo("longest time without a ping while the link was down: %lld ms", gap);
        QVERIFY2(gap <= WatchdogMs / 2, qPrintable(QStringLiteral("%1 ms without a ping").arg(gap)));
        QVERIFY(program.endWith(SIGTERM));
    }

    // An administrator's reload (systemctl reload sends SIGHUP), in one process throughout: a file whose
    // link is unchanged keeps the link up; one that names another device server moves the line there
    // within a connect cycle; one that cannot start a link is refused, and the line goes on as it was.
    void hangUpReadsTheSettingsAgain()
    {
        NotifySocket notify;
        QVERIFY(notify.bound());
        SimProcess first;
        SimProcess second;
        Program program;
        StartRawServer(first, program);
        second.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--headless")});
        const int secondPort = second.port();
        QVERIFY(secondPort > 0);
        // everything is waited for while the notifications are taken, as a manager takes them: the
        // socket holds only a few, and a full one holds the program up
        auto until = [&](const std::function<bool()>& done, int timeoutMs) {
            QDeadlineTimer deadline(timeoutMs);
            while (!done()) {
                if (deadline.hasExpired())
                    return false;
                notify.pump(50);
                QCoreApplication::processEvents();
            }
            return true;
        };
        auto wholeSecondAfter = [](SimProcess& sim, qsizetype from) {
            const QList<QJsonObject> seconds = sim.of(QStringLiteral("second"));
            for (qsizetype i = from; i < seconds.size(); ++i)
                if (WholeCurrentSecond(seconds[i]))
                    return true;
            return false;
        };
        StartUnderManager(program, notify);
        QVERIFY2(until([&] { return wholeSecondAfter(first, 0); }, 20000), qPrintable(program.stderrText()));
        const auto pid = static_cast<pid_t>(program.process().processId());
        const QString ini = program.dataDir() + QStringLiteral("corvaneclock.ini");
        auto said = [&](const QString& text) { return program.stderrText().contains(text); };

        // the same link, the file otherwise edited
        QFile file(ini);
        QVERIFY(file.open(QIODevice::Append));
        file.write("; edited by hand\r\n");
        file.close();
        ::kill(pid, SIGHUP);
        const QString unchanged =
            QStringLiteral("corvaneclockd: settings read again from %1; the link is unchanged").arg(ini);
        QVERIFY2(until([&] { return said(unchanged); }, 10000), qPrintable(program.stderrText()));
        qsizetype seen = first.of(QStringLiteral("second")).size();
        QVERIFY(until([&] { return wholeSecondAfter(first, seen + 1); }, 10000));
        QCOMPARE(first.of(QStringLiteral("connect")).size(), 1);
        QCOMPARE(first.of(QStringLiteral("disconnect")).size(), 0);

        // another device server
        program.writeSettings(
            QStringLiteral("Mode=1\r\nIP=127.0.0.1\r\nSocket=%1\r\nRaw=1\r\n").arg(secondPort).toLatin1());
        ::kill(pid, SIGHUP);
        const QString moved =
            QStringLiteral("corvaneclockd: settings read again from %1; the link is set up anew "
                           "to the device server 127.0.0.1, TCP port %2, raw TCP")
                .arg(ini)
                .arg(secondPort);
        QVERIFY2(until([&] { return said(moved); }, 10000), qPrintable(program.stderrText()));
        QVERIFY2(until([&] { return wholeSecondAfter(second, 0); }, 20000), qPrintable(program.stderrText()));
        QVERIFY(until([&] { return !first.of(QStringLiteral("disconnect")).isEmpty(); }, 10000));
        QCOMPARE(first.of(QStringLiteral("connect")).size(), 1);

        // a typo: refused, said where an administrator looks, and the clocks go on
        program.writeSettings("Mode=1\r\nIP=127.0.0.1\r\nSocket=telnt\r\n");
        seen = second.of(QStringLiteral("second")).size();
        ::kill(pid, SIGHUP);
        const QString refused =
            QStringLiteral("corvaneclockd: the settings in %1 are not applied, the clock line "
                           "goes on as it was: [Data] Socket=telnt is neither a TCP port "
                           "number (1 to 65535) nor a TCP service name this system knows")
                .arg(ini);
        QVERIFY2(until([&] { return said(refused); }, 10000), qPrintable(program.stderrText()));
        QVERIFY2(QString::fromLatin1(program.exceptionLog()).endsWith(refused + QStringLiteral("\r\n")),
                 program.exceptionLog().constData());
        QVERIFY(until([&] { return wholeSecondAfter(second, seen + 1); }, 10000));
        QCOMPARE(second.of(QStringLiteral("connect")).size(), 1);
        QCOMPARE(second.of(QStringLiteral("disconnect")).size(), 0);

        // each reload told to the manager, and ready again after it
        notify.pump(200);
        QStringList told;
        for (const auto& m : notify.messages())
            if (m.text == "READY=1" || m.text == "RELOADING=1")
                told << QString::fromUtf8(m.text);
        QCOMPARE(told, QStringList({"READY=1", "RELOADING=1", "READY=1", "RELOADING=1", "READY=1",
                                    "RELOADING=1", "READY=1"}));
        QCOMPARE(program.process().processId(), qint64(pid));
        QVERIFY2(program.endWith(SIGTERM), qPrintable(program.stderrText()));
        QVERIFY(program.exitLog().endsWith(" Program Exit (0)\r\n"));
    }

    void settingsThatCannotStartALinkAreTheStatus()
    {
        NotifySocket notify;
        QVERIFY(notify.bound());
        Program program;
        program.writeSettings("Mode=1\r\nSocket=3001\r\n");
        StartUnderManager(program, notify);
        QVERIFY(program.process().waitForFinished(20000));
        QCOMPARE(program.process().exitCode(), 78);
        notify.pump(200);
        QStringList said;
        for (const auto& m : notify.messages())
            if (m.text != "WATCHDOG=1")
                said << QString::fromUtf8(m.text);
        QVERIFY2(!said.contains(QStringLiteral("READY=1")), qPrintable(said.join(u'|')));
        QVERIFY2(said.last().startsWith(
                     QStringLiteral("STATUS=corvaneclockd: no link can start with the settings in ")),
                 qPrintable(said.join(u'|')));
        QVERIFY2(said.last().endsWith(QStringLiteral("[Data] IP is missing or empty")),
                 qPrintable(said.last()));
    }
};

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
