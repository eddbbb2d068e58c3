// The real program, started offscreen with its data directory in a temporary folder.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

QString Program()
{
    return qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/corvaneclock");
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether the signal is in one of the signal masks of the process's status (Linux): "SigCgt" has the
// signals it has its own handler for, "SigIgn" those it ignores.
bool InMask(qint64 pid, const QByteArray& mask, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(mask + ':')) {
            bool ok = false;
            const quint64 bits = line.mid(mask.size() + 1).trimmed().toULongLong(&ok, 16);
            return ok && (bits & (quint64(1) << (signal - 1)));
        }
    }
    return false;
}

bool Catches(qint64 pid, int signal)
{
    return InMask(pid, "SigCgt", signal);
}

// The program with its own data directory; stopped when the test ends, whatever happened.
struct RunningProgram
{
    QTemporaryDir home;
    QProcess process;
    bool ignoreHangUp = false; // started as under nohup

    QString dataDir() const { return home.path() + QStringLiteral("/CorvaneClock/"); }

    void writeSettings(const QByteArray& ini)
    {
        QDir().mkpath(dataDir());
        QFile f(dataDir() + QStringLiteral("corvaneclock.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini);
    }
    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (ignoreHangUp)
            process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
        process.start(Program(), {});
        QVERIFY2(process.waitForStarted(30000), qPrintable(process.errorString()));
    }
    // Sends the signal once the program has taken it over, and waits for the end.
    void endWith(int signal)
    {
        const qint64 pid = process.processId();
        QTRY_VERIFY_WITH_TIMEOUT(Catches(pid, signal) || process.state() != QProcess::Running, 30000);
        QCOMPARE(process.state(), QProcess::Running);
        QCOMPARE(::kill(static_cast<pid_t>(pid), signal), 0);
        QVERIFY(process.waitForFinished(30000));
    }
    ~RunningProgram()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

const QRegularExpression
    ExitLine(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d Program Exit \\(0\\)\r$"));

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFile::exists(Program()), qPrintable(Program())); }

    // The end of the session ends the program at once with code 0, and the exit record is written.
    void endOfSession_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void endOfSession()
    {
        QFETCH(int, signal);
        RunningProgram p;
        QDir().mkpath(p.dataDir());
        QFile old(p.dataDir() + QStringLiteral("PGMOPS.LOG"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("06/10/2012 08:00:00 Program Exit (0)\r\n");
        old.close();

        p.start();
        p.endWith(signal);

        QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.process.exitCode(), 0);
        const QList<QByteArray> lines = ReadFile(p.dataDir() + QStringLiteral("PGMOPS.LOG")).split('\n');
        QCOMPARE(lines.size(), 3); // two lines and the empty rest after the last line end
        QCOMPARE(lines[0], QByteArray("06/10/2012 08:00:00 Program Exit (0)\r"));
        QVERIFY2(ExitLine.match(QString::fromLatin1(lines[1])).hasMatch(), lines[1].constData());
        QVERIFY(lines[2].isEmpty());
    }

    // Started with the hang-up ignored (as by nohup), the program leaves it ignored and lives on after
    // one; the end of the session still comes by SIGTERM.
    void hangUpIgnoredAtStartStaysIgnored()
    {
        RunningProgram p;
        p.ignoreHangUp = true;
        p.start();
        const qint64 pid = p.process.processId();
        QTRY_VERIFY_WITH_TIMEOUT(Catches(pid, SIGTERM) || p.process.state() != QProcess::Running, 30000);
        QVERIFY(InMask(pid, "SigIgn", SIGHUP));
        QVERIFY(!Catches(pid, SIGHUP));

        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGHUP), 0);
        p.endWith(SIGTERM);
        QCOMPARE(p.process.exitCode(), 0);
        const QList<QByteArray> lines = ReadFile(p.dataDir() + QStringLiteral("PGMOPS.LOG")).split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(ExitLine.match(QString::fromLatin1(lines[0])).hasMatch(), lines[0].constData());
    }

    // A saved network link is opened about 3 seconds after the start, and frames go out on it.
    void savedNetworkLinkConnects()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        RunningProgram p;
        p.writeSettings(QStringLiteral("[Data]\r\nMode=1\r\nIP=127.0.0.1\r\nSocket=%1\r\nRaw=1\r\n")
                            .arg(server.serverPort())
                            .toLatin1());
        p.start();

        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections() || p.process.state() != QProcess::Running,
                                 30000);
        QCOMPARE(p.process.state(), QProcess::Running);
        std::unique_ptr<QTcpSocket> link(server.nextPendingConnection());
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT(
            (received += link->readAll(), QRegularExpression(QStringLiteral("X\\d{6}000"))
                                              .match(QString::fromLatin1(received))
                                              .hasMatch()),
            30000);

        p.endWith(SIGTERM);
        QCOMPARE(p.process.exitCode(), 0);
        QVERIFY(ReadFile(p.dataDir() + QStringLiteral("PGMOPS.LOG")).endsWith(" Program Exit (0)\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
