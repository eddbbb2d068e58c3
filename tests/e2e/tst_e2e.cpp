// The real program, started offscreen with a temporary data directory, sending to the console-clock
// simulator over raw TCP, Telnet and a pseudo-terminal, and recycling its link when the other end fails.
#include "SimProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

namespace {

// The clock program in a data directory of its own; its link status is traced to a file.
class Program
{
public:
    Program() { QDir().mkpath(dataDir()); }
    ~Program() { stop(); }

    QString dataDir() const { return m_home.path() + QStringLiteral("/CorvaneClock/"); }

    void writeSettings(const QByteArray& data)
    {
        QFile f(dataDir() + QStringLiteral("corvaneclock.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Data]\r\n" + data);
    }

    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path());
        env.insert(QStringLiteral("CORVANE_STATUS_TRACE"), m_home.path() + QStringLiteral("/status.trace"));
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(QStringLiteral(CORVANE_PROGRAM_PATH), {});
        QVERIFY2(m_proc.waitForStarted(10000), qPrintable(m_proc.errorString()));
        m_started.start();
    }

    void stop()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.terminate();
        if (!m_proc.waitForFinished(10000)) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }

    // Status captions shown so far, with the wall-clock time in ms at which each was shown.
    QList<QPair<qint64, QString>> statuses() const
    {
        QList<QPair<qint64, QString>> out;
        QFile f(m_home.path() + QStringLiteral("/status.trace"));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space > 0)
                out.append(
                    {line.left(space).toLongLong() / 1000, QString::fromLocal8Bit(line.mid(space + 1))});
        }
        return out;
    }
    QString lastStatus() const
    {
        const auto s = statuses();
        return s.isEmpty() ? QString() : s.last().second;
    }
    int statusCount(const QString& text) const
    {
        int n = 0;
        for (const auto& s : statuses())
            n += s.second == text;
        return n;
    }

    QByteArray exceptionLog() const
    {
        QFile f(dataDir() + QStringLiteral("Exception.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Resident memory in kB (Linux), 0 where unknown.
    qint64 residentKb() const
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(m_proc.processId()));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        return 0;
    }

    qint64 msecsSinceStart() const { return m_started.elapsed(); }
    QProcess& process() { return m_proc; }

private:
    QTemporaryDir m_home;
    QProcess m_proc;
    QElapsedTimer m_started;
};

bool WholeCurrentSecond(const QJsonObject& s)
{
    return s.value(QStringLiteral("frames")).toInt() == 6 &&
           s.value(QStringLiteral("partial")).toInt() == 0 && s.value(QStringLiteral("stray")).toInt() == 0 &&
           s.value(QStringLiteral("invalid")).toInt() == 0 &&
           s.value(QStringLiteral("frame_minus_local_s")).toDouble(99) == 0;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void framesArriveWholePacedAndOnTime_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("raw TCP") << "raw";
        QTest::newRow("Telnet") << "telnet";
        QTest::newRow("pseudo-terminal") << "pty";
    }
    void framesArriveWholePacedAndOnTime()
    {
        QFETCH(QString, link);
        SimProcess sim;
        Program program;
        if (link == QLatin1String("pty")) {
            sim.start({QStringLiteral("--pty"), QStringLiteral("--headless")});
            const QString path = sim.waitFor(QStringLiteral("pty")).value(QStringLiteral("path")).toString();
            QVERIFY(!path.isEmpty());
            QDir().mkpath(program.dataDir() + QStringLiteral("ports"));
            QVERIFY(QFile::link(path, program.dataDir() + QStringLiteral("ports/COM3")));
            program.writeSettings("Mode=0\r\nPort=COM3\r\nBaud=7\r\n");
        } else {
            QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--headless")};
            if (link == QLatin1String("telnet"))
                args << QStringLiteral("--telnet");
            sim.start(args);
            const int port = sim.port();
            QVERIFY(port > 0);
            program.writeSettings(QStringLiteral("Mode=1\r\nIP=127.0.0.1\r\nSocket=%1\r\nRaw=%2\r\n")
                                      .arg(port)
                                      .arg(link == QLatin1String("raw") ? 1 : 0)
                                      .toLatin1());
        }
        program.start();

        const QJsonObject second = sim.waitFor(QStringLiteral("second"), WholeCurrentSecond, 20000);
        QVERIFY2(!second.isEmpty(), "no second with six whole frames of the current time");
        qInfo("first whole second %lld ms after start: %s", program.msecsSinceStart(),
              QJsonDocument(second).toJson(QJsonDocument::Compact).constData());
        const double median = second.value(QStringLiteral("ici_median_ms")).toDouble();
        QVERIFY2(median > 8 && median < 40, qPrintable(QStringLiteral("median interval %1 ms").arg(median)));
        QCOMPARE(second.value(QStringLiteral("time")).toString().size(), 8);
        QTRY_COMPARE_WITH_TIMEOUT(program.lastStatus(), QStringLiteral("Connect"), 5000);
        QVERIFY(program.exceptionLog().isEmpty());

        if (link == QLatin1String("telnet")) {
            QStringList answers;
            QString terminal;
            for (const QJsonObject& t : sim.of(QStringLiteral("telnet"))) {
                if (t.value(QStringLiteral("dir")).toString() == QLatin1String("in")) {
                    answers << t.value(QStringLiteral("text")).toString();
                    if (t.contains(QStringLiteral("terminal_type")))
                        terminal = t.value(QStringLiteral("terminal_type")).toString();
                }
            }
            QVERIFY2(answers.contains(QStringLiteral("IAC DO ECHO")), qPrintable(answers.join(u'|')));
            QVERIFY2(answers.contains(QStringLiteral("IAC WILL BINARY")), qPrintable(answers.join(u'|')));
            QCOMPARE(terminal, QStringLiteral("vt100"));
        }
    }

    void linkClosedByTheServerComesBack()
    {
        SimProcess sim;
        Program program;
        sim.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--headless"),
                   QStringLiteral("--close-after"), QStringLiteral("3")});
        const int port = sim.port();
        program.writeSettings(
            QStringLiteral("Mode=1\r\nIP=127.0.0.1\r\nSocket=%1\r\nRaw=1\r\n").arg(port).toLatin1());
        program.start();

        const QJsonObject drop = sim.waitFor(QStringLiteral("disconnect"), {}, 20000);
        QVERIFY(!drop.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(program.lastStatus(), QStringLiteral("Disconnect"), 5000);
        const QJsonObject again = sim.waitFor(
            QStringLiteral("connect"),
            [](const QJsonObject& c) { return c.value(QStringLiteral("conn")).toInt() >= 2; }, 20000);
        QVERIFY(!again.isEmpty());
        const qint64 gap = again.value(QStringLiteral("epoch_ms")).toInteger() -
                           drop.value(QStringLiteral("epoch_ms")).toInteger();
        qInfo("reconnected %lld ms after the drop", gap);
        QVERIFY2(gap >= 3000, "the recycle waits 500 ms and then 3000 ms");
        const qint64 back = again.value(QStringLiteral("epoch_ms")).toInteger();
        const QJsonObject resumed = sim.waitFor(
            QStringLiteral("second"),
            [back](const QJsonObject& s) {
                return s.value(QStringLiteral("epoch_ms")).toInteger() > back + 1000 && WholeCurrentSecond(s);
            },
            20000);
        QVERIFY2(!resumed.isEmpty(), "frames again after the reconnect");
        QTRY_COMPARE_WITH_TIMEOUT(program.lastStatus(), QStringLiteral("Connect"), 5000);
    }

    void refusedConnectionIsRetried()
    {
        SimProcess sim;
        Program program;
        sim.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--headless"),
                   QStringLiteral("--refuse")});
        const int port = sim.port();
        program.writeSettings(
            QStringLiteral("Mode=1\r\nIP=127.0.0.1\r\nSocket=%1\r\nRaw=1\r\n").arg(port).toLatin1());
        program.start();

        const QString refused = QStringLiteral("The attempt to connect was forcibly refused");
        QTRY_VERIFY_WITH_TIMEOUT(program.statusCount(refused) >= 3, 30000);
        QList<qint64> times;
        for (const auto& s : program.statuses())
            if (s.second == refused)
                times << s.first;
        for (int i = 1; i < times.size(); ++i) {
            qInfo("retry after %lld ms", times[i] - times[i - 1]);
            QVERIFY2(times[i] - times[i - 1] >= 3000, "retries follow the 3.5-second cycle");
        }
        QVERIFY(program.exceptionLog().isEmpty()); // a refusal is an event, not a failure
    }

    void peerThatNeverReadsIsFoundAndTheLinkRecycled()
    {
        SimProcess sim;
        Program program;
        sim.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--headless"),
                   QStringLiteral("--no-read"), QStringLiteral("--duration"), QStringLiteral("400")});
        const int port = sim.port();
        program.writeSettings(
            QStringLiteral("Mode=1\r\nIP=127.0.0.1\r\nSocket=%1\r\nRaw=1\r\n").arg(port).toLatin1());
        program.start();
        QVERIFY(!sim.waitFor(QStringLiteral("connect"), {}, 20000).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(program.lastStatus(), QStringLiteral("Connect"), 10000);
        QTest::qWait(3000);
        const qint64 before = program.residentKb();

        // Once the peer's window is full, the unsent frames wait; 10 s later the system gives the link
        // up as dead, well before six frames a second could fill the 4096-byte buffer (70 s).
        const QString timedOut = QStringLiteral("The operation timed out");
        QTRY_VERIFY_WITH_TIMEOUT(program.statusCount(timedOut) >= 1, 300000);
        const qint64 after = program.residentKb();
        qInfo("resident memory %lld kB before, %lld kB at the failure", before, after);
        QVERIFY2(after - before < 16 * 1024, "memory stays flat while the peer reads nothing");
        QVERIFY(program.exceptionLog().isEmpty()); // a link event, not a failure
        QTRY_VERIFY_WITH_TIMEOUT(program.statusCount(QStringLiteral("Disconnect")) >= 1, 5000);
        QVERIFY(!sim.waitFor(
                        QStringLiteral("connect"),
                        [](const QJsonObject& c) { return c.value(QStringLiteral("conn")).toInt() >= 2; },
                        20000)
                     .isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
